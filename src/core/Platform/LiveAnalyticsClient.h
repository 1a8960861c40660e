#pragma once

#include "AnalyticsClient.h"
#include "HttpTransport.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <optional>

#include <qcoro/qcorotask.h>

namespace obrel {

// The usage-analytics client: queues events and sends them in one batch every
// flush interval as one HTTPS POST of a JSON array to the ingestion address.
// While opted out nothing is queued or sent. A failed send keeps its events
// for the next flush; the queue is bounded, the oldest events go first.
class LiveAnalyticsClient : public QObject, public AnalyticsClient {
    Q_OBJECT
public:
    struct Options {
        QUrl ingestionUrl = defaultIngestionUrl();
        std::chrono::milliseconds flushInterval{10'000};
        qsizetype maximumQueuedEvents = 1000;
        HttpTransport *transport = &HttpTransport::shared();
    };

    // OBREL_ANALYTICS_URL when set, else the service's ingestion address.
    static QUrl defaultIngestionUrl();

    LiveAnalyticsClient(const QString &projectToken, const AnalyticsProperties &superProperties,
                        bool optedOutByDefault, Options options, QObject *parent = nullptr);
    LiveAnalyticsClient(const QString &projectToken, const AnalyticsProperties &superProperties, bool optedOutByDefault);
    ~LiveAnalyticsClient() override;

    void initialize(const QString &projectToken, const AnalyticsProperties &superProperties) override;
    void optIn() override;
    void optOut() override;
    void track(const QString &event, const AnalyticsProperties &properties) override;

    void setUseIPAddressForGeolocation(bool use) { m_useIPAddress = use; }
    bool isOptedOut() const { return m_optedOut; }
    QString projectToken() const { return m_token; }
    const AnalyticsProperties &superProperties() const { return m_superProperties; }
    qsizetype queuedEventCount() const { return static_cast<qsizetype>(m_queue.size()); }

    // Sends what is queued now, in one request; resumes when it has ended.
    QCoro::Task<void> flush();

private:
    struct QueuedEvent {
        QByteArray json;  // one element of the batch
    };
    QUrl requestUrl() const;
    void scheduleFlush();

    QString m_token;
    AnalyticsProperties m_superProperties;
    bool m_optedOut = true;
    bool m_useIPAddress = true;
    QString m_distinctID;
    Options m_options;
    std::deque<QueuedEvent> m_queue;
    QTimer m_timer;
    bool m_flushing = false;
    // Bumped by an opt-out, so a send that was running then does not remove
    // events queued after it.
    quint64 m_generation = 0;
    // Cancelled as the client ends: a send under way unwinds then instead of
    // staying suspended for a loop that may never turn again.
    Cancellation m_ending;
};

// The application's analytics start-up. `configureAnalytics` makes the one
// client of the process on its first call with a usable token and switches it
// in and out afterwards (a later switch-on also tracks "Analytics Enabled").
struct AnalyticsBundleInfo {
    // The version shown to people and the build number; "unknown" when none.
    std::optional<QString> shortVersion;
    std::optional<QString> build;
};
void setAnalyticsBundleInfo(const AnalyticsBundleInfo &info);
void configureAnalytics(bool enabled);
// The client made by configureAnalytics, or null.
LiveAnalyticsClient *analyticsClient();
// The built-in project token, used when OBREL_MIXPANEL_TOKEN is not set.
QString builtInAnalyticsToken();
// Ends the process's client while the program's objects still live, a send
// under way with it (its events are not kept); the next configureAnalytics
// makes a new one.
void endAnalytics();

} // namespace obrel
