#pragma once

#include "Storage/StoreThread.h"

#include <QCoreApplication>

namespace obrel::bench {

// The event loop the store and the clients need, made once per program,
// and the heap kept as the program's start keeps it.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "obrel_bench";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        keepFreedHeapForReuse();
        new QCoreApplication(argc, argv);
    }
}

} // namespace obrel::bench
