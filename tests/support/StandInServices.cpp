#include "StandInServices.h"

#include "Model/JsonText.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace obrel::test {

using namespace Qt::StringLiterals;

namespace {

QByteArray readFixture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing fixture " + path.toStdString());
    }
    return file.readAll();
}

// A stable number for a text, so a term ranks the same way on every run.
quint32 stableHash(const QString &text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toLower().toUtf8(), QCryptographicHash::Sha256);
    return (quint32(quint8(digest[0])) << 24) | (quint32(quint8(digest[1])) << 16) | (quint32(quint8(digest[2])) << 8)
           | quint32(quint8(digest[3]));
}

// Compared decoded: "filter[territory]" arrives as "filter%5Bterritory%5D".
QString queryValue(const RecordedRequest &request, const QString &key)
{
    for (const auto &[name, value] : QUrlQuery(request.url).queryItems(QUrl::FullyDecoded)) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

StubResponse notFound()
{
    return StubResponse::json(R"({"errors": [{"status": "404", "code": "NOT_FOUND", "title": "Not found"}]})", 404);
}

// What a local currency buys for one US dollar in the price ladders.
double currencyScale(const QString &currency)
{
    static const QHash<QString, double> scales{{u"USD"_s, 1},    {u"EUR"_s, 1},   {u"GBP"_s, 1},    {u"CAD"_s, 1.4},
                                               {u"AUD"_s, 1.5},  {u"JPY"_s, 150}, {u"INR"_s, 80},   {u"BRL"_s, 5},
                                               {u"MXN"_s, 17},   {u"TRY"_s, 30},  {u"PLN"_s, 4}};
    return scales.value(currency, 1);
}

bool wholeCurrency(const QString &currency)
{
    return currency == u"JPY" || currency == u"INR";
}

} // namespace

struct StandInServices::KeyHolder {
    EVP_PKEY *key = nullptr;
    ~KeyHolder() { EVP_PKEY_free(key); }
};

StandInServices::OwnApp StandInServices::focusApp()
{
    return OwnApp{1450000001, u"Focus Flow: Study Timer"_s, u"Obrel Demo Ltd"_s, u"com.example.focus"_s};
}

StandInServices::StandInServices(const QString &dataDir) : m_dataDir(dataDir), m_key(std::make_unique<KeyHolder>())
{
    // The catalogue: 200 real-looking apps, their icons served here.
    const Json fixture = Json::parse(readFixture(m_dataDir + u"/catalogue/search-photo-editor.json"_s).toStdString());
    int index = 0;
    for (Json entry : fixture["results"]) {
        const std::string icon = appStore.baseUrl().toString().toStdString() + "/icon/" + std::to_string(index++) + ".png";
        entry["artworkUrl60"] = icon;
        entry["artworkUrl100"] = icon;
        entry["artworkUrl512"] = icon;
        entry.erase("screenshotUrls");
        entry.erase("description");
        m_catalogue.append(entry);
    }
    m_backendDataset = readFixture(m_dataDir + u"/standin/backend-ppp-current.json"_s);
    const Json dataset = Json::parse(m_backendDataset.toStdString());
    for (const Json &rate : dataset["value"]["rates"]) {
        m_currencies.insert(QString::fromStdString(rate["appleTerritoryID"].get<std::string>()),
                            QString::fromStdString(rate["currencyCode"].get<std::string>()));
    }
    const QByteArray pem = readFixture(privateKeyPath());
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    m_key->key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!m_key->key) {
        throw std::runtime_error("unreadable stand-in signing key");
    }

    page.addLocale(u"en-US"_s, u"Focus Flow: Study Timer"_s, u"Pomodoro for deep work"_s,
                   u"focus,timer,study,pomodoro,productivity"_s,
                   u"Focus Flow turns study time into calm, timed blocks.\n\nPlan sessions, take short breaks and see your week."_s);
    page.addLocale(u"de-DE"_s, u"Focus Flow: Lern-Timer"_s, u"Pomodoro für konzentriertes Arbeiten"_s,
                   u"fokus,timer,lernen,pomodoro"_s, u"Focus Flow macht aus Lernzeit ruhige, getaktete Blöcke."_s);

    const auto serve = [this](LoopbackServer &server, const char *service,
                              StubResponse (StandInServices::*answer)(const RecordedRequest &)) {
        server.setHandler([this, service, answer](const RecordedRequest &request) {
            if (onRequest) {
                onRequest(service, request);
            }
            return (this->*answer)(request);
        });
    };
    serve(appStore, "appstore", &StandInServices::answerAppStore);
    serve(appStoreWeb, "appstore-web", &StandInServices::answerWebSearch);
    serve(appStoreConnect, "appstoreconnect", &StandInServices::answerAppStoreConnect);
    serve(openAI, "openai", &StandInServices::answerOpenAI);
    serve(backend, "backend", &StandInServices::answerBackend);
    serve(analytics, "analytics", &StandInServices::answerAnalytics);
}

