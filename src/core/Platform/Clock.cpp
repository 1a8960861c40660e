#include "Clock.h"

#include "SignalWait.h"

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace obrel {

QDateTime SystemClock::now() const
{
    return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC);
}

Duration SystemClock::monotonicNow() const
{
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

// A cancellation ends a sleep at once, inside cancel(): an owner that
// cancels in its destructor sees it unwind while it still lives, never later
// from the event loop into what it freed.
QCoro::Task<void> SystemClock::sleep(Duration duration, Cancellation cancellation)
{
    cancellation.throwIfCancelled();
    if (duration.count() > 0) {
        Wakeup wakeup;
        QTimer::singleShot(duration, Qt::PreciseTimer, &wakeup, &Wakeup::fired);
        // The time's end resumes it from the event loop, as before.
        co_await SignalWait(&wakeup, &Wakeup::fired, cancellation, Qt::QueuedConnection);
    }
    cancellation.throwIfCancelled();
}

QCoro::Task<void> nextEventLoopTurn(Cancellation cancellation)
{
    cancellation.throwIfCancelled();
    Wakeup wakeup;
    QTimer::singleShot(0, &wakeup, &Wakeup::fired);
    cancellation.onCancel(&wakeup, [&wakeup] { Q_EMIT wakeup.fired(); });
    co_await qCoro(&wakeup, &Wakeup::fired);
    cancellation.throwIfCancelled();
}

SystemClock &SystemClock::shared()
{
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(QDateTime start) : m_now(start.toUTC()) {}

void ManualClock::advance(Duration duration)
{
    m_now = m_now.addMSecs(duration.count());
    m_monotonic += duration;
    Q_EMIT advanced();
}

QCoro::Task<void> ManualClock::sleep(Duration duration, Cancellation cancellation)
{
    m_sleeps.append(duration);
    cancellation.throwIfCancelled();
    if (duration.count() <= 0) {
        co_return;
    }
    if (m_autoAdvance) {
        advance(duration);
        co_return;
    }
    const Duration deadline = m_monotonic + duration;
    QPointer<ManualClock> self(this);
    ++m_pending;
    try {
        while (self && m_monotonic < deadline) {
            // An advance wakes it from the event loop, as a timer would.
            co_await SignalWait(this, &ManualClock::advanced, cancellation, Qt::QueuedConnection);
        }
    } catch (const CancelledError &) {
        if (self) {
            --m_pending;
        }
        throw;
    }
    if (self) {
        --m_pending;
    }
}

} // namespace obrel

