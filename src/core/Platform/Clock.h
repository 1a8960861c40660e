#pragma once

#include "Cancellation.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace obrel {

using Duration = std::chrono::milliseconds;

// Wall-clock time and a continuous (monotonic) clock for waits. Production uses
// SystemClock; tests use ManualClock so pacing and back-off run instantly.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock now, UTC, millisecond precision.
    virtual QDateTime now() const = 0;
    // Continuous clock reading, for measuring intervals.
    virtual Duration monotonicNow() const = 0;
    // Waits on the continuous clock; throws CancelledError when cancelled
    // (before or during the wait).
    virtual QCoro::Task<void> sleep(Duration duration, Cancellation cancellation = {}) = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    Duration monotonicNow() const override;
    QCoro::Task<void> sleep(Duration duration, Cancellation cancellation = {}) override;

    // The process-wide instance.
    static SystemClock &shared();
};

// Time moves only when told. With auto-advance on (the default) a sleep moves
// the clock forward by its duration and returns at once; with it off, sleeps
// wait until advance() passes their deadline or they are cancelled.
class ManualClock final : public QObject, public Clock {
    Q_OBJECT
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 123), Qt::UTC));

    QDateTime now() const override { return m_now; }
    Duration monotonicNow() const override { return m_monotonic; }
    QCoro::Task<void> sleep(Duration duration, Cancellation cancellation = {}) override;

    void setAutoAdvance(bool on) { m_autoAdvance = on; }
    void setNow(const QDateTime &now) { m_now = now.toUTC(); }
    void advance(Duration duration);

    // Every requested sleep, in order (also those later cancelled).
    const QList<Duration> &sleeps() const { return m_sleeps; }
    void clearSleeps() { m_sleeps.clear(); }
    // Sleeps waiting right now (auto-advance off).
    int pendingSleeps() const { return m_pending; }

Q_SIGNALS:
    void advanced();

private:
    QDateTime m_now;
    Duration m_monotonic{1'000'000};
    bool m_autoAdvance = true;
    int m_pending = 0;
    QList<Duration> m_sleeps;
};

// Lets the event loop run (paint, input) before long synchronous work goes
// on; ends early, throwing CancelledError, when cancelled.
QCoro::Task<void> nextEventLoopTurn(Cancellation cancellation = {});

} // namespace obrel
