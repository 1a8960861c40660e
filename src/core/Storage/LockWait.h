#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/StorageFailure.h"
#include "Storage/DatabaseStore.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <type_traits>

namespace obrel {

// How long to let the event loop run between two attempts at a locked write.
inline constexpr std::chrono::milliseconds lockRetryInterval{100};

// Runs `write` (one store operation) and, while another program holds the
// database's lock, runs it again from the event loop until the lock is gone
// or the store's lock wait has passed, when the lock's failure
// is thrown. Each attempt blocks the calling thread for a moment at most, so
// the window never freezes while a lock is waited out. The wait is real time
// whatever the caller's clock, and ends at once when `cancellation` does.
template <class Write>
auto whenUnlocked(const DatabaseStore &store, Write write, Cancellation cancellation)
    -> QCoro::Task<std::invoke_result_t<Write &>>
{
    using Result = std::invoke_result_t<Write &>;
    const auto deadline = std::chrono::steady_clock::now() + store.lockWait();
    for (;;) {
        try {
            if constexpr (std::is_void_v<Result>) {
                write();
                co_return;
            } else {
                co_return write();
            }
        } catch (const std::exception &error) {
            if (!isDatabaseLocked(error) || std::chrono::steady_clock::now() >= deadline) {
                throw;
            }
        }
        co_await SystemClock::shared().sleep(lockRetryInterval, cancellation);
    }
}

} // namespace obrel
