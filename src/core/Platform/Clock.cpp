#include "Clock.h"

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace obrel {

namespace {

// Woken by a timer, a manual clock's advance or a cancellation.
class Wakeup : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired();
};

} // namespace

QDateTime SystemClock::now() const
{
    return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC);
}

Duration SystemClock::monotonicNow() const
{
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

QCoro::Task<void> SystemClock::sleep(Duration duration, Cancellation cancellation)
{
    cancellation.throwIfCancelled();
    if (duration.count() > 0) {
        Wakeup wakeup;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &wakeup, &Wakeup::fired);
        cancellation.onCancel(&wakeup, [&wakeup] { Q_EMIT wakeup.fired(); });
        timer.start(duration);
        co_await qCoro(&wakeup, &Wakeup::fired);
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
    while (self && m_monotonic < deadline && !cancellation.isCancelled()) {
        Wakeup wakeup;
        QObject::connect(this, &ManualClock::advanced, &wakeup, &Wakeup::fired);
        cancellation.onCancel(&wakeup, [&wakeup] { Q_EMIT wakeup.fired(); });
        co_await qCoro(&wakeup, &Wakeup::fired);
    }
    if (self) {
        --m_pending;
    }
    cancellation.throwIfCancelled();
}

} // namespace obrel

#include "Clock.moc"
