#pragma once

#include "RunSync.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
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

// QTest::qWaitFor, but between its looks it waits for the next event rather
// than sleeping 10 ms: a step that answers from another thread or the event
// loop is seen at once, not at the next tick (thousands of waits in a suite).
// A 10 ms timer still wakes it for what changes without an event here.
template <class Predicate>
[[nodiscard]] bool waitFor(Predicate predicate, int milliseconds = int(hungAfter.count()))
{
    // Like qWaitFor: no event is processed when it already holds.
    if (predicate()) {
        return true;
    }
    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(10);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (predicate()) {
            return true;
        }
        if (deadline.hasExpired()) {
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } while (!deadline.hasExpired());
    return predicate();
}

// Runs the event loop until `condition` holds. A wait that runs out is a
// fatal failure at the caller's line and ends the calling test.
inline void waitUntil(const std::function<bool()> &condition, int milliseconds = int(hungAfter.count()),
                      std::source_location where = std::source_location::current())
{
    if (waitFor(condition, milliseconds)) {
        return;
    }
    const std::string message = "the awaited condition did not hold within " + std::to_string(milliseconds) + " ms";
    GTEST_MESSAGE_AT_(where.file_name(), int(where.line()), message.c_str(),
                      ::testing::TestPartResult::kFatalFailure);
    throw WaitTimedOut(message);
}

} // namespace obrel::test
