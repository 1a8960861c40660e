#pragma once

#include "Connect/AppStoreConnectAccount.h"
#include "Connect/AppStoreConnectJWTProvider.h"
#include "Generation/AppStorePageDraft.h"
#include "PageSync/AppStorePageSnapshot.h"
#include "Model/ApplePlatform.h"
#include "Model/JsonFwd.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/HttpTransport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <utility>

namespace obrel {

using QueryItems = QList<std::pair<QString, QString>>;

// The ids of the two localizations a publish wrote.
struct PublishedLocalizationIDs {
    QString appInfoLocalizationID;
    QString versionLocalizationID;

    bool operator==(const PublishedLocalizationIDs &) const = default;
};

class AppStorePageProviding {
public:
    virtual ~AppStorePageProviding() = default;
    virtual QCoro::Task<AppStorePageSnapshot> pullPage(QUuid appID, QString ascAppID, ApplePlatform platform,
                                                       AppStoreConnectAccount account, Cancellation cancellation = {}) = 0;
};

class AppStorePagePublishing {
public:
    virtual ~AppStorePagePublishing() = default;
    virtual QCoro::Task<PublishedLocalizationIDs> publishDraft(AppStorePageDraft draft, AppStoreConnectAccount account,
                                                               Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<void> deleteLocalization(AppStorePageDraft draft, AppStoreConnectAccount account,
                                                 Cancellation cancellation = {}) = 0;
};

// The App Store Connect client of the App Store page: pulls every locale of an
// app's page, publishes one locale's draft and deletes a locale. Each request
// is sent once; only a conflicting create waits and looks again.
class LiveAppStorePageClient : public AppStorePageProviding, public AppStorePagePublishing {
public:
    explicit LiveAppStorePageClient(AppStoreConnectTokenProviding &tokens,
                                    HttpTransport &transport = HttpTransport::shared(),
                                    QUrl baseURL = defaultBaseURL(), Clock &clock = SystemClock::shared());

    // OBREL_APPSTORECONNECT_BASE_URL, else the live API.
    static QUrl defaultBaseURL();

    QCoro::Task<AppStorePageSnapshot> pullPage(QUuid appID, QString ascAppID, ApplePlatform platform,
                                               AppStoreConnectAccount account, Cancellation cancellation = {}) override;
    QCoro::Task<PublishedLocalizationIDs> publishDraft(AppStorePageDraft draft, AppStoreConnectAccount account,
                                                       Cancellation cancellation = {}) override;
    QCoro::Task<void> deleteLocalization(AppStorePageDraft draft, AppStoreConnectAccount account,
                                         Cancellation cancellation = {}) override;

    // Updates an existing app-info (appInfo) or version localization with the draft.
    QCoro::Task<QString> updateLocalization(bool appInfo, QString id, AppStorePageDraft draft,
                                            AppStoreConnectAccount account, Cancellation cancellation);
    // Creates one with `create`; on a 409 adopts the one that appears and updates it.
    QCoro::Task<QString> createLocalization(bool appInfo, Json create, AppStorePageDraft draft, QString parentID,
                                            AppStoreConnectAccount account, Cancellation cancellation);
    QCoro::Task<QString> patchVersionLocalization(QString id, Json attributes, AppStoreConnectAccount account,
                                                  Cancellation cancellation = {});
    QCoro::Task<std::optional<QString>> findAppInfoLocalizationID(QString locale, QString appInfoID,
                                                                  AppStoreConnectAccount account,
                                                                  Cancellation cancellation = {});
    QCoro::Task<std::optional<QString>> findVersionLocalizationID(QString locale, QString versionID,
                                                                  AppStoreConnectAccount account,
                                                                  Cancellation cancellation = {});

    // Request layer. `send` sends one request and returns the body of a 2xx
    // answer; other statuses become AppStoreConnectError (401 also clears the
    // cached token). `sendDelete` takes 2xx and 404 as done.
    QCoro::Task<QByteArray> send(QUrl url, QByteArray method, std::optional<QByteArray> body,
                                 AppStoreConnectAccount account, Cancellation cancellation = {});
    QCoro::Task<void> sendDelete(QString path, AppStoreConnectAccount account, Cancellation cancellation = {});

    // The base address with `path` appended after one "/", and the query items
    // in their order with every reserved character percent-encoded.
    QUrl address(const QString &path, const QueryItems &query = {}) const;

    // The "errors" of an App Store Connect error body: each item's detail,
    // else title, else code, joined with a space; none when nothing is read.
    static std::optional<QString> ascErrorMessage(const QByteArray &body);

    // GET every page of a list, following links.next, decoding each element
    // with T::decode. Only defined for the client's own wire types.
    template <class T>
    QCoro::Task<QList<T>> fetchAllPages(QString path, QueryItems query, AppStoreConnectAccount account,
                                        Cancellation cancellation);
    template <class T>
    QCoro::Task<QList<T>> fetchPage(QString path, QueryItems query, AppStoreConnectAccount account,
                                    Cancellation cancellation);

private:
    QCoro::Task<std::optional<QString>> waitForLocalizationID(bool appInfo, QString locale, QString parentID,
                                                              AppStoreConnectAccount account,
                                                              Cancellation cancellation);
    QCoro::Task<QString> sendForID(QString path, QByteArray method, Json body, AppStoreConnectAccount account,
                                   Cancellation cancellation);
    [[noreturn]] void throwForStatus(int status, const HttpResponse &response);
    bool followsToSameService(const QUrl &next) const;

    AppStoreConnectTokenProviding &m_tokens;
    HttpTransport &m_transport;
    QUrl m_baseURL;
    Clock &m_clock;
};

// The version attributes of a draft as an App Store Connect attribute map:
// description, keywords, marketingUrl, promotionalText, supportUrl, whatsNew;
// with `changedOnly`, only those whose edited text differs from the pulled
// one; whatsNew never when its edited text is empty. An empty marketingUrl or
// supportUrl is left out of the full map and is null in the changed-only one.
Json versionAttributes(const AppStorePageDraft &draft, bool changedOnly);

// Whether a conflict's text says that "what's new" cannot be edited.
bool isWhatsNewNotEditable(const std::optional<QString> &text);

// Lower-case hexadecimal SHA-256 of the metadata's compact record JSON.
QString contentHash(const AppStoreMetadata &metadata);

} // namespace obrel