StandInServices::~StandInServices() = default;

QString StandInServices::privateKeyPath() const
{
    return m_dataDir + u"/pagesync/signing-key.p8"_s;
}

QList<std::pair<QByteArray, QByteArray>> StandInServices::environment() const
{
    const auto base = [](const LoopbackServer &server) { return server.baseUrl().toString().toUtf8(); };
    return {{"OBREL_APPSTORE_BASE_URL", base(appStore)},
            {"OBREL_APPSTORE_WEB_BASE_URL", base(appStoreWeb)},
            {"OBREL_APPSTORECONNECT_BASE_URL", base(appStoreConnect) + '/'},
            {"OBREL_OPENAI_BASE_URL", base(openAI)},
            {"OBREL_BACKEND_URL", base(backend)},
            {"OBREL_ANALYTICS_URL", base(analytics) + "/track"},
            {"OBREL_UPDATE_FEED_URL", base(analytics) + "/appcast.xml"}};
}

void StandInServices::exportEnvironment() const
{
    for (const auto &[name, value] : environment()) {
        qputenv(name.constData(), value);
    }
}

Json StandInServices::appResultFor(const Json &entry, const QString &country) const
{
    Json result = entry;
    // Ratings differ from storefront to storefront.
    const quint32 spread = stableHash(country + QString::number(entry["trackId"].get<qint64>()));
    const qint64 count = entry.value("userRatingCount", qint64(0));
    if (country != u"us") {
        result["userRatingCount"] = count / (8 + spread % 40);
        result["averageUserRating"] = 3.6 + double(spread % 14) / 10.0;
    }
    return result;
}

Json StandInServices::searchResults(const QString &term, const QString &country, int limit) const
{
    const OwnApp own = focusApp();
    const quint32 seed = stableHash(term);
    // Niche terms list fewer apps; the catalogue is rotated per term.
    const int available = seed % 3 == 0 ? int(m_catalogue.size()) : 24 + int(seed % 150);
    QList<Json> ranked;
    for (int i = 0; i < available; ++i) {
        ranked.append(m_catalogue[(int(seed % 197) + i * 7) % m_catalogue.size()]);
    }
    // A few leading apps carry the term in their name, as real results do.
    const int titled = 1 + int(seed % 6);
    for (int i = 0; i < titled && i < ranked.size(); ++i) {
        QString name = QString::fromStdString(ranked[i]["trackName"].get<std::string>()).section(u" - "_s, 0, 0);
        ranked[i]["trackName"] = (name + u" - "_s + term).toStdString();
    }
    Json ownEntry = Json{{"trackId", own.trackID},
                         {"trackName", own.name.toStdString()},
                         {"sellerName", own.seller.toStdString()},
                         {"artistName", own.seller.toStdString()},
                         {"bundleId", own.bundleID.toStdString()},
                         {"kind", "software"},
                         {"wrapperType", "software"},
                         {"primaryGenreName", "Productivity"},
                         {"primaryGenreId", 6007},
                         {"genreIds", Json::array({"6007", "6017"})},
                         {"price", 0.0},
                         {"formattedPrice", "Free"},
                         {"averageUserRating", 4.7},
                         {"userRatingCount", 18420},
                         {"releaseDate", "2021-04-12T07:00:00Z"},
                         {"version", "2.4"},
                         {"trackViewUrl", "https://apps.apple.com/us/app/focus-flow/id1450000001"},
                         {"artworkUrl100", appStore.baseUrl().toString().toStdString() + "/icon/7.png"},
                         {"artworkUrl512", appStore.baseUrl().toString().toStdString() + "/icon/7.png"}};
    const QString lowerTerm = term.toLower();
    if (own.name.toLower().contains(lowerTerm) || lowerTerm.contains(u"focus flow"_s)) {
        ranked.prepend(ownEntry);
    } else if (seed % 4 != 0) {
        ranked.insert(std::min<qsizetype>(ranked.size(), 1 + seed % 14), ownEntry);
    }
    Json results = Json::array();
    for (int i = 0; i < ranked.size() && i < limit; ++i) {
        results.push_back(appResultFor(ranked[i], country));
    }
    return results;
}

