#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace obrel {

// Loads remote images (app icons, artwork) once per process and keeps them in
// a memory cache; a second request for the same address is answered from the
// cache or joins the download already running. A failed address is not
// retried until the process asks again after `forget`.
class RemoteImageLoader : public QObject {
    Q_OBJECT
public:
    static RemoteImageLoader &shared();

    explicit RemoteImageLoader(QObject *parent = nullptr);
    ~RemoteImageLoader() override;

    // A cached image, or a null image when the address is not (yet) loaded.
    QImage cachedImage(const QUrl &url) const;
    bool hasFailed(const QUrl &url) const;
    bool isLoading(const QUrl &url) const;

    // Starts loading unless the image is cached, failed or already loading;
    // `finished` reports the end.
    void request(const QUrl &url);
    // Calls `done` with the image (null on failure) once it is known: at once
    // when cached or failed, otherwise when the download ends, unless
    // `context` is gone by then.
    void load(const QUrl &url, QObject *context, std::function<void(const QImage &)> done);

    // Drops every cached image and failure (tests, memory pressure).
    void clear();
    // The cache's limit in bytes of decoded images.
    void setCacheLimit(qint64 bytes);

signals:
    void finished(const QUrl &url, bool succeeded);

private:
    void onReplyFinished(QNetworkReply *reply, const QUrl &url);

    QNetworkAccessManager *m_network = nullptr;
    QCache<QUrl, QImage> m_cache;
    QSet<QUrl> m_failed;
    QSet<QUrl> m_loading;
    struct Waiter {
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void(const QImage &)> done;
    };
    QHash<QUrl, QList<Waiter>> m_waiters;
};

} // namespace obrel
