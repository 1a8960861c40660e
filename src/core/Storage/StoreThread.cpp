#include "StoreThread.h"

#include "Platform/UserFacingError.h"

#include <QMetaObject>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace obrel {

void keepFreedHeapForReuse()
{
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    // Setting the trim threshold stops glibc raising the mmap threshold as
    // it would: every block over 128 KiB (a reply's body, a list of
    // keywords) would be mapped afresh and fault in page by page on the
    // window's thread. Blocks up to the same 16 MiB come from the heap.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
#endif
}

class detail::FlightWait {
public:
    FlightWait(std::shared_ptr<StoreThread::Flight> flight, Cancellation cancellation)
        : m_flight(std::move(flight)), m_cancellation(std::move(cancellation))
    {
    }
    bool await_ready()
    {
        if (!m_cancellation.isCancelled()) {
            return false;
        }
        giveUp(*m_flight);
        m_flight->m_resumed = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle)
    {
        const std::shared_ptr<StoreThread::Flight> flight = m_flight;
        flight->m_handle = handle;
        flight->m_cancelled = m_cancellation.onCancel(flight->m_home, [flight] {
            giveUp(*flight);
            flight->resume();
        });
    }
    // A flight that ended before it was given up is told as it ended.
    void await_resume() const
    {
        if (m_flight->m_error) {
            std::rethrow_exception(m_flight->m_error);
        }
    }

private:
    // Never waits: work under way ends on its own, on what it owns.
    static void giveUp(StoreThread::Flight &flight)
    {
        const std::lock_guard lock(flight.m_mutex);
        if (!flight.m_finished) {
            flight.m_abandoned = true;
            flight.m_error = std::make_exception_ptr(CancelledError());
        }
    }

    std::shared_ptr<StoreThread::Flight> m_flight;
    Cancellation m_cancellation;
};

bool StoreThread::Flight::begin()
{
    const std::lock_guard lock(m_mutex);
    return !m_abandoned;
}

bool StoreThread::Flight::givenUp()
{
    const std::lock_guard lock(m_mutex);
    return m_abandoned;
}

void StoreThread::Flight::end(std::exception_ptr error)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_abandoned || m_finished) {
            return;
        }
        m_error = std::move(error);
        m_finished = true;
    }
    // The frame waits, alive, until this resumes it on its own thread.
    m_home->deliver([self = shared_from_this()] { self->resume(); });
}

void StoreThread::Flight::resume()
{
    if (m_resumed) {
        return;
    }
    m_resumed = true;
    QObject::disconnect(m_cancelled);
    m_handle.resume();
}

void detail::StoreHome::deliver(std::function<void()> told)
{
    bool first = false;
    {
        const std::lock_guard lock(m_mutex);
        first = m_delivered.empty();
        m_delivered.push_back(std::move(told));
    }
    // Nothing crosses but the call itself: what it runs is taken under the mutex.
    if (first) {
        QMetaObject::invokeMethod(this, "runDelivered", Qt::QueuedConnection);
    }
}

void detail::StoreHome::runDelivered()
{
    for (;;) {
        std::function<void()> told;
        {
            const std::lock_guard lock(m_mutex);
            if (m_delivered.empty()) {
                return;
            }
            told = std::move(m_delivered.front());
            m_delivered.pop_front();
        }
        told();
    }
}

StoreThread::StoreThread() : m_home(std::make_unique<detail::StoreHome>()), m_thread([this] { loop(); }) {}

StoreThread::~StoreThread()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void StoreThread::post(std::function<void()> work)
{
    {
        const std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_all();
}

void StoreThread::loop()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_work.empty(); });
            if (m_work.empty()) {
                return;
            }
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
    }
}

void StoreThread::runBlocking(const std::function<void()> &work)
{
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
    post([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
    if (error) {
        std::rethrow_exception(error);
    }
}

QCoro::Task<void> StoreThread::await(std::shared_ptr<Flight> flight, Cancellation cancellation)
{
    co_await detail::FlightWait(std::move(flight), std::move(cancellation));
}

} // namespace obrel
