/*
 * Pulls an app's App Store page from App Store Connect as one draft per locale, publishes an
 * edited draft and deletes a locale. A page is split over two resources, app info and version, so
 * each operation deals with both halves. Requests go through send, or sendDelete for deletions,
 * which add the bearer token and turn bad statuses into AppStoreConnectError; lists and ids that
 * do not decode become malformedResponse. Publishing looks up both localizations before it writes,
 * then updates or creates each. Drafts, ids and accounts are passed to the coroutines by value,
 * since they must live across suspensions.
 */
#include "LiveAppStorePageClient.h"

#include "Connect/AppStoreConnectError.h"
#include "Connect/LiveAppStoreConnectClient.h"
#include "Connect/PageTrail.h"
#include "Model/JsonText.h"
#include "Connect/HexByteStrings.h"
#include "Generation/CanonicalText.h"
#include "Platform/Crypto.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace obrel {

namespace {

using namespace std::chrono_literals;

// Wire types: only the members the client reads. A required member that is
// missing, null or of another type fails the whole answer.

const Json &required(const Json &object, const char *key)
{
    // The result refers into object, so the argument has to outlive it.
    if (!object.is_object()) {
        throw JsonDecodeError("expected an object");
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        throw JsonDecodeError(std::string("missing key ") + key);
    }
    return *it;
}

QString requiredText(const Json &object, const char *key)
{
    const Json &value = required(object, key);
    if (!value.is_string()) {
        throw JsonDecodeError(std::string(key) + ": expected a string");
    }
    return textFromUtf8(value.get_ref<const std::string &>());
}

// An element's "attributes": an object, never another type.
const Json &requiredAttributes(const Json &object)
{
    const Json &value = required(object, "attributes");
    if (!value.is_object()) {
        throw JsonDecodeError("attributes: expected an object");
    }
    return value;
}

std::optional<QString> optionalText(const Json &object, const char *key)
{
    // Missing and null both read as none, but a value of another type still throws and so fails
    // the whole answer.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw JsonDecodeError(std::string(key) + ": expected a string");
    }
    return textFromUtf8(it->get_ref<const std::string &>());
}

// One entry of an app's appInfos list. decode fills the members by position, so the initializer
// order has to follow the declarations.
struct ASCAppInfo {
    QString id;
    std::optional<QString> appStoreState;
    std::optional<QString> state;

    static ASCAppInfo decode(const Json &json)
    {
        const Json &attributes = requiredAttributes(json);
        return {requiredText(json, "id"), optionalText(attributes, "appStoreState"), optionalText(attributes, "state")};
    }
    // state wins when both are present; appStoreState stands in only when state is missing or
    // null.
    std::optional<QString> effectiveState() const { return state ? state : appStoreState; }
};

struct ASCVersion {
    QString id;
    std::optional<QString> platform;
    std::optional<QString> versionString;
    std::optional<QString> appVersionState;
    std::optional<QString> appStoreState;

    static ASCVersion decode(const Json &json)
    {
        const Json &attributes = requiredAttributes(json);
        return {requiredText(json, "id"), optionalText(attributes, "platform"),
                optionalText(attributes, "versionString"), optionalText(attributes, "appVersionState"),
                optionalText(attributes, "appStoreState")};
    }
    // Same rule as for app infos, with appVersionState ahead of appStoreState.
    std::optional<QString> effectiveState() const { return appVersionState ? appVersionState : appStoreState; }
};

// The app info half of one locale. id and locale are required, since the one names the resource in
// later requests and the other joins it with the version half; the texts may be none.
struct ASCAppInfoLocalization {
    QString id;
    QString locale;
    std::optional<QString> name;
    std::optional<QString> subtitle;
    std::optional<QString> privacyPolicyURL;

    static ASCAppInfoLocalization decode(const Json &json)
    {
        const Json &attributes = requiredAttributes(json);
        return {requiredText(json, "id"), requiredText(attributes, "locale"), optionalText(attributes, "name"),
                optionalText(attributes, "subtitle"), optionalText(attributes, "privacyPolicyUrl")};
    }
};

// The version half of one locale. The wire spells addresses "Url" where the members say "URL"; a
// mistyped key for an optional text would not fail in decode but read as none.
struct ASCVersionLocalization {
    QString id;
    QString locale;
    std::optional<QString> description;
    std::optional<QString> keywords;
    std::optional<QString> marketingURL;
    std::optional<QString> promotionalText;
    std::optional<QString> supportURL;
    std::optional<QString> whatsNew;

    static ASCVersionLocalization decode(const Json &json)
    {
        const Json &attributes = requiredAttributes(json);
        return {requiredText(json, "id"),
                requiredText(attributes, "locale"),
                optionalText(attributes, "description"),
                optionalText(attributes, "keywords"),
                optionalText(attributes, "marketingUrl"),
                optionalText(attributes, "promotionalText"),
                optionalText(attributes, "supportUrl"),
                optionalText(attributes, "whatsNew")};
    }
};

struct ASCListPage {
    Json data;  // array
    std::optional<QString> next;
};

