/*
 * Answers requests in memory the way App Store Connect and the OpenAI responses endpoint do, so
 * client code can run against realistic replies. The asc helpers shape JSON:API documents from the
 * recorded request: a resource gets its links, is cut down to the requested fields, and is then
 * wrapped as a list or a single entity. StoreConnectPage::answer routes a request by method and
 * path, and its writes change the localization lists that later list requests read. Refusals go
 * through refuse(), which also logs their codes. The OpenAI replies share one envelope and differ
 * in message content and status.
 */
#include "ServiceReplies.h"

#include "Model/JsonText.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace obrel::test {

using namespace Qt::StringLiterals;

namespace asc {

// What remains is the scheme and authority, so the links in a reply lead back to whichever host
// and port the request was sent to.
QString origin(const RecordedRequest &request)
{
    return request.url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

// Returns the first value under `key`, or a null string if there is none. Callers test with
// isEmpty(), so a parameter sent without a value counts as absent.
QString query(const RecordedRequest &request, const QString &key)
{
    // Names are compared decoded, so fields[appInfos] is found whether or not its brackets were
    // percent-encoded.
    for (const auto &[name, value] : QUrlQuery(request.url).queryItems(QUrl::FullyDecoded)) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

// `relationships` maps each relation name to its linkage. A null linkage yields links only,
// anything else also becomes the relation's `data`. For type appInfos, id info-1 and {"app":
// null}, the links end in /v1/appInfos/info-1/relationships/app and /v1/appInfos/info-1/app.
Json resource(const RecordedRequest &request, const char *type, const QString &id, Json attributes,
              const Json &relationships)
{
    const std::string self = (origin(request) + u"/v1/"_s + QLatin1String(type) + u'/' + id).toStdString();
    Json resource{{"type", type}, {"id", id.toStdString()}, {"attributes", std::move(attributes)}};
    // Null and an empty object both count as empty here, so such a resource has no `relationships`
    // member at all.
    if (!relationships.empty()) {
        Json linked = Json::object();
        for (auto it = relationships.begin(); it != relationships.end(); ++it) {
            Json relationship{{"links", {{"self", self + "/relationships/" + it.key()}, {"related", self + '/' + it.key()}}}};
            if (!it.value().is_null()) {
                relationship["data"] = it.value();
            }
            linked[it.key()] = relationship;
        }
        resource["relationships"] = linked;
    }
    resource["links"] = {{"self", self}};
    // Filtering comes last, once the relationships are in place, because the same field list
    // selects them too. The `links` of the resource itself are left alone.
    return sparse(request, std::move(resource));
}

// Applies the JSON:API sparse fieldset for the resource's own type. One list covers attributes and
// relationships: fields[appInfos]=state,app keeps the attribute `state` and the relationship
// `app`. Without the parameter the resource comes back whole. `type` must already be set as a
// string.
Json sparse(const RecordedRequest &request, Json resource)
{
    const QString fields = query(request, u"fields["_s + QString::fromStdString(resource["type"].get<std::string>()) + u']');
    if (fields.isEmpty()) {
        return resource;
    }
    const QStringList wanted = fields.split(u',');
    for (const char *part : {"attributes", "relationships"}) {
        if (!resource.contains(part)) {
            continue;
        }
        // The kept members are copied into a new object, since erasing from the one being iterated
        // would invalidate the iterator.
        Json kept = Json::object();
        for (auto it = resource[part].begin(); it != resource[part].end(); ++it) {
            if (wanted.contains(QString::fromStdString(it.key()))) {
                kept[it.key()] = it.value();
            }
        }
        // When nothing is left, `relationships` disappears, while `attributes` stays as an empty
        // object.
        if (kept.empty() && std::string_view(part) == "relationships") {
            resource.erase(part);
        } else {
            resource[part] = kept;
        }
    }
    return resource;
}

// Wraps `data` without paging it: all the items given are returned, whatever limit was asked for.
// `total` is the caller's count, and a `next` link appears only when the caller supplies one.
QByteArray list(const RecordedRequest &request, const Json &data, int total, const Json &included,
                const std::optional<QString> &next)
{
    Json body{{"data", data}, {"links", {{"self", request.url.toString(QUrl::FullyEncoded).toStdString()}}}};
    if (!included.is_null()) {
        body["included"] = included;
    }
    if (next) {
        body["links"]["next"] = next->toStdString();
    }
    // The limit is only echoed, with 50 when none was sent. Two items asked for with limit=200
    // report total 2 and limit 200.
    const QString limit = query(request, u"limit"_s);
    body["meta"] = {{"paging", {{"total", total}, {"limit", limit.isEmpty() ? 50 : limit.toInt()}}}};
    return json::dump(body);
}

// The counterpart of list() for one entity: same `data` and self link, but no `meta`.
QByteArray single(const RecordedRequest &request, const Json &data, const Json &included)
{
    Json body{{"data", data}, {"links", {{"self", request.url.toString(QUrl::FullyEncoded).toStdString()}}}};
    if (!included.is_null()) {
        body["included"] = included;
    }
    return json::dump(body);
}

// Builds an error document with a single entry. The status appears twice: as a string inside the
// entry and as the HTTP status of the reply.
StubResponse error(int status, const char *code, const QString &title, const QString &detail, const QString &pointer)
{
    // The id is hashed from code and detail instead of drawn at random, so the same refusal has
    // the same id on each run.
    const QByteArray digest = QCryptographicHash::hash(QByteArray(code) + detail.toUtf8(), QCryptographicHash::Md5).toHex();
    // The 32 hex digits are cut at 8, 12, 16 and 20 to give the 8-4-4-4-12 grouping of a UUID.
    Json item{{"id", (digest.left(8) + '-' + digest.mid(8, 4) + '-' + digest.mid(12, 4) + '-' + digest.mid(16, 4) + '-'
                      + digest.mid(20, 12)).toStdString()},
              {"status", std::to_string(status)},
              {"code", code},
              {"title", title.toStdString()},
              {"detail", detail.toStdString()}};
    // Only errors that can be tied to a place in the request body carry a source pointer.
    if (!pointer.isEmpty()) {
        item["source"] = {{"pointer", pointer.toStdString()}};
    }
    return StubResponse::json(json::dump(Json{{"errors", Json::array({item})}}), status);
}

// Null passes because it is how a client clears an attribute. An empty string does not: it is no
// valid URL, so it cannot be used for clearing.
bool isAbsoluteURI(const Json &value)
{
    if (value.is_null()) {
        return true;
    }
    if (!value.is_string()) {
        return false;
    }
    // Strict mode rejects malformed text where the tolerant default would repair it. Something
    // like help/page parses but has no scheme, so it fails on the next line.
    const QUrl url(QString::fromStdString(value.get<std::string>()), QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.isRelative();
}

} // namespace asc

namespace {

// The two app infos and two versions have fixed ids. Routing compares against these, so a listed
// id can be used in the next request.
constexpr const char *liveInfoID = "info-live";
constexpr const char *editableInfoID = "info-1";
constexpr const char *liveVersionID = "ver-live";
constexpr const char *editableVersionID = "ver-1";
// Put before a stored id when it is listed under the live owner: new-1 is shown as live-new-1. A
// write to an id that starts like this is refused, so stored ids must not begin with it.
constexpr const char *liveLocalizationPrefix = "live-";

// The type of a JSON value as App Store Connect names it in its refusals.
QString typeName(const Json &value)
{
    if (value.is_string()) {
        return u"STRING"_s;
    }
    if (value.is_boolean()) {
        return u"BOOLEAN"_s;
    }
    if (value.is_number()) {
        return u"NUMBER"_s;
    }
    return value.is_object() ? u"OBJECT"_s : value.is_array() ? u"ARRAY"_s : u"NULL"_s;
}

} // namespace

// Logs the code before building the reply, so `refusals` holds the codes in the order they were
// given. A reply made with asc::error directly would be missing from that log.
StubResponse StoreConnectPage::refuse(int status, const char *code, const QString &title, const QString &detail,
                                      const QString &pointer)
{
    refusals.append(QString::fromLatin1(code));
    return asc::error(status, code, title, detail, pointer);
}

// Returns the first refusal, or nullopt when the attributes are acceptable. It changes no
// localization, so callers run it before writing and a refused request leaves the stored texts as
// they were.
std::optional<StubResponse> StoreConnectPage::checkAttributes(const Json &attributes, const QStringList &allowed,
                                                              const QStringList &urls)
{
    if (!attributes.is_object()) {
        return refuse(409, "ENTITY_ERROR.ATTRIBUTE.TYPE", u"An attribute value has an invalid type."_s,
                      u"The attributes of the entity must be an object."_s, u"/data/attributes"_s);
    }
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        const QString pointer = u"/data/attributes/"_s + name;
        if (!allowed.contains(name)) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.UNKNOWN", u"An attribute in the provided entity is unknown."_s,
                          u"'%1' is not a valid attribute of this entity."_s.arg(name), pointer);
        }
        // Null is let through for each allowed attribute, as the way to unset it.
        if (!it.value().is_null() && !it.value().is_string()) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.TYPE", u"An attribute value has an invalid type."_s,
                          u"'%1' is not a valid value for the attribute '%2': expected STRING."_s.arg(typeName(it.value()), name),
                          pointer);
        }
        // Apple's length limits, in characters.
        static const QHash<QString, int> limits{{u"name"_s, 30},          {u"subtitle"_s, 30},
                                                {u"keywords"_s, 100},     {u"promotionalText"_s, 170},
                                                {u"description"_s, 4000}, {u"whatsNew"_s, 4000}};
        // The limit itself is still accepted: a name of size 30 passes and one of size 31 is
        // refused. Names without an entry in the table have no limit.
        if (it.value().is_string() && limits.contains(name)
            && QString::fromStdString(it.value().get<std::string>()).size() > limits.value(name)) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID.TOO_LONG", u"An attribute value is too long."_s,
                          u"The value of '%1' can not be longer than %2 characters."_s.arg(name).arg(limits.value(name)),
                          pointer);
        }
        // The type check above leaves only null or a string, and null passes isAbsoluteURI, so
        // reading the value as a string for the message cannot throw.
        if (urls.contains(name) && !asc::isAbsoluteURI(it.value())) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.TYPE", u"An attribute value has an invalid type."_s,
                          u"'%1' is not a valid value for the attribute '%2': expected URI."_s.arg(
                              QString::fromStdString(it.value().get<std::string>()), name),
                          pointer);
        }
    }
    return std::nullopt;
}

