/*
 * Turns tracked events into JSON as they occur and holds them in a bounded queue that a repeating
 * timer empties through flush(). One send runs at a time, and its events leave the queue only
 * after the reply settles them, so a failed send is simply tried again at a later tick. The
 * opt-out flag is tested both when an event is queued and when a send begins. The free functions
 * at the end own the process's client: bundle info must be set before the first configureAnalytics
 * call that makes a client, because its values are copied into the super properties there.
 */
#include "LiveAnalyticsClient.h"

#include "UserFacingError.h"
#include "Generation/UserPerceivedText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>
#include <QUuid>

#include <memory>

namespace obrel {

namespace {

// Text is tried first and everything else is read as a bool; std::get would throw for any other
// alternative, so a new value type needs its own branch here.
QJsonValue jsonValue(const AnalyticsValue &value)
{
    if (const auto *text = std::get_if<QString>(&value)) {
        return *text;
    }
    return std::get<bool>(value);
}

// Inserting replaces an existing key, so whichever call comes last wins.
void setProperties(QJsonObject &object, const AnalyticsProperties &properties)
{
    for (const auto &[key, value] : properties) {
        object.insert(key, jsonValue(value));
    }
}

} // namespace

QUrl LiveAnalyticsClient::defaultIngestionUrl()
{
    return serviceBaseUrl("OBREL_ANALYTICS_URL", QStringLiteral("https://api.mixpanel.com/track"));
}

LiveAnalyticsClient::LiveAnalyticsClient(const QString &projectToken, const AnalyticsProperties &superProperties,
                                         bool optedOutByDefault)
    : LiveAnalyticsClient(projectToken, superProperties, optedOutByDefault, Options{})
{
}

LiveAnalyticsClient::LiveAnalyticsClient(const QString &projectToken, const AnalyticsProperties &superProperties,
                                         bool optedOutByDefault, Options options, QObject *parent)
    : QObject(parent),
      m_token(projectToken),
      m_superProperties(superProperties),
      m_optedOut(optedOutByDefault),
      m_distinctID(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_options(std::move(options))
{
    // The timer runs from construction, opted out or not; a tick with nothing to send returns
    // early.
    m_timer.setInterval(m_options.flushInterval);
    connect(&m_timer, &QTimer::timeout, this, &LiveAnalyticsClient::scheduleFlush);
    m_timer.start();
}

LiveAnalyticsClient::~LiveAnalyticsClient()
{
    // Cancelled while the members still exist, so that a suspended flush() unwinds before they are
    // destroyed.
    m_ending.cancel();
    if (AnalyticsClient::shared() == this) {
        AnalyticsClient::setShared(nullptr);
    }
}

// Affects later events only: those already queued were serialised with the old token and
// properties.
void LiveAnalyticsClient::initialize(const QString &projectToken, const AnalyticsProperties &superProperties)
{
    m_token = projectToken;
    m_superProperties = superProperties;
}

void LiveAnalyticsClient::optIn()
{
    m_optedOut = false;
}

void LiveAnalyticsClient::optOut()
{
    // Opting out also discards what was queued while opted in.
    m_optedOut = true;
    // The new generation tells a send in progress that its events are no longer at the front of
    // the queue.
    m_queue.clear();
    ++m_generation;
}

void LiveAnalyticsClient::track(const QString &event, const AnalyticsProperties &properties)
{
    if (m_optedOut) {
        return;
    }
    QJsonObject eventProperties;
    eventProperties.insert(QStringLiteral("token"), m_token);
    eventProperties.insert(QStringLiteral("time"), QDateTime::currentMSecsSinceEpoch());
    eventProperties.insert(QStringLiteral("distinct_id"), m_distinctID);
    // Lets the service drop a duplicate when a batch is delivered twice.
    eventProperties.insert(QStringLiteral("$insert_id"), QUuid::createUuid().toString(QUuid::Id128));
    // Order sets precedence: an event's own property replaces a super property of the same name,
    // and either could replace the fields inserted above.
    setProperties(eventProperties, m_superProperties);
    setProperties(eventProperties, properties);
    QJsonObject object;
    object.insert(QStringLiteral("event"), event);
    object.insert(QStringLiteral("properties"), eventProperties);
    m_queue.push_back(QueuedEvent{QJsonDocument(object).toJson(QJsonDocument::Compact)});
    // With the default limit of 1000, the 1001st event pushes out the first.
    while (static_cast<qsizetype>(m_queue.size()) > m_options.maximumQueuedEvents) {
        m_queue.pop_front();
    }
}

// An "ip" item already in the configured address is replaced, not doubled; its other query items
// are kept.
QUrl LiveAnalyticsClient::requestUrl() const
{
    QUrl url = m_options.ingestionUrl;
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("ip"));
    query.addQueryItem(QStringLiteral("ip"), m_useIPAddress ? QStringLiteral("1") : QStringLiteral("0"));
    url.setQuery(query);
    return url;
}

void LiveAnalyticsClient::scheduleFlush()
{
    if (m_flushing || m_queue.empty() || m_optedOut) {
        return;
    }
    // Fire and forget: flush() catches everything itself.
    flush();
}

QCoro::Task<void> LiveAnalyticsClient::flush()
{
    if (m_flushing || m_queue.empty() || m_optedOut) {
        co_return;
    }
    // The client may be destroyed during the wait below, so what is needed to detect that lives in
    // locals, not in members.
    QPointer<LiveAnalyticsClient> self(this);
    const Cancellation ending = m_ending;
    // Set before the first suspension, so that a timer tick during the send returns at the guard
    // above and cannot send the same events twice.
    m_flushing = true;
    const quint64 generation = m_generation;
    // Events tracked during the send fall outside this count and wait for the next batch.
    const size_t count = m_queue.size();
    QByteArray body = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            body += ',';
        }
        body += m_queue[i].json;
    }
    body += ']';

    HttpRequest request;
    request.method = "POST";
    request.url = requestUrl();
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "text/plain"}};
    request.body = body;
    request.timeout = std::chrono::seconds(30);
    bool delivered = false;
    try {
        // So 200 and 400 both settle the batch, while 302, 429 and 503 leave it queued.
        const HttpResponse response = co_await m_options.transport->send(request, ending);
        // A rejected batch (a client error other than throttling) would be
        // rejected again: it is dropped rather than retried forever.
        delivered = (response.status >= 200 && response.status < 300) ||
                    (response.status >= 400 && response.status < 500 && response.status != 429);
    } catch (...) {
        delivered = false;
    }
    // This must come before any member is touched, as the client may be gone by now.
    if (!self || ending.isCancelled()) {
        co_return;
    }
    m_flushing = false;
    // If an opt-out came during the send (generation 0 at the start, 1 now), the queue holds only
    // events tracked since, and none may be removed.
    if (delivered && generation == m_generation) {
        for (size_t i = 0; i < count && !m_queue.empty(); ++i) {
            m_queue.pop_front();
        }
    }
}