ASCListPage decodeListPage(const QByteArray &body)
{
    const Json json = json::parse(body);
    const Json &data = required(json, "data");
    if (!data.is_array()) {
        throw JsonDecodeError("data: expected an array");
    }
    // data is copied into the page, since the parsed document it refers to ends with this
    // function.
    ASCListPage page{data, std::nullopt};
    const auto links = json.find("links");
    // No links, null links and a missing or null next all mean that this is the last page.
    if (links != json.end() && !links->is_null()) {
        if (!links->is_object()) {
            throw JsonDecodeError("links: expected an object");
        }
        page.next = optionalText(*links, "next");
    }
    return page;
}

// Needs a static T::decode. One element that does not decode throws and drops the whole list, so
// no shortened list is returned.
template <class T>
QList<T> decodeElements(const Json &data)
{
    QList<T> elements;
    elements.reserve(qsizetype(data.size()));
    for (const Json &element : data) {
        elements.append(T::decode(element));
    }
    return elements;
}

// Used for app infos and versions alike. The match is exact, and a state that is not listed, or
// none at all, counts as not editable.
const QStringList editableVersionStates = {
    QStringLiteral("PREPARE_FOR_SUBMISSION"), QStringLiteral("READY_FOR_REVIEW"), QStringLiteral("DEVELOPER_REJECTED"),
    QStringLiteral("REJECTED"), QStringLiteral("METADATA_REJECTED"), QStringLiteral("INVALID_BINARY"),
};

bool isEditable(const std::optional<QString> &state)
{
    return state && editableVersionStates.contains(*state);
}

// The first entry in an editable state, else the first entry, else none.
template <class T>
std::optional<T> chooseEntry(const QList<T> &entries)
{
    // List order decides between several editable entries: for READY_FOR_SALE, REJECTED,
    // PREPARE_FOR_SUBMISSION the second is chosen. Without an editable one the first entry is
    // returned all the same, so a caller has to test isEditable itself, as pullPage does.
    for (const T &entry : entries) {
        if (isEditable(entry.effectiveState())) {
            return entry;
        }
    }
    if (entries.isEmpty()) {
        return std::nullopt;
    }
    return entries.first();
}

// iPhone and iPad share one word, so both ask for the same versions of an app. The return after
// the switch covers a value outside the enumerators.
QString platformWord(ApplePlatform platform)
{
    switch (platform) {
    case ApplePlatform::iPhone:
    case ApplePlatform::iPad: return QStringLiteral("IOS");
    case ApplePlatform::mac: return QStringLiteral("MAC_OS");
    case ApplePlatform::vision: return QStringLiteral("VISION_OS");
    }
    return QStringLiteral("IOS");
}

QByteArray percentEncoded(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

// Sent as the fields[...] parameters, which limit the attributes in the answer. An optional name
// dropped here reads as none in the matching decode, and dropping locale makes the decoding fail.
const QString appInfoLocalizationFields = QStringLiteral("locale,name,subtitle,privacyPolicyUrl");
const QString versionLocalizationFields =
    QStringLiteral("locale,description,keywords,marketingUrl,promotionalText,supportUrl,whatsNew");

// Builds an object for a request body. The values are copied, as initializer_list elements are
// const, and for a repeated key the last value stays.
Json object(std::initializer_list<std::pair<const char *, Json>> members)
{
    Json result = Json::object();
    for (const auto &[key, value] : members) {
        result[key] = value;
    }
    return result;
}

// UTF-8 for Json, the reverse of textFromUtf8. A null QString becomes an empty string, not a JSON
// null, so clearing a value with null has to be written out.
std::string str(const QString &text)
{
    return text.toStdString();
}

// Returns the conflict held in failure, or null for any other exception. Rethrowing is how
// standard C++ looks at the type inside an exception_ptr, which must not be null here.
const AppStoreConnectError *asConflict(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppStoreConnectError &error) {
        if (error.errorCase() == AppStoreConnectError::Case::conflict) {
            // The exception object lives as long as `failure`.
            return &error;
        }
    } catch (...) {
    }
    return nullptr;
}


// No HTTP answer, or one too large to read, is App Store Connect's malformed response.
QCoro::Task<HttpResponse> sendReadable(HttpTransport &transport, HttpRequest request, Cancellation cancellation)
{
    try {
        // transport is a reference used across the suspension, so it has to outlive the request.
        co_return co_await transport.send(std::move(request), cancellation);
    } catch (const HttpTransportError &error) {
        if (error.isUnreadableReply()) {
            throw AppStoreConnectError::malformedResponse();
        }
        // Other transport errors keep their own type for the caller.
        throw;
    }
}

} // namespace

// Keeps references to the token provider, the transport and the clock without owning them; they
// and the client itself have to outlive each running task.
LiveAppStorePageClient::LiveAppStorePageClient(AppStoreConnectTokenProviding &tokens, HttpTransport &transport,
                                               QUrl baseURL, Clock &clock)
    : m_tokens(tokens), m_transport(transport), m_baseURL(std::move(baseURL)), m_clock(clock)
{
}

