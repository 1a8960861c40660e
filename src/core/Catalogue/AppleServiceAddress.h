#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace obrel {

using QueryItems = QList<std::pair<QString, QString>>;

// Live hosts of the public App Store services; each can be overridden by its
// environment variable so the client can run against a local server.
QUrl appStoreServiceBaseUrl();  // search, lookup, chart feed
QUrl appStoreWebBaseUrl();      // web search page, app pages

// `base` + `path` + "?" + the items in the given order, every character but
// the unreserved ones percent-encoded ("+" as %2B, space as %20). The text is
// the response cache's key, so it must come out the same every time. No
// value when it does not form a valid absolute address.
std::optional<QUrl> appleServiceAddress(const QUrl &base, const QString &path, const QueryItems &items = {});

// The address as absolute text, exactly as sent (the cache key).
QString addressText(const QUrl &url);

} // namespace obrel
