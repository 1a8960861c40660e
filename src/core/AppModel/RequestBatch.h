#pragma once

#include <QSet>
#include <QString>

#include <exception>

namespace obrel {

// The requests one action sends one after another: the refreshes of an add,
// Refresh All, the automatic pass, a ratings refresh. The user is told of a
// failure once per batch, however many items fail the same way. An item that
// fails fails alone; only when several items in a row get no answer at all
// does the service look gone, and then the items left end at once with that
// failure instead of each waiting out its own time-outs. The next batch
// tries again.
class RequestBatch {
public:
    // Items in a row without any answer after which the service looks gone.
    static constexpr int unreachableItemsInARow = 3;

    // True the first time `message` is shown in this batch.
    bool firstShowing(const QString &message);
    // How one item's requests ended: null when the service answered (with
    // what it asked for or with a failure of its own), else the failure.
    void noteOutcome(const std::exception_ptr &failure);
    // The failure that ended the batch once the service looked gone, or null.
    const std::exception_ptr &unreachable() const { return m_unreachable; }

    // A time-out, a refused or lost connection, an unknown host: no answer at
    // all, as opposed to an HTTP status, rate limiting or an unreadable reply.
    static bool isUnreachable(const std::exception &error);

private:
    QSet<QString> m_shown;
    int m_unansweredInARow = 0;
    std::exception_ptr m_unreachable;
};

} // namespace obrel
