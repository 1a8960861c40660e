#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Handover.h"
#include "Storage/StoreThread.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <type_traits>

namespace obrel {

// Pure work (values in, a value out) on threads of its own, awaited on the
// thread that made the pool: decoding a large reply never holds the window.
class WorkerPool {
public:
    WorkerPool() = default;
    // Ends once the work posted has run; what it hands back is dropped.
    ~WorkerPool() = default;
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // `work` must touch nothing the awaiting thread may use meanwhile.
    template <class Work>
    auto run(Work work, Cancellation cancellation = {}) -> QCoro::Task<std::invoke_result_t<Work &>>
    {
        using Result = std::invoke_result_t<Work &>;
        const auto handover = std::make_shared<detail::HandoverResult<Result>>();
        StoreThread *thread = &m_thread;
        m_thread.post([thread, handover, shared = std::make_shared<Work>(std::move(work))] {
            if (!handover->givenUp) {
                try {
                    handover->value.emplace((*shared)());
                } catch (...) {
                    handover->error = std::current_exception();
                }
            }
            thread->tellHome([handover] { handover->end(); });
        });
        return detail::awaitHandover<Result>(handover, std::move(cancellation), m_thread.home());
    }

private:
    // One thread, its work in the order it came (replies come one at a time,
    // paced by the search budget), synchronised with std::mutex so that
    // ThreadSanitizer sees every hand-over.
    StoreThread m_thread;
};

} // namespace obrel
