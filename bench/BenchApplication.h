#pragma once

#include <QCoreApplication>

namespace obrel::bench {

// The event loop the store and the clients need, made once per program.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "obrel_bench";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        new QCoreApplication(argc, argv);
    }
}

} // namespace obrel::bench
