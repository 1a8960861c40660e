/*
 * Answers the model's HTTP requests with canned JSON in the place of App Store Connect, the rates
 * backend and OpenAI. The fixture's constructor routes requests here by path, and the replies are
 * built from the fixture's fields at the moment a request arrives, so a test changes what the
 * model sees by setting a field before the request goes out. Ids are derived from the same fields
 * or echoed from the request, which lets a test predict them. Two of the entry points first run
 * the test's pending interruption, so the user can act while a request is in flight.
 */
#include "ConnectedAppFixture.h"

#include "Model/Json.h"

namespace obrel::test {

// The first matching branch answers, so their order is part of the behaviour: the PATCH branch
// stands after the price paths and before the page lists. A path that matches nothing falls
// through to the 404 at the end.
StubResponse ConnectedAppTest::appStoreConnect(const RecordedRequest &request)
{
    // Runs before any reply is built, so fields that the interruption changes already show in this
    // answer.
    interject(request);
    const QString path = request.path();
    // Empty when the request has no such filter; the price branches then find no entry and answer
    // with an empty list.
    const QString territory = filterValue(request, "filter[territory]");
    if (path == QLatin1String("/v1/apps")) {
        const QString wanted = filterValue(request, "filter[bundleId]");
        // An unknown or absent bundle ID is answered with a successful empty list, not an error
        // status. The model has to turn "no data" into its own message.
        if (wanted != QLatin1String(bundleID)) {
            return StubResponse::json(R"({"data":[]})");
        }
        return StubResponse::json(QStringLiteral(R"({"data":[{"type":"apps","id":"%1","attributes":)"
                                                 R"({"name":"Photo Lab Pro","bundleId":"%2"}}]})")
                                      .arg(QLatin1String(ascAppID), QLatin1String(bundleID))
                                      .toUtf8());
    }
    if (path.endsWith(QLatin1String("/subscriptionGroups"))) {
        // The group refers to sub-1 and the included sub-1 refers back to g1. Both ids must stay
        // in step, or the subscription no longer belongs to its group.
        return StubResponse::json(QStringLiteral(R"({"data":[{"type":"subscriptionGroups","id":"g1","attributes":{"referenceName":"Pro"},
            "relationships":{"subscriptions":{"data":[{"type":"subscriptions","id":"sub-1"}]}}}],
          "included":[{"type":"subscriptions","id":"sub-1","attributes":{"name":"Pro Monthly",
            "productId":"%1","subscriptionPeriod":"ONE_MONTH","state":"APPROVED"},
            "relationships":{"group":{"data":{"type":"subscriptionGroups","id":"g1"}}}}]})")
                                      .arg(subscriptionProductID)
                                      .toUtf8());
    }
    if (path.endsWith(QLatin1String("/appPricePoints")) || path.endsWith(QLatin1String("/pricePoints"))) {
        // The prefix keeps the two kinds of point apart: 4.99 in USA is "pp-USA-4.99" for the app
        // purchase and "spp-USA-4.99" for the subscription. "/appPricePoints" does not end with
        // "/pricePoints", since the slash there is followed by "app".
        return pricePointsReply(path.endsWith(QLatin1String("/pricePoints")) ? "spp" : "pp", territory);
    }
    if (path == QLatin1String("/v1/appPriceSchedules")) {
        return scheduleReply;
    }
    if (path == QLatin1String("/v1/subscriptionPrices")) {
        const QString pricePoint = QString::fromStdString(
            Json::parse(request.body.toStdString())["data"]["relationships"]["subscriptionPricePoint"]["data"]["id"]
                .get<std::string>());
        // Replies are looked up by price point, so a test can make one territory fail while the
        // others are still created. Without an entry, "spp-USA-4.99" yields 201 and the id
        // "price-spp-USA-4.99".
        if (subscriptionPriceReplies.contains(pricePoint)) {
            return subscriptionPriceReplies.value(pricePoint);
        }
        return StubResponse::json(
            QStringLiteral(R"({"data":{"type":"subscriptionPrices","id":"price-%1"}})").arg(pricePoint).toUtf8(), 201);
    }
    if (path.endsWith(QLatin1String("/prices"))) {
        // A territory without an entry has no existing price, which is an empty list and not an
        // error.
        return StubResponse::json(existingSubscriptionPrices.value(territory, R"({"data":[]})"));
    }
    if (request.method == "PATCH") {
        // Echoes the last path segment as the id: a PATCH to a path ending in "/ail-en-US" is
        // answered for "ail-en-US".
        const QString id = path.section(u'/', -1);
        return StubResponse::json(QStringLiteral(R"({"data":{"type":"x","id":"%1"}})").arg(id).toUtf8());
    }
    if (path.endsWith(QLatin1String("/appInfos"))) {
        return listReply(Json::array({resource(
            QStringLiteral("info-1"), Json{{"state", "PREPARE_FOR_SUBMISSION"}})}));
    }
    if (path.endsWith(QLatin1String("/appStoreVersions"))) {
        return listReply(Json::array({resource(
            liveVersionID, Json{{"platform", "IOS"},
                                {"versionString", liveVersionString.toStdString()},
                                              {"appVersionState", liveVersionState.toStdString()}})}));
    }
    if (path.endsWith(QLatin1String("/appInfoLocalizations"))) {
        Json list = Json::array();
        // The map is walked in key order, so locales arrive sorted. An empty livePage gives an
        // empty list here and for the version localizations.
        for (const auto &[locale, page] : livePage.asKeyValueRange()) {
            list.push_back(resource(QStringLiteral("ail-") + locale, Json{{"locale", locale.toStdString()},
                                                                          {"name", page.title.toStdString()},
                                                                          {"subtitle", page.subtitle.toStdString()}}));
        }
        return listReply(list);
    }
    if (path.endsWith(QLatin1String("/appStoreVersionLocalizations"))) {
        Json list = Json::array();
        // Same locales as the app info list but the other half of the texts, so a page is complete
        // only when both lists are joined by locale. The "vl-" prefix keeps these ids distinct
        // from the "ail-" ones.
        for (const auto &[locale, page] : livePage.asKeyValueRange()) {
            list.push_back(resource(QStringLiteral("vl-") + locale,
                                    Json{{"locale", locale.toStdString()},
                                         {"description", page.description.toStdString()},
                                         {"keywords", page.keywords.toStdString()}}));
        }
        return listReply(list);
    }
    return StubResponse{404, {}, "not found", false};
}

