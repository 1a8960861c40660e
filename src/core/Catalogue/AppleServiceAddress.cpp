/*
 * Gives the base addresses of the services and joins base, path and query into one encoded
 * address. The text is assembled by hand, so the same input gives the same bytes.
 */
#include "AppleServiceAddress.h"

#include "Platform/HttpTransport.h"

namespace obrel {

QUrl appStoreServiceBaseUrl()
{
    return serviceBaseUrl("OBREL_APPSTORE_BASE_URL", QStringLiteral("https://itunes.apple.com"));
}

QUrl appStoreWebBaseUrl()
{
    return serviceBaseUrl("OBREL_APPSTORE_WEB_BASE_URL", QStringLiteral("https://apps.apple.com"));
}

std::optional<QUrl> appleServiceAddress(const QUrl &base, const QString &path, const QueryItems &items)
{
    if (!base.isValid() || base.isRelative() || base.host().isEmpty()) {
        return std::nullopt;
    }
    // Not QUrl::resolved: it would drop the last segment of a base path.
    QByteArray text = base.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Trailing slashes go because the path brings its own: "/x/" and "/search" give "/x/search".
    while (text.endsWith('/')) {
        text.chop(1);
    }
    // Slashes and equals signs stay as they are. A percent sign is encoded, so the path must come
    // in unencoded.
    text += QUrl::toPercentEncoding(path, "/=");
    QByteArray query;
    for (const auto &[key, value] : items) {
        if (!query.isEmpty()) {
            query += '&';
        }
        query += QUrl::toPercentEncoding(key);
        query += '=';
        query += QUrl::toPercentEncoding(value);
    }
    if (!items.isEmpty()) {
        text += '?';
        text += query;
    }
    // StrictMode rejects malformed text instead of repairing it, which could change the address.
    QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QString addressText(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

} // namespace obrel
