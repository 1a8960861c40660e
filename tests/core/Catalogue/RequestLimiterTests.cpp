/*
 * Checks the texts and equality of the App Store service errors, then the limiter's two budgets:
 * twenty searches in a rolling sixty seconds, and web pages at least one second apart. The limiter
 * tests run on a ManualClock, which they move with advance, and they read from sleeps which waits
 * the limiter asked for. With auto-advance on, a wait ends inside runSync; with it off, it stays
 * pending until the clock is advanced or the call is cancelled.
 */
#include "Catalogue/AppleRequestLimiter.h"
#include "Catalogue/AppleServiceError.h"

#include "Platform/Clock.h"

#include "RunSync.h"

#include <gtest/gtest.h>

using namespace obrel;
using namespace std::chrono_literals;
using obrel::test::runSync;

TEST(AppleServiceError, TextsAndEquality)
{
    EXPECT_EQ(AppleServiceError::httpStatus(404).message(), "The App Store returned HTTP 404.");
    EXPECT_EQ(AppleServiceError::rateLimited(30).message(), "Apple is temporarily rate limiting requests.");
    EXPECT_EQ(AppleServiceError::rateLimited(std::nullopt).message(), "Apple is temporarily rate limiting requests.");
    EXPECT_EQ(AppleServiceError::invalidRequest().message(), "The App Store request could not be created.");
    EXPECT_EQ(AppleServiceError::invalidResponse().message(), "The App Store returned an invalid response.");
    EXPECT_EQ(AppleServiceError::unavailable().message(), "App Store search is temporarily unavailable.");
    EXPECT_STREQ(AppleServiceError::httpStatus(500).what(), "The App Store returned HTTP 500.");

    EXPECT_EQ(AppleServiceError::httpStatus(500), AppleServiceError::httpStatus(500));
    EXPECT_NE(AppleServiceError::httpStatus(500), AppleServiceError::httpStatus(503));
    // Both errors have the same text, as checked above, so equality has to look at the retry time
    // and not only at the message.
    EXPECT_NE(AppleServiceError::rateLimited(std::nullopt), AppleServiceError::rateLimited(5));
    EXPECT_EQ(AppleServiceError::rateLimited(5), AppleServiceError::rateLimited(5.0));
    EXPECT_EQ(AppleServiceError::rateLimited(std::nullopt), AppleServiceError::rateLimited(std::nullopt));
    EXPECT_NE(AppleServiceError::invalidRequest(), AppleServiceError::invalidResponse());
    EXPECT_EQ(AppleServiceError::unavailable(), AppleServiceError::unavailable());
}

// The clock must stay declared before the limiter: members are built in declaration order, and the
// limiter takes the clock in its initializer. Each test gets a fresh fixture, so it starts with
// both budgets unused.
class RequestLimiterTest : public ::testing::Test {
protected:
    ManualClock clock;
    AppleRequestLimiter limiter{clock};

    void takeSlot() { runSync(limiter.waitForSearchSlot()); }
};