StubResponse StandInServices::answerAppStore(const RecordedRequest &request)
{
    const QString path = request.path();
    if (path.startsWith(u"/icon/"_s)) {
        return iconReply(path.section(u'/', 2).section(u'.', 0, 0).toInt());
    }
    if (path == u"/search") {
        if (!searchFaults.empty()) {
            StubResponse fault = searchFaults.front();
            searchFaults.pop_front();
            return fault;
        }
        const QString country = queryValue(request, u"country"_s);
        const int limit = std::clamp(queryValue(request, u"limit"_s).toInt(), 1, 200);
        const Json results = searchResults(queryValue(request, u"term"_s), country, limit);
        return StubResponse::json(json::dump(Json{{"resultCount", results.size()}, {"results", results}}));
    }
    if (path == u"/lookup") {
        const QString country = queryValue(request, u"country"_s);
        const QStringList ids = queryValue(request, u"id"_s).split(u',', Qt::SkipEmptyParts);
        Json results = Json::array();
        const Json own = searchResults(focusApp().name, country, 1);
        for (const QString &id : ids) {
            if (id.toLongLong() == focusApp().trackID) {
                results.push_back(own[0]);
                continue;
            }
            for (const Json &entry : m_catalogue) {
                if (entry["trackId"].get<qint64>() == id.toLongLong()) {
                    results.push_back(appResultFor(entry, country));
                }
            }
        }
        return StubResponse::json(json::dump(Json{{"resultCount", results.size()}, {"results", results}}));
    }
    // /<cc>/rss/topfreeapplications/limit=100[/genre=<id>]/json
    static const QRegularExpression chart(u"^/([a-z]{2})/rss/topfreeapplications/limit=100(?:/genre=(\\d+))?/json$"_s);
    if (const auto match = chart.match(path); match.hasMatch()) {
        const quint32 seed = stableHash(match.captured(1) + match.captured(2));
        QStringList names;
        for (int i = 0; i < 100; ++i) {
            names.append(QString::fromStdString(
                m_catalogue[(int(seed % 199) + i * 3) % m_catalogue.size()]["trackName"].get<std::string>()));
        }
        return chartReply(names);
    }
    return notFound();
}

StubResponse StandInServices::answerWebSearch(const RecordedRequest &request)
{
    if (!webSearchFaults.empty()) {
        StubResponse fault = webSearchFaults.front();
        webSearchFaults.pop_front();
        return fault;
    }
    static const QRegularExpression searchPage(u"^/([a-z]{2})/iphone/search$"_s);
    const auto match = searchPage.match(request.path());
    if (!match.hasMatch()) {
        return notFound();
    }
    const Json results = searchResults(queryValue(request, u"term"_s), match.captured(1), 60);
    QByteArray html = "<!DOCTYPE html><html><head><title>App Store</title></head><body><script type=\"fastboot/shoebox\">{\"results\":[";
    for (size_t i = 0; i < results.size(); ++i) {
        html += (i ? "," : "") + QByteArray("{\"adamId\":\"") + QByteArray::number(results[i]["trackId"].get<qint64>()) + "\"}";
    }
    html += "]}</script></body></html>";
    return StubResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, html, false};
}

