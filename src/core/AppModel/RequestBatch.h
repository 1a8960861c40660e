#pragma once

#include <exception>
#include <memory>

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
// Batches that run at the same time (Refresh All beside the automatic pass)
// say a service that gives no answer once between them.
class RequestBatch {
public:
    // Items in a row without any answer after which the service looks gone.
    static constexpr int unreachableItemsInARow = 3;

    // What the batches running at one time share.
    struct Shared {
        int running = 0;
        // A failure without any answer was told by one of them.
        bool toldUnanswered = false;
    };

    // Alone, or one of the batches sharing `shared`.
    explicit RequestBatch(std::shared_ptr<Shared> shared = nullptr);
    ~RequestBatch();
    RequestBatch(const RequestBatch &) = delete;
    RequestBatch &operator=(const RequestBatch &) = delete;

    // A failure the user may be told of: true for the batch's first, which
    // is told at once, unless it is no answer at all and a batch beside it
    // told that already; the later ones are not told.
    bool keepToTell(const std::exception_ptr &failure);
    // What the user is told of when the batch ends, or null: the failure that
    // ended it when nothing was told before (by it or, for no answer, beside it).
    std::exception_ptr failureToTell() const;
    // How one item's requests ended: null when the service answered (with
    // what it asked for or with a failure of its own), else the failure.
    void noteOutcome(const std::exception_ptr &failure);
    // The failure that ended the batch once the service looked gone, or null.
    const std::exception_ptr &unreachable() const { return m_unreachable; }

    // A time-out, a refused or lost connection, an unknown host: no answer at
    // all, as opposed to an HTTP status, rate limiting or an unreadable reply.
    static bool isUnreachable(const std::exception &error);

private:
    static bool isUnanswered(const std::exception_ptr &failure);

    std::shared_ptr<Shared> m_shared;
    std::exception_ptr m_first;
    int m_unansweredInARow = 0;
    std::exception_ptr m_unreachable;
};

} // namespace obrel