TEST_F(RequestLimiterTest, TwentySearchesPerRollingMinute)
{
    for (int i = 0; i < 20; ++i) {
        takeSlot();
        clock.advance(1s);
    }
    EXPECT_TRUE(clock.sleeps().isEmpty());
    // The earliest is 20 s old: wait 40 s, when it is exactly 60 s old and no longer counts.
    takeSlot();
    EXPECT_EQ(clock.sleeps(), QList<Duration>({40'000ms}));
    clock.clearSleeps();
    // The second earliest (19 s old at the start) is now 59 s old: one more second.
    takeSlot();
    EXPECT_EQ(clock.sleeps(), QList<Duration>({1'000ms}));
}

TEST_F(RequestLimiterTest, ShortestWaitIsATenthOfASecond)
{
    for (int i = 0; i < 20; ++i) {
        takeSlot();
    }
    // All twenty slots were taken at time zero, so only 50 ms remain until they expire. The
    // limiter rounds that up to its 100 ms minimum.
    clock.advance(59'950ms);
    takeSlot();
    EXPECT_EQ(clock.sleeps(), QList<Duration>({100ms}));
}

TEST_F(RequestLimiterTest, CancelledWaitRecordsNothing)
{
    for (int i = 0; i < 20; ++i) {
        takeSlot();
    }
    clock.setAutoAdvance(false);
    clock.advance(10s);
    Cancellation cancellation;
    auto waiting = limiter.waitForSearchSlot(cancellation);
    // The call has to reach its sleep as soon as it is made, before runSync is involved; otherwise
    // there would be no wait to cancel.
    ASSERT_EQ(clock.pendingSleeps(), 1);
    cancellation.cancel();
    EXPECT_THROW(runSync(std::move(waiting)), CancelledError);

    // Once the first twenty have aged out, twenty more pass at once: the
    // cancelled call took no slot.
    clock.setAutoAdvance(true);
    // 10 s plus 50 s puts the clock at exactly 60 s, the moment the first twenty stop counting.
    clock.advance(50s);
    clock.clearSleeps();
    for (int i = 0; i < 20; ++i) {
        takeSlot();
    }
    EXPECT_TRUE(clock.sleeps().isEmpty());
    takeSlot();
    EXPECT_EQ(clock.sleeps(), QList<Duration>({60'000ms}));
}

TEST_F(RequestLimiterTest, WaitersRecheckAfterWaking)
{
    for (int i = 0; i < 20; ++i) {
        takeSlot();
    }
    clock.setAutoAdvance(false);
    auto first = limiter.waitForSearchSlot();
    auto second = limiter.waitForSearchSlot();
    ASSERT_EQ(clock.pendingSleeps(), 2);
    // One advance releases both sleepers, which were waiting for the same slots to expire.
    clock.advance(60s);
    runSync(std::move(first));
    runSync(std::move(second));
    // Both took a slot in the new window: 18 remain, then the 21st waits.
    clock.setAutoAdvance(true);
    clock.clearSleeps();
    for (int i = 0; i < 18; ++i) {
        takeSlot();
    }
    EXPECT_TRUE(clock.sleeps().isEmpty());
    takeSlot();
    EXPECT_EQ(clock.sleeps(), QList<Duration>({60'000ms}));
}

TEST_F(RequestLimiterTest, WebPagesOneSecondApart)
{
    runSync(limiter.waitForWebpageSlot());
    EXPECT_TRUE(clock.sleeps().isEmpty());
    // 300 ms of the one-second gap have passed, so 700 ms are left to wait.
    clock.advance(300ms);
    runSync(limiter.waitForWebpageSlot());
    EXPECT_EQ(clock.sleeps(), QList<Duration>({700ms}));
    clock.clearSleeps();
    clock.advance(1s);
    runSync(limiter.waitForWebpageSlot());
    EXPECT_TRUE(clock.sleeps().isEmpty());

    // Searches and pages do not share a budget.
    for (int i = 0; i < 20; ++i) {
        takeSlot();
    }
    clock.advance(1s);
    runSync(limiter.waitForWebpageSlot());
    EXPECT_TRUE(clock.sleeps().isEmpty());
}

TEST_F(RequestLimiterTest, CancelledPageWaitKeepsThePreviousTime)
{
    runSync(limiter.waitForWebpageSlot());
    clock.setAutoAdvance(false);
    Cancellation cancellation;
    auto waiting = limiter.waitForWebpageSlot(cancellation);
    // If the cancelled call had kept the time it was waiting for, 1 s, the next page would be held
    // until 2 s instead of passing at 1 s.
    cancellation.cancel();
    EXPECT_THROW(runSync(std::move(waiting)), CancelledError);
    clock.setAutoAdvance(true);
    clock.advance(1s);
    clock.clearSleeps();
    runSync(limiter.waitForWebpageSlot());
    EXPECT_TRUE(clock.sleeps().isEmpty());
}
