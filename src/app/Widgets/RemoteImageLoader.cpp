/*
 * Fetches images by URL, caches the decoded ones up to a cost limit and remembers failures, which
 * are not tried again until clear(). load() answers at once from the cache or a known failure;
 * otherwise it files a waiter and calls request(), which runs one fetch per URL at a time.
 * onReplyFinished() stores the outcome before it answers the waiters and emits finished().
 */
#include "RemoteImageLoader.h"

#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace obrel {

namespace {
constexpr qint64 defaultCacheBytes = 64LL * 1024 * 1024;
constexpr int requestTimeoutMs = 30000;
}

RemoteImageLoader &RemoteImageLoader::shared()
{
    // Never deleted, so its network objects are not torn down during static destruction, after the
    // application object is gone.
    static RemoteImageLoader *loader = new RemoteImageLoader();
    return *loader;
}

RemoteImageLoader::RemoteImageLoader(QObject *parent) : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    m_cache.setMaxCost(defaultCacheBytes);
}

RemoteImageLoader::~RemoteImageLoader() = default;

QImage RemoteImageLoader::cachedImage(const QUrl &url) const
{
    const QImage *image = m_cache.object(url);
    return image ? *image : QImage();
}

bool RemoteImageLoader::hasFailed(const QUrl &url) const
{
    return m_failed.contains(url);
}

bool RemoteImageLoader::isLoading(const QUrl &url) const
{
    return m_loading.contains(url);
}

void RemoteImageLoader::request(const QUrl &url)
{
    if (!url.isValid() || m_cache.contains(url) || m_failed.contains(url) || m_loading.contains(url)) {
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file")) {
        m_failed.insert(url);
        // Put off to the event loop, so that load() returns before its callback runs, as with a
        // real fetch.
        QTimer::singleShot(0, this, [this, url] {
            const auto waiters = m_waiters.take(url);
            for (const Waiter &waiter : waiters) {
                if (!waiter.hasContext || waiter.context) {
                    waiter.done(QImage());
                }
            }
            emit finished(url, false);
        });
        return;
    }
    m_loading.insert(url);
    QNetworkRequest networkRequest(url);
    networkRequest.setTransferTimeout(requestTimeoutMs);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(networkRequest);
    // The requested URL is captured because a redirect changes the reply's own; the cache and the
    // waiters are keyed by the one asked for.
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { onReplyFinished(reply, url); });
}

void RemoteImageLoader::load(const QUrl &url, QObject *context, std::function<void(const QImage &)> done)
{
    if (const QImage *image = m_cache.object(url)) {
        done(*image);
        return;
    }
    if (!url.isValid() || m_failed.contains(url)) {
        done(QImage());
        return;
    }
    // When the URL is already being fetched, request() returns at once and this waiter shares the
    // running fetch.
    m_waiters[url].append(Waiter{QPointer<QObject>(context), context != nullptr, std::move(done)});
    request(url);
}

// Fetches under way and their waiters are untouched, so their results still enter the emptied
// cache.
void RemoteImageLoader::clear()
{
    m_cache.clear();
    m_failed.clear();
}

void RemoteImageLoader::setCacheLimit(qint64 bytes)
{
    m_cache.setMaxCost(bytes);
}

void RemoteImageLoader::onReplyFinished(QNetworkReply *reply, const QUrl &url)
{
    reply->deleteLater();
    m_loading.remove(url);
    QImage image;
    // A reply for a local file has no HTTP status, which reads as 0 and is accepted.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && (status == 0 || (status >= 200 && status < 300))) {
        image.loadFromData(reply->readAll());
    }
    if (image.isNull()) {
        m_failed.insert(url);
    } else {
        // The cost is the decoded size: 1000 by 1000 pixels at 4 bytes take 4,000,000, so 16 fit
        // the default limit. An image above the limit is not kept, but the waiters still get it
        // from `image`.
        const qint64 cost = std::max<qint64>(1, image.sizeInBytes());
        m_cache.insert(url, new QImage(image), cost);
    }
    // Taken out of the map before any callback runs, so a callback that calls load() again cannot
    // change the list being walked.
    const auto waiters = m_waiters.take(url);
    for (const Waiter &waiter : waiters) {
        if (!waiter.hasContext || waiter.context) {
            waiter.done(image);
        }
    }
    emit finished(url, !image.isNull());
}

} // namespace obrel
