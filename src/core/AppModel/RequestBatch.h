#pragma once

#include <QSet>
#include <QString>

#include <exception>

namespace obrel {

// The requests one action sends one after another: the refreshes of an add,
// Refresh All, the automatic pass, a ratings refresh. The user is told of a
// failure once per batch, however many items fail the same way, and once
// the service cannot be reached at all the items left end at once with that
// failure instead of each waiting out its own time-outs. The next batch
// tries again.
class RequestBatch {
public:
    // True the first time `message` is shown in this batch.
    bool firstShowing(const QString &message);
    // Remembers the first failure that says the service cannot be reached.
    void noteFailure(const std::exception_ptr &failure);
    // That failure, or null while the service answers.
    const std::exception_ptr &unreachable() const { return m_unreachable; }

    // A time-out, a refused or lost connection, an unknown host: no answer at
    // all, as opposed to an HTTP status, rate limiting or an unreadable reply.
    static bool isUnreachable(const std::exception &error);

private:
    QSet<QString> m_shown;
    std::exception_ptr m_unreachable;
};

} // namespace obrel
