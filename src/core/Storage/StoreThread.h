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

// Called once at a process's start. glibc gives the top of a thread's heap
// back to the kernel whenever a free leaves more than 128 KiB free there;
// what the store's thread made for a save and the UI thread frees would
// then make the UI thread pay the madvise and every processor's TLB flush,
// milliseconds of its turn. Freed memory up to 16 MiB per heap stays for
// the next save instead.
void keepFreedHeapForReuse();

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
class FlightWait;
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

    // What the thread that awaits a piece of work and the store's thread
    // share of it. The work begins there at most once, and never once the
    // awaiting side has given it up; given up while under way, it ends on
    // its own, so it reads nothing of the awaiting side's frame.
    class Flight : public std::enable_shared_from_this<Flight> {
    public:
        explicit Flight(detail::StoreHome *home) : m_home(home) {}
        // On the store's thread: false once the awaiting side gave it up
        // (the work need not run).
        bool begin();
        // On the store's thread, begun or not: the awaiting side resumes,
        // from its event loop, with `error` (none: done). Nothing once it
        // was given up.
        void end(std::exception_ptr error = {});
        // Given up by the awaiting side.
        bool givenUp();

    private:
        friend class detail::FlightWait;
        detail::StoreHome *m_home;
        std::mutex m_mutex;
        bool m_abandoned = false;
        bool m_finished = false;
        bool m_resumed = false;
        std::exception_ptr m_error;
        std::coroutine_handle<> m_handle;
        QMetaObject::Connection m_cancelled;
        // On the awaiting thread, once.
        void resume();
    };
    std::shared_ptr<Flight> flight() { return std::make_shared<Flight>(m_home.get()); }
    // Returns on the thread that made the store once `flight` has ended,
    // rethrowing what it ended with. A cancellation gives the flight up and
    // returns at once (CancelledError): one not begun never begins, one under
    // way ends on its own and what it ends with is told to no one.
    QCoro::Task<void> await(std::shared_ptr<Flight> flight, Cancellation cancellation = {});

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
