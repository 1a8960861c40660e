#pragma once

#include "HttpTransport.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

namespace obrel {

// One release announced by an update feed (an RSS appcast).
struct AppcastItem {
    QString title;
    // The build number (sparkle:version) and the version shown to people
    // (sparkle:shortVersionString); either may be missing.
    QString version;
    QString shortVersion;
    QUrl downloadUrl;
    bool operator==(const AppcastItem &) const = default;

    // The version to compare and show: the short version, else the build.
    QString displayVersion() const { return shortVersion.isEmpty() ? version : shortVersion; }
};

// The releases of an appcast in feed order; throws std::runtime_error with a
// readable reason when the text is not an RSS feed.
QList<AppcastItem> parseAppcast(const QByteArray &xml);

struct UpdateCheckResult {
    enum class Outcome { newerVersionAvailable, upToDate, failed };
    Outcome outcome = Outcome::failed;
    QString currentVersion;
    QString latestVersion;
    QUrl downloadUrl;
    // What to tell the user, a full sentence.
    QString message;
};

// Checks an update feed for a newer release. Started at launch; a check can
// start only after the updater has reported so, and not while one runs.
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    // OBREL_UPDATE_FEED_URL when set, else the product's feed.
    static QUrl defaultFeedUrl();

    Updater(QUrl feedUrl, QString currentVersion, HttpTransport &transport = HttpTransport::shared(),
            QObject *parent = nullptr);

    // Starts the updater; the first report of whether a check can start
    // arrives from the event loop.
    void start();
    bool canCheckForUpdates() const { return m_canCheck; }
    QUrl feedUrl() const { return m_feedUrl; }
    QString currentVersion() const { return m_currentVersion; }

    // Reads the feed and compares its newest release with the running
    // version. Never throws: a feed that cannot be read gives `failed`.
    QCoro::Task<UpdateCheckResult> checkForUpdates();

signals:
    void canCheckForUpdatesChanged();

private:
    void setCanCheck(bool value);

    QUrl m_feedUrl;
    QString m_currentVersion;
    HttpTransport &m_transport;
    bool m_started = false;
    bool m_checking = false;
    bool m_canCheck = false;
};

} // namespace obrel