QUrl LiveAppStorePageClient::defaultBaseURL()
{
    return serviceBaseUrl("OBREL_APPSTORECONNECT_BASE_URL", QStringLiteral("https://api.appstoreconnect.apple.com/"));
}

// Joins base, path and query into an encoded address. The path keeps its slashes, while names and
// values are encoded in full: fields[appInfos] with appStoreState,state becomes
// fields%5BappInfos%5D=appStoreState%2Cstate, so an & or = inside a value cannot split the query.
QUrl LiveAppStorePageClient::address(const QString &path, const QueryItems &query) const
{
    QByteArray text = m_baseURL.toEncoded();
    // The base may or may not end in a slash; removing what is there lets the path be joined with
    // exactly one.
    while (text.endsWith('/')) {
        text.chop(1);
    }
    text += '/' + QUrl::toPercentEncoding(path, "/");
    if (!query.isEmpty()) {
        QByteArrayList items;
        for (const auto &[name, value] : query) {
            items.append(percentEncoded(name) + '=' + percentEncoded(value));
        }
        text += '?' + items.join('&');
    }
    // The text is already encoded, so a malformed one gives an invalid address instead of being
    // repaired.
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

// True when scheme, host and port equal those of the base address. A missing port counts as 80 for
// http and 443 otherwise, so an https address with port 443 written out matches one without it.
bool LiveAppStorePageClient::followsToSameService(const QUrl &next) const
{
    return next.scheme().compare(m_baseURL.scheme(), Qt::CaseInsensitive) == 0
        && next.host().compare(m_baseURL.host(), Qt::CaseInsensitive) == 0
        && next.port(next.scheme() == u"http" ? 80 : 443) == m_baseURL.port(m_baseURL.scheme() == u"http" ? 80 : 443);
}

// Throws for each status it is given, so callers hand it failures only; 401 is dealt with before,
// as it also invalidates the token. The conflict case carries the service's text, which
// patchVersionLocalization needs to decide on a second try.
void LiveAppStorePageClient::throwForStatus(int status, const HttpResponse &response)
{
    switch (status) {
    case 403: throw AppStoreConnectError::forbidden();
    case 404: throw AppStoreConnectError::resourceNotFound();
    case 409: throw AppStoreConnectError::conflict(ascErrorMessage(response.body));
    // Both are taken as a request to wait, with the time read from the answer.
    case 429:
    case 503: throw AppStoreConnectError::rateLimited(LiveAppStoreConnectClient::retryAfterSeconds(response));
    default: throw AppStoreConnectError::server(status);
    }
}

// Sends one request with a token and returns the body of a 2xx answer; any other outcome throws.
// Reads and JSON writes go through here, deletions through sendDelete.
QCoro::Task<QByteArray> LiveAppStorePageClient::send(QUrl url, QByteArray method, std::optional<QByteArray> body,
                                                     AppStoreConnectAccount account, Cancellation cancellation)
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    // A read is said within the 35 s a user waits for a silent service; a
    // write keeps its long wait, since one given up may still be applied.
    request.timeout = method == "GET" ? 30s : 120s;
    const QString token = co_await m_tokens.token(account, cancellation);
    // Getting the token may have taken a while, and a call cancelled meanwhile must not go out,
    // least of all a write.
    cancellation.throwIfCancelled();
    request.headers.append({QByteArray("Authorization"), "Bearer " + token.toUtf8()});
    request.headers.append({QByteArray("Accept"), QByteArray("application/json")});
    if (body) {
        request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
        request.body = *body;
    }
    const HttpResponse response = co_await sendReadable(m_transport, std::move(request), cancellation);
    if (response.status >= 200 && response.status <= 299) {
        co_return response.body;
    }
    if (response.status == 401) {
        // The service refused this token, so it is invalidated at the provider. The request is not
        // repeated here; the caller sees authenticationFailed.
        m_tokens.invalidate();
        throw AppStoreConnectError::authenticationFailed();
    }
    throwForStatus(response.status, response);
}

// Like send, but 404 counts as success, since what should be deleted is already gone; send would
// throw resourceNotFound for it. This lets deleteLocalization be run again after it stopped
// halfway.
QCoro::Task<void> LiveAppStorePageClient::sendDelete(QString path, AppStoreConnectAccount account,
                                                     Cancellation cancellation)
{
    HttpRequest request;
    request.method = "DELETE";
    request.url = address(path);
    request.timeout = 120s;
    const QString token = co_await m_tokens.token(account, cancellation);
    cancellation.throwIfCancelled();
    request.headers.append({QByteArray("Authorization"), "Bearer " + token.toUtf8()});
    request.headers.append({QByteArray("Accept"), QByteArray("application/json")});
    const HttpResponse response = co_await sendReadable(m_transport, std::move(request), cancellation);
    if ((response.status >= 200 && response.status <= 299) || response.status == 404) {
        co_return;
    }
    if (response.status == 401) {
        m_tokens.invalidate();
        throw AppStoreConnectError::authenticationFailed();
    }
    throwForStatus(response.status, response);
}