// Tries the routes in turn: app infos, versions, localizations under an owner, then writes to
// localizations. Returns nullopt when the path belongs to none of them, leaving the request to the
// caller.
std::optional<StubResponse> StoreConnectPage::answer(const RecordedRequest &request)
{
    const QString path = request.path();
    const QByteArray method = request.method;
    const auto appInfo = [&](const char *id, const char *state, const char *storeState) {
        return asc::resource(request, "appInfos", QString::fromLatin1(id),
                             {{"appStoreState", storeState},
                              {"state", state},
                              {"appStoreAgeRating", "FOUR_PLUS"},
                              {"brazilAgeRating", "L"},
                              {"brazilAgeRatingV2", "SELF_RATED_L"},
                              {"kidsAgeBand", nullptr}},
                             {{"app", nullptr}, {"ageRatingDeclaration", nullptr}, {"appInfoLocalizations", nullptr},
                              {"primaryCategory", nullptr}, {"secondaryCategory", nullptr}});
    };
    if (method == "GET" && path == u"/v1/apps/"_s + appID + u"/appInfos"_s) {
        // Live: the app info on sale first, then the one a new version edits.
        Json infos = Json::array({appInfo(liveInfoID, "READY_FOR_DISTRIBUTION", "READY_FOR_SALE")});
        // `onlyLive` outweighs `editable`, here and in the version list below.
        if (editable && !onlyLive) {
            infos.push_back(appInfo(editableInfoID, "PREPARE_FOR_SUBMISSION", "PREPARE_FOR_SUBMISSION"));
        }
        return StubResponse::json(asc::list(request, infos, int(infos.size())));
    }
    if (method == "GET" && path == u"/v1/apps/"_s + appID + u"/appStoreVersions"_s) {
        const auto version = [&](const char *id, const char *number, const char *state, const char *storeState) {
            return asc::resource(request, "appStoreVersions", QString::fromLatin1(id),
                                 {{"platform", "IOS"},
                                  {"versionString", number},
                                  {"appStoreState", storeState},
                                  {"appVersionState", state},
                                  {"copyright", "2025 Obrel Demo Ltd"},
                                  {"reviewType", "APP_STORE"},
                                  {"releaseType", "AFTER_APPROVAL"},
                                  {"earliestReleaseDate", nullptr},
                                  {"downloadable", true},
                                  {"createdDate", "2025-02-03T10:15:00-08:00"}},
                                 {{"app", nullptr}, {"appStoreVersionLocalizations", nullptr}, {"build", nullptr}});
        };
        Json versions = Json::array();
        // Both versions are iOS ones. With no filter, or one such as IOS,MAC_OS that includes IOS,
        // they are listed; with MAC_OS alone the answer is an empty list, not an error.
        const QString platform = asc::query(request, u"filter[platform]"_s);
        if (platform.isEmpty() || platform.split(u',').contains(u"IOS"_s)) {
            if (onlyLive) {
                versions.push_back(version(liveVersionID, "2.3", "READY_FOR_DISTRIBUTION", "READY_FOR_SALE"));
            } else if (editable) {
                // The editable version comes before the live one, the reverse of the app info
                // order above, so a client has to pick by state and not by position.
                versions.push_back(version(editableVersionID, "2.4", "PREPARE_FOR_SUBMISSION", "PREPARE_FOR_SUBMISSION"));
                versions.push_back(version(liveVersionID, "2.3", "READY_FOR_DISTRIBUTION", "READY_FOR_SALE"));
            } else {
                // With neither flag set, the id that is otherwise editable is listed as the one on
                // sale, and it is the only version.
                versions.push_back(version(editableVersionID, "2.4", "READY_FOR_DISTRIBUTION", "READY_FOR_SALE"));
            }
        }
        return StubResponse::json(asc::list(request, versions, int(versions.size())));
    }
    // The pattern also accepts an owner paired with the other kind of localization; that mismatch
    // is turned away below.
    static const QRegularExpression localizationList(
        u"^/v1/(appInfos|appStoreVersions)/([^/]+)/(appInfoLocalizations|appStoreVersionLocalizations)$"_s);
    if (const auto match = localizationList.match(path); method == "GET" && match.hasMatch()) {
        const bool info = match.captured(1) == u"appInfos";
        const QString owner = match.captured(2);
        const bool live = owner == QLatin1String(info ? liveInfoID : liveVersionID);
        const bool known = live || owner == QLatin1String(info ? editableInfoID : editableVersionID);
        // The last segment has to fit the owner type.
        // /v1/appInfos/info-1/appStoreVersionLocalizations is a 404 although info-1 exists, and so
        // is ver-1 under appInfos.
        if (!known || info != (match.captured(3) == u"appInfoLocalizations")) {
            return refuse(404, "NOT_FOUND", u"The specified resource does not exist"_s,
                          u"There is no resource of type '%1' with id '%2'"_s.arg(match.captured(1), owner));
        }
        // The filter may name several locales separated by commas; without it all of them are
        // listed.
        const QString filter = asc::query(request, u"filter[locale]"_s);
        Json items = Json::array();
        // One stored list serves both the live and the editable owner, so an edited text shows up
        // under both and only the ids differ.
        for (const auto &localization : info ? appInfoLocalizations : versionLocalizations) {
            const QString locale = QString::fromStdString(localization.attributes.value("locale", std::string()));
            if (!filter.isEmpty() && !filter.split(u',').contains(locale)) {
                continue;
            }
            // The live side lists its own copies, under ids of their own.
            const QString id = live ? QLatin1String(liveLocalizationPrefix) + localization.id : localization.id;
            items.push_back(asc::resource(request, info ? "appInfoLocalizations" : "appStoreVersionLocalizations", id,
                                          localization.attributes,
                                          info ? Json{{"appInfo", nullptr}}
                                               : Json{{"appStoreVersion", nullptr}, {"appScreenshotSets", nullptr},
                                                      {"appPreviewSets", nullptr}}));
        }
        // The total counts what is left after the locale filter.
        return StubResponse::json(asc::list(request, items, int(items.size())));
    }
    // At most one pass handles the request: once the path matches a type, each branch returns. The
    // comparison with a trailing slash keeps out longer names that merely begin the same way.
    for (const bool info : {true, false}) {
        const QString type = info ? u"appInfoLocalizations"_s : u"appStoreVersionLocalizations"_s;
        const QString prefix = u"/v1/"_s + type;
        if (path != prefix && !path.startsWith(prefix + u'/')) {
            continue;
        }
        // A reference, so that erasing, patching and appending below change the page's own list.
        QList<Localization> &localizations = info ? appInfoLocalizations : versionLocalizations;
        // On the bare collection path this starts past the end and gives an empty string, so an
        // empty id means the collection. /v1/appInfoLocalizations/new-1 gives new-1.
        const QString id = path.mid(prefix.size() + 1);
        const auto found = std::find_if(localizations.begin(), localizations.end(),
                                        [&](const Localization &l) { return l.id == id; });
        // Has to come before the lookup. The stored ids lack the prefix, so a live id would
        // otherwise get a 404 instead of the 409 for a resource that exists but is locked.
        if (!id.isEmpty() && id.startsWith(QLatin1String(liveLocalizationPrefix))) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID.INVALID_STATE", u"The request entity is not valid."_s,
                          u"The localization of a live app can not be changed in its current state."_s);
        }
        // Past this point a non-empty id means `found` points at a stored localization, which
        // DELETE and PATCH rely on.
        if (!id.isEmpty() && found == localizations.end()) {
            return refuse(404, "NOT_FOUND", u"The specified resource does not exist"_s,
                          u"There is no resource of type '%1' with id '%2'"_s.arg(type, id));
        }
        // Handled before the body is parsed, since a DELETE comes without one and would fail as
        // invalid JSON.
        if (method == "DELETE" && !id.isEmpty()) {
            localizations.erase(found);
            StubResponse deleted;
            deleted.status = 204;
            return deleted;
        }
        Json body;
        // An empty body fails to parse as well and gets the 400. JSON that parses but has the
        // wrong shape gets a 409 below.
        try {
            body = Json::parse(request.body.toStdString());
        } catch (...) {
            return refuse(400, "PARAMETER_ERROR.INVALID", u"The request entity is not valid JSON."_s,
                          u"The request body could not be parsed."_s);
        }
        // Ensures `data` is an object, because the value() lookups that follow throw on anything
        // else.
        if (!body.is_object() || !body.contains("data") || !body["data"].is_object()) {
            return refuse(409, "ENTITY_ERROR", u"The provided entity is missing a required field."_s,
                          u"You must provide a value for the field 'data' with this request"_s, u"/data"_s);
        }
        const Json &data = body["data"];
        if (data.value("type", std::string()) != type.toStdString()) {
            return refuse(409, "ENTITY_ERROR.TYPE.INVALID", u"The provided entity has an invalid type."_s,
                          u"The type of the entity must be '%1'."_s.arg(type), u"/data/type"_s);
        }
        // Only the version localization has attributes checked as URIs; the privacy URLs of the
        // app info are held to the string check alone.
        const QStringList urls = info ? QStringList{} : QStringList{u"marketingUrl"_s, u"supportUrl"_s};
        QStringList allowed = info ? QStringList{u"name"_s, u"subtitle"_s, u"privacyPolicyUrl"_s,
                                                 u"privacyChoicesUrl"_s, u"privacyPolicyText"_s}
                                   : QStringList{u"description"_s, u"keywords"_s, u"marketingUrl"_s,
                                                 u"promotionalText"_s, u"supportUrl"_s, u"whatsNew"_s};
        // Absent attributes become an empty object, which passes the checks. A PATCH without them
        // therefore changes nothing and still returns the localization.
        const Json attributes = data.value("attributes", Json::object());
        if (method == "PATCH" && !id.isEmpty()) {
            // JSON:API repeats the id in the body, and it has to agree with the one in the path.
            if (data.value("id", std::string()) != id.toStdString()) {
                return refuse(409, "ENTITY_ERROR.ID.INVALID", u"The provided entity id is invalid."_s,
                              u"The id in the request body must match the id of the resource."_s, u"/data/id"_s);
            }
            // `allowed` does not contain `locale` at this point, so a PATCH cannot move a
            // localization to another locale.
            if (auto refused = checkAttributes(attributes, allowed, urls)) {
                return refused;
            }
            // Merges key by key: attributes that were not sent keep their value, and a null sent
            // by the client is stored as null.
            for (auto it = attributes.begin(); it != attributes.end(); ++it) {
                found->attributes[it.key()] = it.value();
            }
            return StubResponse::json(asc::single(request, asc::resource(request, info ? "appInfoLocalizations"
                                                                                        : "appStoreVersionLocalizations",
                                                                         id, found->attributes)));
        }
        if (method == "POST" && id.isEmpty()) {
            // The locale is accepted only on creation. Adding it to `allowed` also makes the loop
            // that fills `stored` save it with the texts.
            allowed.append(u"locale"_s);
            if (auto refused = checkAttributes(attributes, allowed, urls)) {
                return refused;
            }
            // checkAttributes has already refused other types, so this catches a locale that is
            // missing, null or empty.
            const Json locale = attributes.value("locale", Json());
            if (!locale.is_string() || locale.get<std::string>().empty()) {
                return refuse(409, "ENTITY_ERROR.ATTRIBUTE.REQUIRED", u"The provided entity is missing a required attribute"_s,
                              u"You must provide a value for the attribute 'locale' with this request"_s,
                              u"/data/attributes/locale"_s);
            }
            // The localization hangs off the editable app info or version.
            const char *relation = info ? "appInfo" : "appStoreVersion";
            const char *relatedType = info ? "appInfos" : "appStoreVersions";
            // Each missing level falls back to an empty object and the last one to null, so a body
            // without `relationships` ends in the refusal below instead of an exception.
            const Json linkage = data.value("relationships", Json::object()).value(relation, Json::object()).value("data", Json());
            const QString pointer = u"/data/relationships/"_s + QLatin1String(relation);
            if (!linkage.is_object() || linkage.value("type", std::string()) != relatedType || !linkage.contains("id")) {
                return refuse(409, "ENTITY_ERROR.RELATIONSHIP.REQUIRED", u"The provided entity is missing a required relationship"_s,
                              u"You must provide a value for the relationship '%1' with this request"_s.arg(
                                  QLatin1String(relation)),
                              pointer);
            }
            // An id that is not a string becomes empty, which matches no owner and is refused as
            // invalid.
            const std::string related = linkage["id"].is_string() ? linkage["id"].get<std::string>() : std::string();
            // New localizations attach only to info-1 or ver-1, and only while the page is
            // editable. Naming the live owner is refused even though it exists.
            if (related != (info ? editableInfoID : editableVersionID) || !editable) {
                return refuse(409, "ENTITY_ERROR.RELATIONSHIP.INVALID", u"The provided entity includes a relationship with an invalid value"_s,
                              u"'%1' is not an editable %2."_s.arg(QString::fromStdString(related), QLatin1String(relatedType)),
                              pointer);
            }
            // Keeps one localization per locale within each kind: a second POST for de-DE is
            // refused, but the app info and the version may each have one.
            for (const auto &existing : localizations) {
                if (existing.attributes.value("locale", std::string()) == locale.get<std::string>()) {
                    return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE", u"The provided entity includes an attribute with an invalid value"_s,
                                  u"A localization for '%1' already exists."_s.arg(QString::fromStdString(locale.get<std::string>())),
                                  u"/data/attributes/locale"_s);
                }
            }
            // Unsent texts are unset.
            Json stored = Json::object();
            // Stores a key for each allowed attribute, with null for those not sent, so the reply
            // and later lists show the full set.
            for (const QString &name : allowed) {
                stored[name.toStdString()] = attributes.value(name.toStdString(), Json());
            }
            // Both kinds share the counter and it rises only after all checks have passed, so
            // refused requests use up no number. An id is not handed out again after a delete:
            // after new-1 comes new-2.
            const QString newID = QStringLiteral("new-%1").arg(++created);
            localizations.append({newID, stored});
            return StubResponse::json(asc::single(request, asc::resource(request, info ? "appInfoLocalizations"
                                                                                      : "appStoreVersionLocalizations",
                                                                       newID, stored)),
                                      201);
        }
        // Reached when method and path do not go together, such as a PATCH on the collection or a
        // POST on a single localization, once the body has passed the checks above.
        return refuse(405, "METHOD_NOT_ALLOWED", u"The request method is not allowed"_s,
                      u"The resource '%1' does not allow '%2'."_s.arg(type, QString::fromLatin1(method)));
    }
    return std::nullopt;
}

