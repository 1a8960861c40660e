#pragma once

#include "Model/AppleApp.h"

#include <QString>

namespace obrel::test {

// A search or lookup result with the fields the store reads.
inline AppleApp appleApp(qint64 trackID, const QString &name)
{
    AppleApp app;
    app.trackID = trackID;
    app.name = name;
    return app;
}

} // namespace obrel::test
