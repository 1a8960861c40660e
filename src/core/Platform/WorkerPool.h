#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Handover.h"
#include "Storage/StoreThread.h"

#include <qcoro/qcorotask.h>

#include <QThreadPool>

#include <memory>
#include <type_traits>

namespace obrel {

// Pure work (values in, a value out) on threads of its own, awaited on the
// thread that made the pool: decoding a large reply never holds the window.
class WorkerPool {
public:
    WorkerPool();
    // Waits for the work under way; what it hands back is dropped.
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // `work` must touch nothing the awaiting thread may use meanwhile.
    template <class Work>
    auto run(Work work, Cancellation cancellation = {}) -> QCoro::Task<std::invoke_result_t<Work &>>
    {
        using Result = std::invoke_result_t<Work &>;
        const auto handover = std::make_shared<detail::HandoverResult<Result>>();
        detail::StoreHome *home = m_home.get();
        m_pool.start([home, handover, shared = std::make_shared<Work>(std::move(work))] {
            if (!handover->givenUp) {
                try {
                    handover->value.emplace((*shared)());
                } catch (...) {
                    handover->error = std::current_exception();
                }
            }
            home->deliver([handover] { handover->end(); });
        });
        return detail::awaitHandover<Result>(handover, std::move(cancellation), home);
    }

private:
    // Made first, ended last: the pool's threads deliver to it.
    std::unique_ptr<detail::StoreHome> m_home;
    QThreadPool m_pool;
};

} // namespace obrel
