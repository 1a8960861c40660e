#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"

#include <QDateTime>
#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace obrel {

// Paces the public App Store client: at most 20 searches in any rolling
// 60 seconds, App Store web pages at least 1 second apart. One per client.
// Used from the main thread only; a sleep is a suspension point where other
// callers may take a slot first.
class AppleRequestLimiter {
public:
    explicit AppleRequestLimiter(Clock &clock) : m_clock(clock) {}

    // Returns when one more search may be sent, and records it. Throws
    // CancelledError (recording nothing) when cancelled while waiting.
    QCoro::Task<void> waitForSearchSlot(Cancellation cancellation = {});
    // Returns when a web page may be requested, and records the time.
    QCoro::Task<void> waitForWebpageSlot(Cancellation cancellation = {});

private:
    Clock &m_clock;
    QList<QDateTime> m_searchDates;
    std::optional<QDateTime> m_lastWebpageRequest;
};

} // namespace obrel