// Collects a readable message from an error body: for each entry the detail, else the title, else
// the code. An entry with detail "A" followed by one with title "B" and code "C" gives "A B". A
// body without the expected form, or without any text, gives none, and the conflict is then
// reported without a message.
std::optional<QString> LiveAppStorePageClient::ascErrorMessage(const QByteArray &body)
{
    QStringList texts;
    try {
        const Json json = json::parse(body);
        const Json &errors = required(json, "errors");
        if (!errors.is_array()) {
            return std::nullopt;
        }
        for (const Json &item : errors) {
            if (!item.is_object()) {
                return std::nullopt;
            }
            const auto code = optionalText(item, "code");
            const auto title = optionalText(item, "title");
            const auto detail = optionalText(item, "detail");
            if (detail) {
                texts.append(*detail);
            } else if (title) {
                texts.append(*title);
            } else if (code) {
                texts.append(*code);
            }
        }
    } catch (const JsonDecodeError &) {
        return std::nullopt;
    }
    if (texts.isEmpty()) {
        return std::nullopt;
    }
    return texts.join(u' ');
}

// Reads one page and ignores its next link, so the query's limit bounds the list. pullPage uses it
// where it needs just one entry out of the list.
template <class T>
QCoro::Task<QList<T>> LiveAppStorePageClient::fetchPage(QString path, QueryItems query,
                                                        AppStoreConnectAccount account, Cancellation cancellation)
{
    const QByteArray body = co_await send(address(path, query), "GET", std::nullopt, account, cancellation);
    try {
        co_return decodeElements<T>(decodeListPage(body).data);
    } catch (const JsonDecodeError &) {
        throw AppStoreConnectError::malformedResponse();
    }
}

// Follows the next links and gathers the elements of the pages in the order they arrive. A request
// or decoding failure on a later page throws and drops what was read before.
template <class T>
QCoro::Task<QList<T>> LiveAppStorePageClient::fetchAllPages(QString path, QueryItems query,
                                                            AppStoreConnectAccount account, Cancellation cancellation)
{
    QList<T> result;
    QUrl url = address(path, query);
    if (!url.isValid()) {
        co_return result;
    }
    // The trail starts with the first address; each later one has to be accepted by follow before
    // it is requested.
    PageTrail trail(url);
    while (true) {
        const QByteArray body = co_await send(url, "GET", std::nullopt, account, cancellation);
        ASCListPage page;
        try {
            page = decodeListPage(body);
            result.append(decodeElements<T>(page.data));
        } catch (const JsonDecodeError &) {
            throw AppStoreConnectError::malformedResponse();
        }
        if (!page.next) {
            break;
        }
        const QUrl next(*page.next, QUrl::StrictMode);
        if (!next.isValid()) {
            break;
        }
        // Every page carries the bearer token: a next page elsewhere is refused.
        if (next.isRelative() || !followsToSameService(next) || !trail.follow(next)) {
            throw AppStoreConnectError::malformedResponse();
        }
        url = next;
    }
    co_return result;
}