bool StandInServices::acceptsToken(const RecordedRequest &request) const
{
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    if (!authorization.startsWith("Bearer ")) {
        return false;
    }
    const QList<QByteArray> parts = authorization.mid(7).split('.');
    if (parts.size() != 3) {
        return false;
    }
    const auto decode = [](const QByteArray &part) {
        return QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    Json header;
    Json claims;
    try {
        header = Json::parse(decode(parts[0]).toStdString());
        claims = Json::parse(decode(parts[1]).toStdString());
    } catch (...) {
        return false;
    }
    if (header.value("alg", "") != "ES256" || header.value("typ", "") != "JWT"
        || header.value("kid", "") != keyID().toStdString()) {
        return false;
    }
    if (claims.value("iss", "") != issuerID().toStdString() || claims.value("aud", "") != "appstoreconnect-v1") {
        return false;
    }
    const qint64 issued = claims.value("iat", qint64(0));
    const qint64 expires = claims.value("exp", qint64(0));
    if (expires - issued != 600 || expires < QDateTime::currentSecsSinceEpoch()) {
        return false;
    }
    const QByteArray signature = decode(parts[2]);
    if (signature.size() != 64) {
        return false;
    }
    ECDSA_SIG *pair = ECDSA_SIG_new();
    ECDSA_SIG_set0(pair, BN_bin2bn(reinterpret_cast<const unsigned char *>(signature.constData()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char *>(signature.constData()) + 32, 32, nullptr));
    unsigned char *der = nullptr;
    const int derLength = i2d_ECDSA_SIG(pair, &der);
    ECDSA_SIG_free(pair);
    const QByteArray signedPart = parts[0] + '.' + parts[1];
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    const bool valid = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, m_key->key) == 1
                       && EVP_DigestVerify(context, der, size_t(derLength),
                                           reinterpret_cast<const unsigned char *>(signedPart.constData()),
                                           size_t(signedPart.size()))
                              == 1;
    EVP_MD_CTX_free(context);
    OPENSSL_free(der);
    return valid;
}

StubResponse StandInServices::pricePoints(const RecordedRequest &request, const QString &owner, const QString &kind)
{
    const QString territory = queryValue(request, u"filter[territory]"_s);
    const QString currency = m_currencies.value(territory, u"USD"_s);
    // Apple's ladder in US dollars, scaled to the local currency.
    static const double ladder[] = {0.49, 0.99, 1.49, 1.99, 2.49, 2.99, 3.49, 3.99, 4.49, 4.99, 5.99, 6.99, 7.99,
                                    8.99, 9.99, 12.99, 14.99, 17.99, 19.99, 24.99, 29.99, 39.99, 49.99, 99.99};
    constexpr int pageSize = 10;
    const int cursor = queryValue(request, u"cursor"_s).toInt();
    Json data = Json::array();
    const int count = int(std::size(ladder));
    for (int i = cursor; i < count && i < cursor + pageSize; ++i) {
        const double scaled = ladder[i] * currencyScale(currency);
        const QString price = wholeCurrency(currency) ? QString::number(std::round(scaled / 10) * 10, 'f', 0)
                                                      : QString::number(std::floor(scaled) + 0.99, 'f', 2);
        data.push_back(Json{{"type", kind.toStdString()},
                            {"id", (owner + u'-' + territory + u'-' + QString::number(i)).toStdString()},
                            {"attributes", {{"customerPrice", price.toStdString()}, {"proceeds", "0"}}},
                            {"relationships", {{"territory", {{"data", {{"type", "territories"}, {"id", territory.toStdString()}}}}}}}});
    }
    Json body = Json{{"data", data},
                     {"included", Json::array({Json{{"type", "territories"},
                                                    {"id", territory.toStdString()},
                                                    {"attributes", {{"currency", currency.toStdString()}}}}})},
                     {"links", {{"self", request.url.toString().toStdString()}}}};
    if (cursor + pageSize < count) {
        QUrl next = appStoreConnect.baseUrl().resolved(QUrl(request.path()));
        QUrlQuery query(request.url);
        query.removeAllQueryItems(u"cursor"_s);
        query.addQueryItem(u"cursor"_s, QString::number(cursor + pageSize));
        next.setQuery(query);
        body["links"]["next"] = next.toString(QUrl::FullyEncoded).toStdString();
    }
    body["meta"] = {{"paging", {{"total", count}, {"limit", pageSize}}}};
    return StubResponse::json(json::dump(body));
}

StubResponse StandInServices::answerAppStoreConnect(const RecordedRequest &request)
{
    if (!acceptsToken(request)) {
        ++refusedTokens;
        return StubResponse::json(R"({"errors": [{"status": "401", "code": "NOT_AUTHORIZED",
            "title": "Authentication credentials are missing or invalid."}]})", 401);
    }
    if (auto reply = page.answer(request)) {
        return *reply;
    }
    const QString path = request.path();
    const QByteArray method = request.method;
    const OwnApp own = focusApp();
    if (method == "GET" && path == u"/v1/apps") {
        Json data = Json::array();
        if (queryValue(request, u"filter[bundleId]"_s) == own.bundleID) {
            data.push_back(Json{{"type", "apps"},
                                {"id", page.appID.toStdString()},
                                {"attributes", {{"name", own.name.toStdString()}, {"bundleId", own.bundleID.toStdString()}}}});
        }
        return StubResponse::json(json::dump(Json{{"data", data}, {"links", {{"self", request.url.toString().toStdString()}}}}));
    }
    if (method == "GET" && path == u"/v1/apps/"_s + page.appID + u"/subscriptionGroups"_s) {
        // Two pages: the consumer plan, then the team plan.
        const bool second = queryValue(request, u"cursor"_s) == u"2";
        const auto subscription = [](const char *id, const char *name, const char *product, const char *period,
                                     const char *group) {
            return Json{{"type", "subscriptions"},
                        {"id", id},
                        {"attributes",
                         {{"name", name}, {"productId", product}, {"state", "APPROVED"}, {"subscriptionPeriod", period}}},
                        {"relationships", {{"group", {{"data", {{"type", "subscriptionGroups"}, {"id", group}}}}}}}};
        };
        const auto group = [](const char *id, const char *name, const QStringList &members) {
            Json linkages = Json::array();
            for (const QString &member : members) {
                linkages.push_back(Json{{"type", "subscriptions"}, {"id", member.toStdString()}});
            }
            return Json{{"type", "subscriptionGroups"},
                        {"id", id},
                        {"attributes", {{"referenceName", name}}},
                        {"relationships", {{"subscriptions", {{"data", linkages}}}}}};
        };
        Json body;
        if (!second) {
            body = Json{{"data", Json::array({group("grp-1", "Focus Flow Pro", {u"sub-monthly"_s, u"sub-yearly"_s})})},
                        {"included", Json::array({subscription("sub-monthly", "Pro Monthly", "com.example.focus.pro.monthly",
                                                               "ONE_MONTH", "grp-1"),
                                                  subscription("sub-yearly", "Pro Yearly", "com.example.focus.pro.yearly",
                                                               "ONE_YEAR", "grp-1")})}};
            QUrl next = appStoreConnect.baseUrl().resolved(QUrl(path));
            QUrlQuery query(request.url);
            query.addQueryItem(u"cursor"_s, u"2"_s);
            next.setQuery(query);
            body["links"] = {{"self", request.url.toString().toStdString()},
                             {"next", next.toString(QUrl::FullyEncoded).toStdString()}};
        } else {
            body = Json{{"data", Json::array({group("grp-2", "Focus Flow Teams", {u"sub-team"_s})})},
                        {"included", Json::array({subscription("sub-team", "Team Monthly", "com.example.focus.team.monthly",
                                                               "ONE_MONTH", "grp-2")})},
                        {"links", {{"self", request.url.toString().toStdString()}}}};
        }
        return StubResponse::json(json::dump(body));
    }
    static const QRegularExpression groupSubscriptions(u"^/v1/subscriptionGroups/([^/]+)/subscriptions$"_s);
    if (method == "GET" && groupSubscriptions.match(path).hasMatch()) {
        return StubResponse::json(R"({"data": []})");
    }
    if (method == "GET" && path == u"/v1/apps/"_s + page.appID + u"/appPricePoints"_s) {
        return pricePoints(request, u"app"_s, u"appPricePoints"_s);
    }
    static const QRegularExpression subscriptionPath(u"^/v1/subscriptions/([^/]+)/(pricePoints|prices)$"_s);
    if (const auto match = subscriptionPath.match(path); method == "GET" && match.hasMatch()) {
        if (match.captured(2) == u"pricePoints") {
            return pricePoints(request, match.captured(1), u"subscriptionPricePoints"_s);
        }
        // The current price: the 4.99 step in the territory.
        const QString territory = queryValue(request, u"filter[territory]"_s);
        const Json price{{"type", "subscriptionPrices"},
                         {"id", ("price-" + match.captured(1) + u'-' + territory).toStdString()},
                         {"attributes", {{"startDate", nullptr}, {"preserveCurrentPrice", false}}},
                         {"relationships",
                          {{"territory", {{"data", {{"type", "territories"}, {"id", territory.toStdString()}}}}},
                           {"subscriptionPricePoint",
                            {{"data", {{"type", "subscriptionPricePoints"},
                                       {"id", (match.captured(1) + u'-' + territory + u"-9"_s).toStdString()}}}}}}}};
        return StubResponse::json(json::dump(Json{{"data", Json::array({price})}}));
    }
    if (method == "POST" && path == u"/v1/appPriceSchedules") {
        publishedPriceSchedules.append(Json::parse(request.body.toStdString()));
        return StubResponse::json(
            json::dump(Json{{"data", {{"type", "appPriceSchedules"}, {"id", page.appID.toStdString()}}}}), 201);
    }
    if (method == "POST" && path == u"/v1/subscriptionPrices") {
        publishedSubscriptionPrices.append(Json::parse(request.body.toStdString()));
        const std::string id = "sp-" + std::to_string(publishedSubscriptionPrices.size());
        return StubResponse::json(json::dump(Json{{"data", {{"type", "subscriptionPrices"}, {"id", id}}}}), 201);
    }
    return notFound();
}

