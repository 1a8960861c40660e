#include "WaitUntil.h"

#include <QTimer>

using namespace obrel::test;

// A wait that runs out must end its test where it stands, even when it is
// called from a fixture's helper, so nothing after it runs on a state the
// test never reached.
TEST(WaitUntil, AWaitThatRunsOutEndsItsTest)
{
    static bool wentOn;
    wentOn = false;
    EXPECT_FATAL_FAILURE(
        {
            try {
                waitUntil([] { return false; }, 10);
                wentOn = true;
            } catch (const WaitTimedOut &) {
            }
        },
        "did not hold within 10 ms");
    EXPECT_FALSE(wentOn);
}

TEST(WaitUntil, EndsWhenItsEventArrives)
{
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    waitUntil([&] { return fired; });
    EXPECT_TRUE(fired);
}