// Only kind, title and subtitle vary; the other texts are fixed, so tests can compare against
// them. The rationale is built from the kind: "recommended" gives "Why recommended."
Json generatedPackage(const char *kind, const QString &title, const QString &subtitle)
{
    return Json{{"kind", kind},
                {"metadata",
                 {{"title", title.toStdString()},
                  {"subtitle", subtitle.toStdString()},
                  {"keywords", "focus,timer,study"},
                  {"description", "Plan deep work in calm blocks."},
                  {"promotionalText", "New themes."},
                  {"whatsNew", "Faster start."},
                  {"supportURL", "https://example.com/help"},
                  {"marketingURL", "https://example.com"},
                  {"privacyPolicyURL", "https://example.com/privacy-2"}}},
                {"coveredKeywords", Json::array({"focus"})},
                {"rationale", std::string("Why ") + kind + "."}};
}

namespace {

// A /v1/responses answer with every member the service always sends.
Json responseEnvelope(const char *status, Json message, Json incomplete, int outputTokens)
{
    // Counts the envelopes built in this process. It makes ids and creation times differ from
    // reply to reply, but the exact values depend on how many were built before, so a test should
    // not expect a particular one.
    static int serial = 0;
    const QByteArray id = QCryptographicHash::hash(QByteArray::number(++serial), QCryptographicHash::Sha256).toHex();
    const std::string suffix = id.left(48).toStdString();
    // Callers pass only status and content; the members common to the messages are filled in here,
    // before the message is moved into the output.
    message["id"] = "msg_" + suffix;
    message["type"] = "message";
    message["role"] = "assistant";
    // The output starts with a reasoning item and the message comes second, so a reader must look
    // for the type and not take the first entry. The token total is derived: 1834 in and 912 out
    // give 2746.
    return Json{{"id", "resp_" + suffix},
                {"object", "response"},
                {"created_at", 1780272000 + serial},
                {"status", status},
                {"background", false},
                {"error", nullptr},
                {"incomplete_details", std::move(incomplete)},
                {"instructions", nullptr},
                {"max_output_tokens", nullptr},
                {"model", "gpt-5.4-2026-03-05"},
                {"output", Json::array({Json{{"id", "rs_" + suffix}, {"type", "reasoning"}, {"summary", Json::array()}},
                                        std::move(message)})},
                {"parallel_tool_calls", true},
                {"previous_response_id", nullptr},
                {"reasoning", {{"effort", "medium"}, {"summary", nullptr}}},
                {"service_tier", "default"},
                {"store", false},
                {"temperature", 1.0},
                {"text", {{"format", {{"type", "json_schema"}, {"name", "metadata_packages"}, {"strict", true}}},
                          {"verbosity", "medium"}}},
                {"tool_choice", "auto"},
                {"tools", Json::array()},
                {"top_p", 1.0},
                {"truncation", "disabled"},
                {"usage", {{"input_tokens", 1834},
                           {"input_tokens_details", {{"cached_tokens", 0}}},
                           {"output_tokens", outputTokens},
                           {"output_tokens_details", {{"reasoning_tokens", 384}}},
                           {"total_tokens", 1834 + outputTokens}}},
                {"user", nullptr},
                {"metadata", Json::object()}};
}

// The prefix keeps the titles of one reply recognisable: "Obrel" gives "Obrel Focus", "Obrel
// Timer" and "Obrel Calm". The result is JSON as text, which the envelope embeds as a string, so a
// client has to parse twice.
std::string packagesText(const QString &titlePrefix)
{
    const Json packages = Json::array({generatedPackage("recommended", titlePrefix + u" Focus"_s, u"Deep work"_s),
                                       generatedPackage("keyword_forward", titlePrefix + u" Timer"_s, u"Study focus"_s),
                                       generatedPackage("benefit_forward", titlePrefix + u" Calm"_s, u"Get more done"_s)});
    return json::dump(Json{{"packages", packages}}).toStdString();
}

} // namespace

