#pragma once

#include "RunSync.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace obrel::test {

// Thrown by a wait that ran out: GoogleTest catches it at the test's edge, so
// the wait ends the test even from a helper (an ASSERT there only returns
// from the helper).
struct WaitTimedOut : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs the event loop until `condition` holds, looking again after each pass
// of events as soon as one comes (QTest::qWaitFor sleeps 10 ms between
// passes, which a wait through many loop turns pays again and again). A short
// tick wakes it for what changes with no event of this thread.
inline bool eventLoopUntil(const std::function<bool()> &condition, int milliseconds)
{
    if (condition()) {
        return true;
    }
    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    QTimer tick;
    tick.start(std::chrono::milliseconds(5));
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (condition()) {
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// Runs the event loop until `condition` holds. A wait that runs out is a
// fatal failure at the caller's line and ends the calling test.
inline void waitUntil(const std::function<bool()> &condition, int milliseconds = int(hungAfter.count()),
                      std::source_location where = std::source_location::current())
{
    if (eventLoopUntil(condition, milliseconds)) {
        return;
    }
    const std::string message = "the awaited condition did not hold within " + std::to_string(milliseconds) + " ms";
    GTEST_MESSAGE_AT_(where.file_name(), int(where.line()), message.c_str(),
                      ::testing::TestPartResult::kFatalFailure);
    throw WaitTimedOut(message);
}

} // namespace obrel::test
