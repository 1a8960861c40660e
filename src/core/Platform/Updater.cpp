/*
 * Reads an RSS appcast over HTTP and decides whether its newest release is newer than the running
 * version. A check sends the request, parses the reply into items, picks the highest comparable
 * version and turns the outcome into a sentence; every problem on the way ends up as a failed
 * result. Whether a new check may begin is published through canCheckForUpdates, which stays false
 * until start has been called and the event loop has run, and again while a check is in progress.
 */
#include "Updater.h"

#include "Cancellation.h"
#include "UserFacingError.h"

#include <QPointer>
#include <QTimer>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include <stdexcept>

namespace obrel {

namespace {

const QString sparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");
constexpr std::chrono::milliseconds feedTimeout{20'000};

// Attributes and elements are matched by their local name, so a feed that
// spells the namespace prefix differently still reads.
QString attribute(const QXmlStreamAttributes &attributes, QLatin1String localName)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.name() == localName) {
            return attribute.value().toString().trimmed();
        }
    }
    return {};
}

std::optional<QVersionNumber> versionNumber(const QString &text)
{
    // The suffix index is where parsing stopped, so text with anything after the digits is
    // refused: "1.2.3" stops at 5, its full length, while "1.2-beta" stops at 3 of 8 and gives no
    // number.
    qsizetype suffix = 0;
    const QVersionNumber number = QVersionNumber::fromString(text, &suffix);
    if (number.isNull() || suffix != text.size()) {
        return std::nullopt;
    }
    return number;
}

} // namespace

QList<AppcastItem> parseAppcast(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    QList<AppcastItem> items;
    bool sawRss = false;
    // Holds a value only between an item's start and end tags, so the channel's own title, which
    // stands outside any item, is not taken for a release's.
    std::optional<AppcastItem> current;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            if (name == QLatin1String("rss")) {
                sawRss = true;
            } else if (name == QLatin1String("item")) {
                current = AppcastItem{};
            } else if (current && name == QLatin1String("title")) {
                // readElementText moves the reader on to the element's end tag, and raises a
                // reader error, reported after the loop, if the element has child elements.
                current->title = reader.readElementText().trimmed();
            } else if (current && name == QLatin1String("version")) {
                current->version = reader.readElementText().trimmed();
            } else if (current && name == QLatin1String("shortVersionString")) {
                current->shortVersion = reader.readElementText().trimmed();
            } else if (current && name == QLatin1String("enclosure")) {
                const QXmlStreamAttributes attributes = reader.attributes();
                const QString url = attribute(attributes, QLatin1String("url"));
                if (!url.isEmpty()) {
                    current->downloadUrl = QUrl(url);
                }
                const QString version = attribute(attributes, QLatin1String("version"));
                // A version element wins over the enclosure's attribute in either order: here the
                // attribute only fills a gap, and an element that comes later overwrites it.
                if (!version.isEmpty() && current->version.isEmpty()) {
                    current->version = version;
                }
                const QString shortVersion = attribute(attributes, QLatin1String("shortVersionString"));
                if (!shortVersion.isEmpty() && current->shortVersion.isEmpty()) {
                    current->shortVersion = shortVersion;
                }
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && current) {
            items.append(*current);
            current.reset();
        }
    }
    // Checked before the root element, so a feed cut off halfway is reported as bad XML and the
    // items read so far are dropped.
    if (reader.hasError()) {
        throw MessageError(QStringLiteral("The update feed is not valid XML."));
    }
    if (!sawRss) {
        throw MessageError(QStringLiteral("The update feed is not an RSS feed."));
    }
    return items;
}

QUrl Updater::defaultFeedUrl()
{
    return serviceBaseUrl("OBREL_UPDATE_FEED_URL", QStringLiteral("https://obrel.app/appcast.xml"));
}

Updater::Updater(QUrl feedUrl, QString currentVersion, HttpTransport &transport, QObject *parent)
    : QObject(parent), m_feedUrl(std::move(feedUrl)), m_currentVersion(std::move(currentVersion)), m_transport(transport)
{
}

void Updater::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    // Deferred to the event loop, so whoever connects right after start still hears the first
    // report. With this object as context the call is dropped if the updater is destroyed first,
    // and a check already under way keeps the report at false.
    QTimer::singleShot(0, this, [this] { setCanCheck(!m_checking); });
}

void Updater::setCanCheck(bool value)
{
    m_canCheck = value;
    emit canCheckForUpdatesChanged();
}

QCoro::Task<UpdateCheckResult> Updater::checkForUpdates()
{
    // The updater may be destroyed while the request is awaited. What the check needs afterwards
    // is copied into the coroutine's frame here, and members are touched again only once this
    // pointer proves the object still exists.
    QPointer<Updater> self(this);
    const QString current = m_currentVersion;
    const QUrl feed = m_feedUrl;
    UpdateCheckResult result;
    result.currentVersion = current;
    m_checking = true;
    setCanCheck(false);

    QString failure;
    try {
        HttpRequest request;
        request.url = feed;
        request.headers = {{"Accept", "application/rss+xml, application/xml, text/xml"}};
        request.timeout = feedTimeout;
        const HttpResponse response = co_await m_transport.send(request);
        if (response.status < 200 || response.status >= 300) {
            failure = QStringLiteral("The update feed answered with HTTP %1.").arg(response.status);
        } else {
            const QList<AppcastItem> items = parseAppcast(response.body);
            std::optional<AppcastItem> newest;
            std::optional<QVersionNumber> newestNumber;
            for (const AppcastItem &item : items) {
                const auto number = versionNumber(item.displayVersion());
                // Items whose version does not parse are passed over. Numbers compare by segment,
                // so 1.10 beats 1.9, and with equal versions the earlier item in the feed stays.
                if (number && (!newestNumber || *number > *newestNumber)) {
                    newest = item;
                    newestNumber = number;
                }
            }
            const auto currentNumber = versionNumber(current);
            if (!newest) {
                failure = QStringLiteral("The update feed lists no release.");
            } else if (!currentNumber) {
                failure = QStringLiteral("The running version “%1” cannot be compared.").arg(current);
            } else if (*newestNumber > *currentNumber) {
                result.outcome = UpdateCheckResult::Outcome::newerVersionAvailable;
                result.latestVersion = newest->displayVersion();
                result.downloadUrl = newest->downloadUrl;
                result.message = QStringLiteral("obrel %1 is available. You have version %2.")
                                     .arg(result.latestVersion, current);
            } else {
                // Also reached when the running version is ahead of the feed, say 2.1 against 2.0.
                result.outcome = UpdateCheckResult::Outcome::upToDate;
                result.latestVersion = newest->displayVersion();
                result.message = QStringLiteral("You’re up to date. obrel %1 is the newest version available.").arg(current);
            }
        }
    } catch (const CancelledError &) {
        // Caught ahead of std::exception, since errorDescription has no wording for a cancellation
        // and would call it an unexpected error.
        failure = QStringLiteral("The update check was cancelled.");
    } catch (const HttpTransportError &error) {
        failure = error.description();
    } catch (const std::exception &error) {
        failure = errorDescription(error);
    }
    // An empty text means the comparison was completed; each failing path above sets one.
    if (!failure.isEmpty()) {
        result.outcome = UpdateCheckResult::Outcome::failed;
        result.message = QStringLiteral("The update feed could not be read. ") + failure;
    }
    if (self) {
        m_checking = false;
        // A check made without start leaves the flag false, as only a started updater may offer
        // checks.
        setCanCheck(m_started);
    }
    co_return result;
}

} // namespace obrel