StubResponse StandInServices::answerOpenAI(const RecordedRequest &request)
{
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    if (!authorization.startsWith("Bearer sk-") && !authorization.startsWith("Bearer ey")) {
        return StubResponse::json(R"({"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error",
            "code": "invalid_api_key"}})", 401);
    }
    if (request.method == "GET" && request.path() == u"/v1/models") {
        return StubResponse::json(R"({"object": "list", "data": [
            {"id": "gpt-5.6-luna", "object": "model", "created": 1780272000, "owned_by": "system"},
            {"id": "gpt-5.6-terra", "object": "model", "created": 1780272000, "owned_by": "system"},
            {"id": "gpt-5.4", "object": "model", "created": 1767225600, "owned_by": "system"},
            {"id": "gpt-5.4-mini", "object": "model", "created": 1767225600, "owned_by": "system"},
            {"id": "gpt-4.1", "object": "model", "created": 1744329600, "owned_by": "system"},
            {"id": "gpt-4o-realtime-preview", "object": "model", "created": 1727654400, "owned_by": "system"},
            {"id": "text-embedding-3-large", "object": "model", "created": 1705948997, "owned_by": "system"}]})");
    }
    if (request.method == "POST" && request.path() == u"/v1/responses") {
        static const QRegularExpression target(u"for locale ([A-Za-z-]+):"_s);
        const QString locale = target.match(QString::fromUtf8(request.body)).captured(1);
        generationLocales.append(locale);
        return StubResponse::json(packagesReply(locale));
    }
    return StubResponse::json(R"({"error": {"message": "Unknown request URL.", "type": "invalid_request_error"}})", 404);
}