// Picks an app info and a version, reads the localizations of each and merges the two halves by
// locale. The order matters within a half: the id of the chosen entry is needed to ask for its
// localizations. Without an app info or a version that half is skipped and its ids stay none;
// without both, the snapshot has no drafts.
QCoro::Task<AppStorePageSnapshot> LiveAppStorePageClient::pullPage(QUuid appID, QString ascAppID,
                                                                   ApplePlatform platform,
                                                                   AppStoreConnectAccount account,
                                                                   Cancellation cancellation)
{
    const QString word = platformWord(platform);

    // Query lists are built before each await (GCC 12 mishandles
    // brace-initialized temporaries that live across a suspension).
    const QueryItems appInfoQuery = {{QStringLiteral("fields[appInfos]"), QStringLiteral("appStoreState,state")},
                                     {QStringLiteral("limit"), QStringLiteral("200")}};
    const QList<ASCAppInfo> appInfos = co_await fetchPage<ASCAppInfo>(
        QStringLiteral("v1/apps/") + ascAppID + QStringLiteral("/appInfos"), appInfoQuery, account, cancellation);
    const std::optional<ASCAppInfo> appInfo = chooseEntry(appInfos);

    QList<ASCAppInfoLocalization> appInfoLocalizations;
    if (appInfo) {
        const QueryItems query = {{QStringLiteral("fields[appInfoLocalizations]"), appInfoLocalizationFields},
                                  {QStringLiteral("limit"), QStringLiteral("200")}};
        appInfoLocalizations = co_await fetchAllPages<ASCAppInfoLocalization>(
            QStringLiteral("v1/appInfos/") + appInfo->id + QStringLiteral("/appInfoLocalizations"), query, account,
            cancellation);
    }

    const QueryItems versionQuery = {
        {QStringLiteral("filter[platform]"), word},
        {QStringLiteral("fields[appStoreVersions]"), QStringLiteral("platform,versionString,appVersionState,appStoreState")},
        {QStringLiteral("limit"), QStringLiteral("200")}};
    const QList<ASCVersion> versions = co_await fetchPage<ASCVersion>(
        QStringLiteral("v1/apps/") + ascAppID + QStringLiteral("/appStoreVersions"), versionQuery, account,
        cancellation);
    const std::optional<ASCVersion> version = chooseEntry(versions);

    QList<ASCVersionLocalization> versionLocalizations;
    if (version) {
        const QueryItems query = {{QStringLiteral("fields[appStoreVersionLocalizations]"), versionLocalizationFields},
                                  {QStringLiteral("limit"), QStringLiteral("200")}};
        versionLocalizations = co_await fetchAllPages<ASCVersionLocalization>(
            QStringLiteral("v1/appStoreVersions/") + version->id + QStringLiteral("/appStoreVersionLocalizations"),
            query, account, cancellation);
    }

    // Only the version's state counts; an editable app info does not make the page editable.
    const bool editable = version && isEditable(version->effectiveState());

    // The union of the locales of both halves, each once. With de-DE and en-US in the app info and
    // en-US and fr-FR in the version, three drafts result.
    QStringList locales;
    QSet<QString> seen;
    for (const auto &localization : appInfoLocalizations) {
        if (!seen.contains(localization.locale)) {
            seen.insert(localization.locale);
            locales.append(localization.locale);
        }
    }
    for (const auto &localization : versionLocalizations) {
        if (!seen.contains(localization.locale)) {
            seen.insert(localization.locale);
            locales.append(localization.locale);
        }
    }
    // Plain QString order by code unit, independent of the user's locale.
    std::sort(locales.begin(), locales.end());

    AppStorePageSnapshot snapshot;
    snapshot.appInfoID = appInfo ? std::optional<QString>(appInfo->id) : std::nullopt;
    snapshot.versionID = version ? std::optional<QString>(version->id) : std::nullopt;
    snapshot.versionString = version ? version->versionString : std::nullopt;
    snapshot.platform = word;
    snapshot.editable = editable;

    // Read once, so that the drafts of one pull share their time.
    const QDateTime now = m_clock.now();
    for (const QString &locale : locales) {
        const auto info = std::find_if(appInfoLocalizations.cbegin(), appInfoLocalizations.cend(),
                                       [&](const auto &l) { return l.locale == locale; });
        const auto ver = std::find_if(versionLocalizations.cbegin(), versionLocalizations.cend(),
                                      [&](const auto &l) { return l.locale == locale; });
        // The iterators may be dereferenced only where these are true. A locale found in one half
        // gets empty texts and no localization id for the other.
        const bool hasInfo = info != appInfoLocalizations.cend();
        const bool hasVersion = ver != versionLocalizations.cend();
        const auto text = [](const std::optional<QString> &value) { return value.value_or(QString()); };

        AppStoreMetadata metadata;
        metadata.title = hasInfo ? text(info->name) : QString();
        metadata.subtitle = hasInfo ? text(info->subtitle) : QString();
        metadata.keywords = hasVersion ? text(ver->keywords) : QString();
        metadata.description = hasVersion ? text(ver->description) : QString();
        metadata.promotionalText = hasVersion ? text(ver->promotionalText) : QString();
        metadata.whatsNew = hasVersion ? text(ver->whatsNew) : QString();
        metadata.supportURL = hasVersion ? text(ver->supportURL) : QString();
        metadata.marketingURL = hasVersion ? text(ver->marketingURL) : QString();
        metadata.privacyPolicyURL = hasInfo ? text(info->privacyPolicyURL) : QString();

        AppStorePageDraft draft;
        // A fresh id on each pull: the same locale gets another one next time.
        draft.id = QUuid::createUuid();
        draft.appID = appID;
        draft.locale = locale;
        draft.appInfoLocalizationID = hasInfo ? std::optional<QString>(info->id) : std::nullopt;
        draft.versionLocalizationID = hasVersion ? std::optional<QString>(ver->id) : std::nullopt;
        draft.appInfoID = snapshot.appInfoID;
        draft.versionID = snapshot.versionID;
        draft.versionString = snapshot.versionString;
        draft.platform = word;
        draft.editable = editable;
        // Both copies start out the same. versionAttributes later compares them to find the edits,
        // so updating from an untouched draft yields no version attributes.
        draft.remote = metadata;
        draft.draft = metadata;
        draft.remoteHash = contentHash(metadata);
        draft.generatedPackages = {};
        draft.updatedAt = now;
        snapshot.drafts.append(std::move(draft));
    }
    co_return snapshot;
}

// Sends a JSON body and returns data.id of the answer, the id of the created or changed resource.
// An answer without one throws malformedResponse even though its status was a success.
QCoro::Task<QString> LiveAppStorePageClient::sendForID(QString path, QByteArray method, Json body,
                                                       AppStoreConnectAccount account, Cancellation cancellation)
{
    const QByteArray answer = co_await send(address(path), method, json::write(body), account, cancellation);
    try {
        // Kept as one expression: required returns a reference into the parsed temporary, which
        // lives only until the end of it.
        co_return requiredText(required(json::parse(answer), "data"), "id");
    } catch (const JsonDecodeError &) {
        throw AppStoreConnectError::malformedResponse();
    }
}

