#include "StoreThread.h"

#include "Platform/UserFacingError.h"

#include <QMetaObject>

namespace obrel {

namespace {

struct Flight {
    std::mutex mutex;
    std::condition_variable ended;
    bool begun = false;
    bool abandoned = false;
    bool finished = false;
    bool resumed = false;
    std::exception_ptr error;
    std::coroutine_handle<> handle;
    QMetaObject::Connection cancelled;

    // On the awaiting thread, once.
    void resume()
    {
        if (resumed) {
            return;
        }
        resumed = true;
        QObject::disconnect(cancelled);
        handle.resume();
    }
};

class Completion {
public:
    Completion(detail::StoreHome *home, std::function<void()> work, Cancellation cancellation,
               std::function<void()> interrupt, std::function<void(std::function<void()>)> post)
        : m_home(home)
        , m_work(std::move(work))
        , m_cancellation(std::move(cancellation))
        , m_interrupt(std::move(interrupt))
        , m_post(std::move(post))
    {
    }
    bool await_ready()
    {
        if (!m_cancellation.isCancelled()) {
            return false;
        }
        m_flight->error = std::make_exception_ptr(CancelledError());
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle)
    {
        const std::shared_ptr<Flight> flight = m_flight;
        flight->handle = handle;
        flight->cancelled = m_cancellation.onCancel(m_home, [flight, interrupt = m_interrupt] {
            std::unique_lock lock(flight->mutex);
            if (!flight->begun) {
                flight->abandoned = true;
                flight->error = std::make_exception_ptr(CancelledError());
            } else {
                lock.unlock();
                if (interrupt) {
                    interrupt();
                }
                lock.lock();
                flight->ended.wait(lock, [&] { return flight->finished; });
            }
            lock.unlock();
            flight->resume();
        });
        detail::StoreHome *home = m_home;
        m_post([flight, home, work = std::move(m_work)] {
            {
                const std::lock_guard lock(flight->mutex);
                if (flight->abandoned) {
                    return;
                }
                flight->begun = true;
            }
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard lock(flight->mutex);
                flight->error = error;
                flight->finished = true;
            }
            flight->ended.notify_all();
            // The frame waits, alive, until this resumes it on its own thread.
            home->deliver([flight] { flight->resume(); });
        });
    }
    // A write that ended is told as it ended, cancelled meanwhile or not.
    void await_resume() const
    {
        if (m_flight->error) {
            std::rethrow_exception(m_flight->error);
        }
    }

private:
    detail::StoreHome *m_home;
    std::function<void()> m_work;
    Cancellation m_cancellation;
    std::function<void()> m_interrupt;
    std::function<void(std::function<void()>)> m_post;
    std::shared_ptr<Flight> m_flight = std::make_shared<Flight>();
};

} // namespace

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

QCoro::Task<void> StoreThread::run(std::function<void()> work, Cancellation cancellation,
                                   std::function<void()> interrupt)
{
    co_await Completion(m_home.get(), std::move(work), std::move(cancellation), std::move(interrupt),
                        [this](std::function<void()> posted) { post(std::move(posted)); });
}

} // namespace obrel
