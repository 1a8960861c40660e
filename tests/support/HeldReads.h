#pragma once

#include "RunSync.h"
#include "WaitUntil.h"

#include "Storage/DatabaseStore.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace obrel::test {

// Holds the store's read thread with a read of its own until released (or
// the end of its scope): reads awaited after it wait their turn, so a test
// sees what shows while a large library is still being read.
class HeldReads {
public:
    explicit HeldReads(DatabaseStore &store) : m_task(store.awaitedRead([gate = m_gate] { return gate->hold(); })) {}
    ~HeldReads() { release(); }
    HeldReads(const HeldReads &) = delete;
    HeldReads &operator=(const HeldReads &) = delete;

    // Ends the held read and waits for its end to come back.
    void release()
    {
        if (std::exchange(m_released, true)) {
            return;
        }
        m_gate->open();
        runSync(std::move(m_task));
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool isOpen = false;
        int hold()
        {
            std::unique_lock lock(mutex);
            opened.wait(lock, [this] { return isOpen; });
            return 0;
        }
        void open()
        {
            const std::lock_guard lock(mutex);
            isOpen = true;
            opened.notify_all();
        }
    };
    // Made before the read that waits on it.
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    QCoro::Task<int> m_task;
    bool m_released = false;
};

} // namespace obrel::test
