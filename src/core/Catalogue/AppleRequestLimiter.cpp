/*
 * Delays requests by remembering when earlier ones were let through: a list of times for searches,
 * a single time for web pages.
 */
#include "AppleRequestLimiter.h"

#include <algorithm>

namespace obrel {

namespace {

constexpr qint64 windowMs = 60'000;
constexpr qsizetype searchBudget = 20;
constexpr qint64 shortestSearchWaitMs = 100;
constexpr qint64 webpageSpacingMs = 1'000;

} // namespace

QCoro::Task<void> AppleRequestLimiter::waitForSearchSlot(Cancellation cancellation)
{
    for (;;) {
        const QDateTime now = m_clock.now();
        // Times are appended in order, so the first one left is the oldest and the next to expire.
        m_searchDates.removeIf([&now](const QDateTime &date) { return date.msecsTo(now) >= windowMs; });
        if (m_searchDates.size() < searchBudget) {
            m_searchDates.append(now);
            co_return;
        }
        const qint64 age = m_searchDates.first().msecsTo(now);
        // With 20 searches recorded and the oldest 45,000 ms old, this sleeps 15,000 ms; at 59,950
        // ms the 50 left are raised to 100. The loop then checks again, as another caller may have
        // taken the slot.
        co_await m_clock.sleep(Duration(std::max(windowMs - age, shortestSearchWaitMs)), cancellation);
    }
}

QCoro::Task<void> AppleRequestLimiter::waitForWebpageSlot(Cancellation cancellation)
{
    if (m_lastWebpageRequest) {
        const qint64 wait = webpageSpacingMs - m_lastWebpageRequest->msecsTo(m_clock.now());
        if (wait > 0) {
            co_await m_clock.sleep(Duration(wait), cancellation);
        }
    }
    m_lastWebpageRequest = m_clock.now();
}

} // namespace obrel