namespace {

struct AnalyticsState {
    std::unique_ptr<LiveAnalyticsClient> client;
    AnalyticsBundleInfo bundle;
};

// Built on first use; endAnalytics() lets the client end before static destruction.
AnalyticsState &analyticsState()
{
    static AnalyticsState state;
    return state;
}

} // namespace

QString builtInAnalyticsToken()
{
    return QStringLiteral("5d2f8c1a9e4b7036fa1c8e2d9b0a4f67");
}

void setAnalyticsBundleInfo(const AnalyticsBundleInfo &info)
{
    analyticsState().bundle = info;
}

void configureAnalytics(bool enabled)
{
    AnalyticsState &state = analyticsState();
    // Later calls only switch the existing client, so a changed token or bundle info has no effect
    // until endAnalytics() has run.
    if (state.client) {
        if (enabled) {
            state.client->optIn();
            if (state.client) {
                state.client->track(QStringLiteral("Analytics Enabled"), {});
            }
        } else {
            state.client->optOut();
        }
        return;
    }
    // A variable that is set but empty still counts as set: it yields an empty token, and no
    // client is made.
    const QString token = qEnvironmentVariableIsSet("OBREL_MIXPANEL_TOKEN")
                              ? qEnvironmentVariable("OBREL_MIXPANEL_TOKEN")
                              : builtInAnalyticsToken();
    if (trimmedWhiteSpaceAndLineBreaks(token).isEmpty()) {
        return;
    }
    const AnalyticsProperties superProperties = {
        {QStringLiteral("platform"), QStringLiteral("macOS")},
        {QStringLiteral("app_version"), state.bundle.shortVersion.value_or(QStringLiteral("unknown"))},
        {QStringLiteral("build"), state.bundle.build.value_or(QStringLiteral("unknown"))},
    };
    // The token goes in as found; only the emptiness test trims it.
    state.client = std::make_unique<LiveAnalyticsClient>(token, superProperties, !enabled);
    state.client->setUseIPAddressForGeolocation(false);
    // The shared pointer does not own the client; it has to be cleared before the client goes.
    AnalyticsClient::setShared(state.client.get());
    if (enabled) {
        state.client->optIn();
    } else {
        state.client->optOut();
    }
}

LiveAnalyticsClient *analyticsClient()
{
    return analyticsState().client.get();
}

void endAnalytics()
{
    AnalyticsState &state = analyticsState();
    if (AnalyticsClient::shared() == state.client.get()) {
        AnalyticsClient::setShared(nullptr);
    }
    state.client.reset();
}

} // namespace obrel
