#pragma once

#include "RunSync.h"

#include <QTest>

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

// Runs the event loop until `condition` holds. A wait that runs out is a
// fatal failure at the caller's line and ends the calling test.
inline void waitUntil(const std::function<bool()> &condition, int milliseconds = int(hungAfter.count()),
                      std::source_location where = std::source_location::current())
{
    if (QTest::qWaitFor(condition, milliseconds)) {
        return;
    }
    const std::string message = "the awaited condition did not hold within " + std::to_string(milliseconds) + " ms";
    GTEST_MESSAGE_AT_(where.file_name(), int(where.line()), message.c_str(),
                      ::testing::TestPartResult::kFatalFailure);
    throw WaitTimedOut(message);
}

} // namespace obrel::test
