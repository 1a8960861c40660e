#include "WorkerPool.h"

namespace obrel {

WorkerPool::WorkerPool() : m_home(std::make_unique<detail::StoreHome>())
{
    // Replies come one at a time, paced by the search budget.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

WorkerPool::~WorkerPool()
{
    m_pool.waitForDone();
}

} // namespace obrel
