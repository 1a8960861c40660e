#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace obrel {

// Refresh status of one tracked keyword, kept in memory only. Equal when the
// case and its payload are equal.
class RefreshState {
public:
    enum class Case { succeeded, rateLimited, failed, idle, queued, refreshing };

    RefreshState() = default;  // idle

    static RefreshState succeeded(const QDateTime &at);
    static RefreshState rateLimited(const std::optional<QDateTime> &retryAt);
    static RefreshState failed(const QString &message);
    static RefreshState idle() { return RefreshState(Case::idle); }
    static RefreshState queued() { return RefreshState(Case::queued); }
    static RefreshState refreshing() { return RefreshState(Case::refreshing); }

    Case kind() const { return m_case; }
    // The payloads; empty for the other cases.
    QDateTime succeededAt() const { return m_case == Case::succeeded ? m_instant.value_or(QDateTime()) : QDateTime(); }
    std::optional<QDateTime> retryAt() const { return m_case == Case::rateLimited ? m_instant : std::nullopt; }
    QString failureMessage() const { return m_case == Case::failed ? m_message : QString(); }

    friend bool operator==(const RefreshState &a, const RefreshState &b)
    {
        return a.m_case == b.m_case && a.m_instant == b.m_instant && a.m_message == b.m_message;
    }

private:
    explicit RefreshState(Case c) : m_case(c) {}

    Case m_case = Case::idle;
    std::optional<QDateTime> m_instant;  // succeeded: always set; rateLimited: the retry time
    QString m_message;
};

} // namespace obrel