// A successful answer: both envelope and message are completed, and `incomplete_details` is null.
QByteArray packagesReply(const QString &titlePrefix)
{
    Json text{{"type", "output_text"}, {"annotations", Json::array()}, {"logprobs", Json::array()},
              {"text", packagesText(titlePrefix)}};
    return json::dump(responseEnvelope("completed", Json{{"status", "completed"}, {"content", Json::array({text})}},
                                       nullptr, 912));
}

// A refusal is also reported as completed with no error. Only the type of the content part tells
// it from a success, so a client that checks just the status would miss it.
QByteArray refusalReply(const QString &refusal)
{
    Json part{{"type", "refusal"}, {"refusal", refusal.toStdString()}};
    return json::dump(responseEnvelope("completed", Json{{"status", "completed"}, {"content", Json::array({part})}},
                                       nullptr, 24));
}

QByteArray incompleteReply(const QString &titlePrefix)
{
    // The full text is built first and cut to its first third, rounded down: 1000 bytes leave 333.
    // The closing brackets are gone, so what is left cannot parse as JSON.
    const std::string whole = packagesText(titlePrefix);
    Json text{{"type", "output_text"}, {"annotations", Json::array()}, {"logprobs", Json::array()},
              {"text", whole.substr(0, whole.size() / 3)}};
    Json body = responseEnvelope("incomplete", Json{{"status", "incomplete"}, {"content", Json::array({text})}},
                                 Json{{"reason", "max_output_tokens"}}, 512);
    // Replaces the envelope's null, so that the limit agrees with the 512 output tokens and the
    // stated reason.
    body["max_output_tokens"] = 512;
    return json::dump(body);
}

// `param` and `code` may be null pointers and then become JSON null, with the keys still present.
// `message` and `type` are used without such a check and must point to text.
StubResponse openAIError(int status, const char *message, const char *type, const char *code, const char *param)
{
    return StubResponse::json(json::dump(Json{{"error", {{"message", message},
                                                          {"type", type},
                                                          {"param", param ? Json(param) : Json()},
                                                          {"code", code ? Json(code) : Json()}}}}),
                              status);
}

} // namespace obrel::test