// Updates a version localization and, when the service refuses to change whatsNew, sends the other
// attributes again without it. With description and whatsNew changed, a 409 about whatsNew leads
// to a second PATCH with description alone. When there is nothing to send, at the start or after
// the removal, id is returned without a further request.
QCoro::Task<QString> LiveAppStorePageClient::patchVersionLocalization(QString id, Json attributes,
                                                                      AppStoreConnectAccount account,
                                                                      Cancellation cancellation)
{
    if (attributes.empty()) {
        co_return id;
    }
    const QString path = QStringLiteral("v1/appStoreVersionLocalizations/") + id;
    const auto body = [&id](const Json &map) {
        return object({{"data", object({{"type", "appStoreVersionLocalizations"}, {"id", str(id)}, {"attributes", map}})}});
    };
    try {
        co_return co_await sendForID(path, "PATCH", body(attributes), account, cancellation);
    } catch (const AppStoreConnectError &error) {
        // A second try needs all three: a conflict, a text about whatsNew, and whatsNew among the
        // attributes. Without the last, the second request would repeat the first.
        if (error.errorCase() != AppStoreConnectError::Case::conflict || !isWhatsNewNotEditable(error.text())
            || !attributes.contains("whatsNew")) {
            throw;
        }
    }
    // Done after the handler, because co_await is not allowed inside a catch block. A failure of
    // the second request goes to the caller.
    attributes.erase("whatsNew");
    if (attributes.empty()) {
        co_return id;
    }
    co_return co_await sendForID(path, "PATCH", body(attributes), account, cancellation);
}

// Returns the id of the app info's localization for a locale, or none. The service is asked to
// filter by locale, and the comparison below accepts an exact match only, so any other locale in
// the answer is passed over.
QCoro::Task<std::optional<QString>> LiveAppStorePageClient::findAppInfoLocalizationID(
    QString locale, QString appInfoID, AppStoreConnectAccount account, Cancellation cancellation)
{
    const QueryItems query = {{QStringLiteral("filter[locale]"), locale},
                              {QStringLiteral("fields[appInfoLocalizations]"), appInfoLocalizationFields},
                              {QStringLiteral("limit"), QStringLiteral("200")}};
    const QList<ASCAppInfoLocalization> list = co_await fetchAllPages<ASCAppInfoLocalization>(
        QStringLiteral("v1/appInfos/") + appInfoID + QStringLiteral("/appInfoLocalizations"), query, account,
        cancellation);
    for (const auto &localization : list) {
        if (localization.locale == locale) {
            co_return localization.id;
        }
    }
    co_return std::nullopt;
}

// Counterpart of findAppInfoLocalizationID with the version as parent; publishDraft runs the two
// at once.
QCoro::Task<std::optional<QString>> LiveAppStorePageClient::findVersionLocalizationID(
    QString locale, QString versionID, AppStoreConnectAccount account, Cancellation cancellation)
{
    const QueryItems query = {{QStringLiteral("filter[locale]"), locale},
                              {QStringLiteral("fields[appStoreVersionLocalizations]"), versionLocalizationFields},
                              {QStringLiteral("limit"), QStringLiteral("200")}};
    const QList<ASCVersionLocalization> list = co_await fetchAllPages<ASCVersionLocalization>(
        QStringLiteral("v1/appStoreVersions/") + versionID + QStringLiteral("/appStoreVersionLocalizations"), query,
        account, cancellation);
    for (const auto &localization : list) {
        if (localization.locale == locale) {
            co_return localization.id;
        }
    }
    co_return std::nullopt;
}

// Polls for a localization that a conflict says exists: up to four lookups with pauses of 0.5, 1
// and 1.5 seconds between them, so at most three seconds of pauses besides the requests. appInfo
// selects the half, and parentID is then the id of the app info or of the version. None means that
// it did not show up; an error from a lookup ends the wait.
QCoro::Task<std::optional<QString>> LiveAppStorePageClient::waitForLocalizationID(bool appInfo, QString locale,
                                                                                  QString parentID,
                                                                                  AppStoreConnectAccount account,
                                                                                  Cancellation cancellation)
{
    static const Duration pauses[] = {500ms, 1000ms, 1500ms};
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::optional<QString> found;
        if (appInfo) {
            found = co_await findAppInfoLocalizationID(locale, parentID, account, cancellation);
        } else {
            found = co_await findVersionLocalizationID(locale, parentID, account, cancellation);
        }
        if (found) {
            co_return found;
        }
        // No pause after the last lookup; this also keeps the index inside the three pauses.
        if (attempt < 3) {
            co_await m_clock.sleep(pauses[attempt], cancellation);
        }
    }
    co_return std::nullopt;
}

// Writes a draft to an existing localization. The version half sends only changed attributes and
// may send nothing; the app info half sends name, subtitle and privacy policy address each time,
// empty ones as empty strings.
QCoro::Task<QString> LiveAppStorePageClient::updateLocalization(bool appInfo, QString id, AppStorePageDraft draft,
                                                                AppStoreConnectAccount account,
                                                                Cancellation cancellation)
{
    if (!appInfo) {
        co_return co_await patchVersionLocalization(id, versionAttributes(draft, true), account, cancellation);
    }
    const Json update = object({{"data", object({{"type", "appInfoLocalizations"},
                                                 {"id", str(id)},
                                                 {"attributes", object({{"name", str(draft.draft.title)},
                                                                        {"subtitle", str(draft.draft.subtitle)},
                                                                        {"privacyPolicyUrl",
                                                                         str(draft.draft.privacyPolicyURL)}})}})}});
    co_return co_await sendForID(QStringLiteral("v1/appInfoLocalizations/") + id, "PATCH", update, account,
                                 cancellation);
}

