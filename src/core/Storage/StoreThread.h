#pragma once

#include "Platform/Cancellation.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace obrel {

namespace detail {
// Lives on the thread that made the store: what the store's thread hands
// back is taken under a mutex and run there, from its event loop.
class StoreHome : public QObject {
    Q_OBJECT
public:
    // From any thread.
    void deliver(std::function<void()> told);
    // Runs what was handed back and not yet run.
    Q_INVOKABLE void runDelivered();

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_delivered;
};
} // namespace detail

// The thread the store's connection lives on: work posted to it runs there
// one piece at a time, in the order it was posted, so a sync, a lock or a
// checkpoint never holds the thread that posted it.
class StoreThread {
public:
    StoreThread();
    // Runs what was posted before, then ends the thread.
    ~StoreThread();
    StoreThread(const StoreThread &) = delete;
    StoreThread &operator=(const StoreThread &) = delete;

    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

    // Runs `work` there and waits for it, rethrowing what it threw. For the
    // opening and the close, and for a test's direct write.
    void runBlocking(const std::function<void()> &work);

    // Runs `work` there; the awaiting coroutine resumes on the thread that
    // made the store (from its event loop) with what `work` threw, if anything.
    // A cancellation resumes it at once, inside cancel(), with CancelledError
    // when `work` has not begun (it never will); once begun, `work` may read
    // the awaiting frame, so the cancellation asks `interrupt` to cut it short
    // (a wait for a lock) and waits for its end.
    QCoro::Task<void> run(std::function<void()> work, Cancellation cancellation = {},
                          std::function<void()> interrupt = {});

    // Runs `work` there, after what was posted before; returns at once.
    void post(std::function<void()> work);
    // Runs `told` on the thread that made the store, from its event loop;
    // dropped once the store has ended. From any thread.
    void tellHome(std::function<void()> told) { m_home->deliver(std::move(told)); }
    QObject *home() const { return m_home.get(); }

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stop = false;
    // Lives on the thread that made the store: completions are delivered to it.
    std::unique_ptr<detail::StoreHome> m_home;
    std::thread m_thread;
};

} // namespace obrel
