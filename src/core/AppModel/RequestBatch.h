#pragma once

#include <exception>

namespace obrel {

// The requests one action sends one after another: the refreshes of an add,
// Refresh All, the automatic pass, a ratings refresh. The user is told of one
// failure per batch, as soon as it happens: a batch of a hundred items
// against a service that never answers speaks at its first time-out, not at
// its end, and says nothing more however many items fail and in however many
// ways. An item that fails fails
// alone; only when several items in a row get no answer at all does the
// service look gone, and then the items left end at once with that failure
// instead of each waiting out its own time-outs. The next batch tries again.
class RequestBatch {
public:
    // Items in a row without any answer after which the service looks gone.
    static constexpr int unreachableItemsInARow = 3;

    // A failure the user may be told of: true for the batch's first, which
    // is told at once; the later ones are not told.
    bool keepToTell(const std::exception_ptr &failure);
    // What the user is told of when the batch ends, or null: the failure that
    // ended it when nothing was told before.
    std::exception_ptr failureToTell() const { return m_first ? nullptr : m_unreachable; }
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