// Makes one point for each customer price listed for the territory. With "pp" and "DEU" the
// default table gives pp-DEU-3.99, pp-DEU-4.49 and pp-DEU-4.99.
StubResponse ConnectedAppTest::pricePointsReply(const char *prefix, const QString &territory) const
{
    const auto found = pricePoints.constFind(territory);
    if (found == pricePoints.constEnd()) {
        return StubResponse::json(R"({"data":[]})");
    }
    Json data = Json::array();
    for (const QString &price : found->second) {
        data.push_back(Json{{"id", (QString::fromLatin1(prefix) + u'-' + territory + u'-' + price).toStdString()},
                            {"attributes", {{"customerPrice", price.toStdString()}}},
                            {"relationships", {{"territory", {{"data", {{"type", "territories"},
                                                                         {"id", territory.toStdString()}}}}}}}});
    }
    // The currency is not on the points themselves but on the included territory, which they reach
    // through the territory id, so both places must use the same one.
    const Json body{{"data", data},
                    {"included", Json::array({Json{{"type", "territories"},
                                                   {"id", territory.toStdString()},
                                                   {"attributes", {{"currency", found->first.toStdString()}}}}})}};
    return StubResponse::json(QByteArray::fromStdString(body.dump()));
}

StubResponse ConnectedAppTest::datasetReply() const
{
    // The fields are spliced in as raw bytes. The factors stand outside quotes and must be valid
    // JSON numbers, such as 0.75; the version stands inside quotes.
    return StubResponse::json(QByteArray(R"({"status":"success","value":{"schemaVersion":2,"datasetVersion":")")
                              + datasetVersion + R"(","indicator":"PA.NUS.PPPC.RF",
        "sourceURL":"https://data.example.org/ppp","retrievedAt":"2025-03-01T08:15:30.250Z","rates":[
        {"iso2Code":"US","appleTerritoryID":"USA","countryName":"United States","currencyCode":"USD","factor":1.0,"observationYear":2023},
        {"iso2Code":"DE","appleTerritoryID":"DEU","countryName":"Germany","currencyCode":"EUR","factor":)"
                              + germanyFactor + R"(,"observationYear":2023},
        {"iso2Code":"JP","appleTerritoryID":"JPN","countryName":"Japan","currencyCode":"JPY","factor":)"
                              + japanFactor + R"(,"observationYear":2023}]}})");
}

StubResponse ConnectedAppTest::generationReply(const RecordedRequest &request)
{
    // The request serves only this call; the packages are the same whatever was asked.
    interject(request);
    Json packages = Json::array();
    // The kind goes into the title too, as in "Photo Lab recommended", so the three packages can
    // be told apart by their texts.
    for (const char *kind : {"keyword_forward", "recommended", "benefit_forward"}) {
        packages.push_back(Json{{"kind", kind},
                                {"metadata",
                                 {{"title", std::string("Photo Lab ") + kind}, {"subtitle", "Edit photos fast"},
                                  {"keywords", "photo,editor"}, {"description", "Edit photos."},
                                  {"promotionalText", ""}, {"whatsNew", ""}, {"supportURL", ""},
                                  {"marketingURL", ""}, {"privacyPolicyURL", ""}}},
                                {"coveredKeywords", Json::array()},
                                {"rationale", "Because."}});
    }
    // The packages travel as a string inside the reply, so they are dumped here and escaped again
    // by the outer dump. The reader has to parse twice.
    const std::string text = Json{{"packages", packages}}.dump();
    const Json reply{{"id", "resp_1"},
                     {"output", Json::array({Json{{"type", "message"},
                                                  {"content", Json::array({Json{{"type", "output_text"},
                                                                                {"text", text}}})}}})}};
    return StubResponse::json(QByteArray::fromStdString(reply.dump()));
}

} // namespace obrel::test
