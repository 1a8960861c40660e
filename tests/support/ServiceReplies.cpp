#include "ServiceReplies.h"

#include "Model/JsonText.h"

namespace obrel::test {

using namespace Qt::StringLiterals;

std::optional<StubResponse> StoreConnectPage::answer(const RecordedRequest &request)
{
    const QString path = request.path();
    const QByteArray method = request.method;
    if (method == "GET" && path == u"/v1/apps/"_s + appID + u"/appInfos"_s) {
        return StubResponse::json(ascList(Json::array({resource(QStringLiteral("info-1"),
                                                                 {{"state", "PREPARE_FOR_SUBMISSION"}})})));
    }
    if (method == "GET" && path == u"/v1/apps/"_s + appID + u"/appStoreVersions"_s) {
        return StubResponse::json(ascList(Json::array({resource(
            QStringLiteral("ver-1"),
            {{"platform", "IOS"},
             {"versionString", "2.4"},
             {"appVersionState", editable ? "PREPARE_FOR_SUBMISSION" : "READY_FOR_DISTRIBUTION"}})})));
    }
    if (method == "GET" && path == u"/v1/appInfos/info-1/appInfoLocalizations") {
        return StubResponse::json(ascList(list(appInfoLocalizations)));
    }
    if (method == "GET" && path == u"/v1/appStoreVersions/ver-1/appStoreVersionLocalizations") {
        return StubResponse::json(ascList(list(versionLocalizations)));
    }
    for (auto [prefix, localizations] : {std::pair{QStringLiteral("/v1/appInfoLocalizations"), &appInfoLocalizations},
                                         std::pair{QStringLiteral("/v1/appStoreVersionLocalizations"),
                                                   &versionLocalizations}}) {
        if (!path.startsWith(prefix)) {
            continue;
        }
        const QString id = path.mid(prefix.size() + 1);
        if (method == "DELETE") {
            localizations->removeIf([&](const Localization &l) { return l.id == id; });
            StubResponse deleted;
            deleted.status = 204;
            return deleted;
        }
        const Json body = Json::parse(request.body.toStdString());
        const Json attributes = body["data"]["attributes"];
        if (method == "PATCH") {
            for (auto &localization : *localizations) {
                if (localization.id == id) {
                    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
                        localization.attributes[it.key()] = it.value();
                    }
                    return StubResponse::json(QByteArrayLiteral(R"({"data": )")
                                              + json::dump(resource(id, localization.attributes)) + '}');
                }
            }
            return StubResponse::json("{}", 404);
        }
        if (method == "POST") {
            const QString newID = QStringLiteral("new-%1").arg(++created);
            localizations->append({newID, attributes});
            QByteArray reply = QByteArrayLiteral(R"({"data": )") + json::dump(resource(newID, attributes)) + '}';
            return StubResponse::json(reply, 201);
        }
    }
    return std::nullopt;
}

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

QByteArray packagesReply(const QString &titlePrefix)
{
    const Json packages = Json::array({generatedPackage("recommended", titlePrefix + u" Focus"_s, u"Deep work"_s),
                                       generatedPackage("keyword_forward", titlePrefix + u" Timer"_s, u"Study focus"_s),
                                       generatedPackage("benefit_forward", titlePrefix + u" Calm"_s, u"Get more done"_s)});
    const std::string text = json::dump(Json{{"packages", packages}}).toStdString();
    const Json parts = Json::array({Json{{"type", "output_text"}, {"text", text}}});
    return json::dump(Json{{"id", "resp_1"}, {"output", Json::array({Json{{"type", "message"}, {"content", parts}}})}});
}

} // namespace obrel::test
