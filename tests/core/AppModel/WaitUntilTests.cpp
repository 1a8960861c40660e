#include "WaitUntil.h"

#include <QTimer>

#include <gtest/gtest-spi.h>

using namespace obrel::test;

// A wait that runs out must end its test where it stands, even when it is
// called from a fixture's helper, so nothing after it runs on a state the
// test never reached.
namespace {

bool wentOn = false;

// A helper's wait, as the fixtures make them, and what follows it.
void waitThenGoOn()
{
    try {
        waitUntil([] { return false; }, 10);
        wentOn = true;
    } catch (const WaitTimedOut &) {
    }
}

} // namespace

TEST(WaitUntil, AWaitThatRunsOutEndsItsTest)
{
    wentOn = false;
    EXPECT_FATAL_FAILURE(waitThenGoOn(), "did not hold within 10 ms");
    EXPECT_FALSE(wentOn);
}

TEST(WaitUntil, EndsWhenItsEventArrives)
{
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    waitUntil([&] { return fired; });
    EXPECT_TRUE(fired);
}