// Creates a localization and falls back to updating it when the service reports a conflict. create
// is the finished body of the POST; draft and parentID serve only the fallback, which has to find
// the existing id and sends a body of its own.
QCoro::Task<QString> LiveAppStorePageClient::createLocalization(bool appInfo, Json create, AppStorePageDraft draft,
                                                                QString parentID, AppStoreConnectAccount account,
                                                                Cancellation cancellation)
{
    const QString path =
        appInfo ? QStringLiteral("v1/appInfoLocalizations") : QStringLiteral("v1/appStoreVersionLocalizations");
    std::exception_ptr failure;
    try {
        const QString created = co_await sendForID(path, "POST", create, account, cancellation);
        co_return created;
    } catch (...) {
        // Kept for later, because the wait below uses co_await, which a catch block does not
        // allow.
        failure = std::current_exception();
    }
    // A 409 means the locale already exists (or is being made): wait for it to
    // show up and update it instead.
    const AppStoreConnectError *conflict = asConflict(failure);
    if (!conflict) {
        std::rethrow_exception(failure);
    }
    // Copied so that the service's own message can be reported if the wait finds nothing.
    const std::optional<QString> conflictText = conflict->text();
    const auto found = co_await waitForLocalizationID(appInfo, draft.locale, parentID, account, cancellation);
    if (!found) {
        throw AppStoreConnectError::conflict(conflictText);
    }
    co_return co_await updateLocalization(appInfo, *found, draft, account, cancellation);
}

// Looks up both localizations, then writes the app info half and after it the version half. The
// localization ids stored in the draft are not used; the lookups decide afresh between update and
// create. If the second write fails, the first stays in place, and publishing again goes through
// the same lookups.
QCoro::Task<PublishedLocalizationIDs> LiveAppStorePageClient::publishDraft(AppStorePageDraft draft,
                                                                           AppStoreConnectAccount account,
                                                                           Cancellation cancellation)
{
    // These checks also guard the two dereferences that follow.
    if (!draft.editable || !draft.appInfoID || !draft.versionID) {
        throw AppStoreConnectError::invalidPriceSchedule(
            QStringLiteral("Select an editable App Store version before publishing metadata."));
    }
    const QString appInfoID = *draft.appInfoID;
    const QString versionID = *draft.versionID;

    // Both lookups run at once; the version lookup can be stopped on its own.
    const Cancellation versionLookupCancellation = cancellation.child();
    // QCoro tasks start when they are called, so neither lookup waits for the first co_await to
    // begin.
    auto appInfoLookup = findAppInfoLocalizationID(draft.locale, appInfoID, account, cancellation);
    auto versionLookup = findVersionLocalizationID(draft.locale, versionID, account, versionLookupCancellation);

    std::optional<QString> appInfoLocalizationID;
    std::exception_ptr appInfoFailure;
    try {
        appInfoLocalizationID = co_await std::move(appInfoLookup);
    } catch (...) {
        // Held back, as co_await is not allowed in a handler and the version lookup still has to
        // be ended.
        appInfoFailure = std::current_exception();
    }
    if (appInfoFailure) {
        // Cancelled and then awaited, so that the lookup has finished before this coroutine gives
        // up. Its own outcome is dropped; the app info failure is the one reported.
        versionLookupCancellation.cancel();
        try {
            co_await std::move(versionLookup);
        } catch (...) {
        }
        std::rethrow_exception(appInfoFailure);
    }
    // A failure here is thrown before the first write, so a failed lookup changes nothing on the
    // service.
    const std::optional<QString> versionLocalizationID = co_await std::move(versionLookup);

    QString publishedAppInfoID;
    if (appInfoLocalizationID) {
        publishedAppInfoID = co_await updateLocalization(true, *appInfoLocalizationID, draft, account, cancellation);
    } else {
        // A new localization names its locale and, under relationships, the app info it belongs
        // to; updateLocalization sends neither.
        const Json create = object(
            {{"data", object({{"type", "appInfoLocalizations"},
                              {"attributes", object({{"locale", str(draft.locale)},
                                                     {"name", str(draft.draft.title)},
                                                     {"subtitle", str(draft.draft.subtitle)},
                                                     {"privacyPolicyUrl", str(draft.draft.privacyPolicyURL)}})},
                              {"relationships",
                               object({{"appInfo", object({{"data", object({{"type", "appInfos"}, {"id", str(appInfoID)}})}})}})}})}});
        publishedAppInfoID = co_await createLocalization(true, create, draft, appInfoID, account, cancellation);
    }

    QString publishedVersionID;
    if (versionLocalizationID) {
        publishedVersionID = co_await updateLocalization(false, *versionLocalizationID, draft, account, cancellation);
    } else {
        // With false the attributes go in whether or not they were edited, since a new
        // localization has no earlier texts to keep. locale is added only here, as an update does
        // not send it.
        Json attributes = versionAttributes(draft, false);
        attributes["locale"] = str(draft.locale);
        const Json create = object(
            {{"data",
              object({{"type", "appStoreVersionLocalizations"},
                      {"attributes", attributes},
                      {"relationships",
                       object({{"appStoreVersion",
                                object({{"data", object({{"type", "appStoreVersions"}, {"id", str(versionID)}})}})}})}})}});
        publishedVersionID = co_await createLocalization(false, create, draft, versionID, account, cancellation);
    }
    co_return PublishedLocalizationIDs{publishedAppInfoID, publishedVersionID};
}

