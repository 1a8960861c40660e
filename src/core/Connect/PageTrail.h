#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

namespace obrel {

// The pages one paged read has fetched. A next link back to one of them would
// page forever, and no real listing runs to thousands of pages: either ends
// the read as an unreadable response.
class PageTrail {
public:
    static constexpr int maximumPages = 1000;

    explicit PageTrail(const QUrl &firstPage) { m_fetched.insert(key(firstPage)); }

    // Records `next` as fetched; false when it was already, or when the read
    // has reached the page limit.
    bool follow(const QUrl &next)
    {
        if (m_fetched.size() >= maximumPages) {
            return false;
        }
        const qsizetype before = m_fetched.size();
        m_fetched.insert(key(next));
        return m_fetched.size() > before;
    }

private:
    static QString key(const QUrl &url) { return url.adjusted(QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded); }

    QSet<QString> m_fetched;
};

} // namespace obrel
