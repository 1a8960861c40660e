#pragma once

#include "Cancellation.h"

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>

namespace obrel {

// A started piece of work that the model keeps: it can be cancelled, asked
// whether it finished, and awaited. The handle exists before the work starts,
// so the work may look at (and be replaced through) the field that holds it.
// The work function lives in the running coroutine's frame until it ends, so
// a capturing lambda is safe here.
class TaskHandle : public QObject, public std::enable_shared_from_this<TaskHandle> {
    Q_OBJECT
public:
    using Work = std::function<QCoro::Task<void>(Cancellation)>;

    // Creates the handle, then starts `work` with the handle's cancellation.
    static std::shared_ptr<TaskHandle> start(Work work);
    // Creates the handle without starting anything; call run() to start.
    static std::shared_ptr<TaskHandle> create();
    void run(Work work);

    void cancel() { m_cancellation.cancel(); }
    bool isCancelled() const { return m_cancellation.isCancelled(); }
    bool isFinished() const { return m_finished; }
    const Cancellation &cancellation() const { return m_cancellation; }
    // The exception the work ended with, if any.
    std::exception_ptr failure() const { return m_failure; }

    // Resumes when the work has finished (at once if it already has).
    QCoro::Task<void> join();

Q_SIGNALS:
    void finished();

private:
    TaskHandle() = default;
    static QCoro::Task<void> drive(std::shared_ptr<TaskHandle> self, Work work);

    Cancellation m_cancellation;
    bool m_finished = false;
    bool m_started = false;
    std::exception_ptr m_failure;
};

} // namespace obrel