// Deletes by the ids the draft carries, without a lookup, and skips a half that has none. The
// version half goes first; if its deletion throws, the app info half is not tried.
QCoro::Task<void> LiveAppStorePageClient::deleteLocalization(AppStorePageDraft draft, AppStoreConnectAccount account,
                                                             Cancellation cancellation)
{
    if (draft.versionLocalizationID) {
        co_await sendDelete(QStringLiteral("v1/appStoreVersionLocalizations/") + *draft.versionLocalizationID, account,
                            cancellation);
    }
    if (draft.appInfoLocalizationID) {
        co_await sendDelete(QStringLiteral("v1/appInfoLocalizations/") + *draft.appInfoLocalizationID, account,
                            cancellation);
    }
}

// Builds the version half's attributes from a draft. With changedOnly, only texts that differ from
// the pulled ones go in: a changed description and a cleared support address give description with
// its new text and supportUrl with null. Without it the comparison is skipped and empty addresses
// are left out.
Json versionAttributes(const AppStorePageDraft &draft, bool changedOnly)
{
    // Pairs each wire name with the edited and the pulled text. The pointers refer to the caller's
    // draft and are used within this call only.
    const std::pair<const char *, std::pair<const QString *, const QString *>> entries[] = {
        {"description", {&draft.draft.description, &draft.remote.description}},
        {"keywords", {&draft.draft.keywords, &draft.remote.keywords}},
        {"marketingUrl", {&draft.draft.marketingURL, &draft.remote.marketingURL}},
        {"promotionalText", {&draft.draft.promotionalText, &draft.remote.promotionalText}},
        {"supportUrl", {&draft.draft.supportURL, &draft.remote.supportURL}},
        {"whatsNew", {&draft.draft.whatsNew, &draft.remote.whatsNew}},
    };
    Json map = Json::object();
    for (const auto &[name, texts] : entries) {
        const QString &edited = *texts.first;
        const QString &pulled = *texts.second;
        // Canonically equivalent texts are unchanged.
        if (changedOnly && sameText(edited, pulled)) {
            continue;
        }
        // An empty whatsNew is not sent in either mode, so clearing it in a draft leaves the
        // service's text as it is.
        if (std::string_view(name) == "whatsNew" && edited.isEmpty()) {
            continue;
        }
        // App Store Connect takes only a URI or null for an address: a new
        // localization leaves an empty one out, an update clears it with null.
        const bool isAddress = std::string_view(name) == "marketingUrl" || std::string_view(name) == "supportUrl";
        if (isAddress && edited.isEmpty()) {
            if (changedOnly) {
                map[name] = nullptr;
            }
            continue;
        }
        // The remaining texts are sent even when empty, which is how an update clears a
        // description or the keywords.
        map[name] = str(edited);
    }
    return map;
}

// Recognizes the refusal by its wording, as the conflict case alone does not say which attribute
// was meant. Both parts must occur, in any letter case: "whatsNew cannot be edited" matches,
// "whatsNew is too long" does not, and no text gives false.
bool isWhatsNewNotEditable(const std::optional<QString> &text)
{
    if (!text) {
        return false;
    }
    const QString lower = text->toLower();
    return lower.contains(u"whatsnew") && lower.contains(u"cannot be edited");
}

// Writes the nine texts as JSON and hashes the bytes with SHA-256; pullPage keeps the result as
// remoteHash. The hash therefore depends on the JSON form as well as on the texts: a renamed key
// in the metadata's toJson would change it for the same page.
QString contentHash(const AppStoreMetadata &metadata)
{
    // Equal metadata (canonically equivalent texts) gives one hash.
    const AppStoreMetadata canonical{
        canonicalText(metadata.title),           canonicalText(metadata.subtitle),
        canonicalText(metadata.keywords),        canonicalText(metadata.description),
        canonicalText(metadata.promotionalText), canonicalText(metadata.whatsNew),
        canonicalText(metadata.supportURL),      canonicalText(metadata.marketingURL),
        canonicalText(metadata.privacyPolicyURL),
    };
    QByteArray bytes;
    try {
        bytes = json::write(canonical.toJson());
    } catch (...) {
        bytes.clear();
    }
    return hexByteStrings(Crypto::sha256(bytes)).join(QString());
}

} // namespace obrel