StubResponse StandInServices::answerBackend(const RecordedRequest &request)
{
    if (request.method != "POST" || request.path() != u"/api/query") {
        return notFound();
    }
    Json body;
    try {
        body = Json::parse(request.body.toStdString());
    } catch (...) {
        return StubResponse::json(R"({"status": "error", "errorMessage": "Malformed request"})", 400);
    }
    if (body.value("path", "") != "ppp:current") {
        return StubResponse::json(R"({"status": "error", "errorMessage": "Unknown function"})");
    }
    return StubResponse::json(m_backendDataset);
}

StubResponse StandInServices::answerAnalytics(const RecordedRequest &request)
{
    if (request.method == "POST" && request.path() == u"/track") {
        return StubResponse{200, {{"Content-Type", "text/plain"}}, "1", false};
    }
    if (request.method == "GET" && request.path() == u"/appcast.xml") {
        return StubResponse{200,
                            {{"Content-Type", "application/rss+xml"}},
                            R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel><title>obrel</title>
    <item><title>Version 1.0.0</title><sparkle:version>1</sparkle:version>
      <sparkle:shortVersionString>1.0.0</sparkle:shortVersionString>
      <enclosure url="https://obrel.app/downloads/obrel-1.0.0.tar.gz" sparkle:version="1" length="1" type="application/octet-stream"/>
    </item>
  </channel>
</rss>)",
                            false};
    }
    return notFound();
}

} // namespace obrel::test
