#pragma once

#include <exception>

namespace obrel {

// The requests one action sends one after another: the refreshes of an add,
// Refresh All, the automatic pass, a ratings refresh. The user is told of one
// failure per batch, when it ends: the failure that ended it, else the first,
// however many items fail and in however many ways. An item that fails fails
// alone; only when several items in a row get no answer at all does the
// service look gone, and then the items left end at once with that failure
// instead of each waiting out its own time-outs. The next batch tries again.
class RequestBatch {
public:
    // Items in a row without any answer after which the service looks gone.
    static constexpr int unreachableItemsInARow = 3;

    // A failure the user may be told of; only the first is kept.
    void keepToTell(const std::exception_ptr &failure);
    // What the user is told of once the batch is over, or null.
    const std::exception_ptr &failureToTell() const { return m_unreachable ? m_unreachable : m_first; }
    // How one item's requests ended: null when the service answered (with
    // what it asked for or with a failure of its own), else the failure.
    void noteOutcome(const std::exception_ptr &failure);
    // The failure that ended the batch once the service looked gone, or null.
    const std::exception_ptr &unreachable() const { return m_unreachable; }

    // A time-out, a refused or lost connection, an unknown host: no answer at
    // all, as opposed to an HTTP status, rate limiting or an unreadable reply.
    static bool isUnreachable(const std::exception &error);

private:
    std::exception_ptr m_first;
    int m_unansweredInARow = 0;
    std::exception_ptr m_unreachable;
};

} // namespace obrel
