/*
 * Plays six web services on loopback servers, so a client can run whole flows without the real
 * ones. The constructor loads fixtures and the signing key, then gives each server a handler that
 * runs onRequest, then faultFor, then the matching answer method. Store searches, lookups and
 * charts draw on shared catalogues, with ranking and ratings taken from hashes so that runs
 * repeat. App Store Connect requests pass a token check, then the store page, then the price code,
 * which checks writes and keeps them; accepted subscription prices appear in later reads.
 * environment() hands the servers' addresses to the client.
 */
#include "StandInServices.h"

#include "Model/JsonText.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace obrel::test {

using namespace Qt::StringLiterals;

namespace {

// Throws instead of returning empty bytes, so a missing data file stops construction with its path
// in the message and does not surface later as a JSON or key parsing error.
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
    // Lowercasing makes "Timer" and "timer" share one number. The first four digest bytes are
    // joined with the highest first, so bytes 01 02 03 04 give 0x01020304. The quint8 step matters
    // where char is signed: without it a byte of 0x80 or more would be sign-extended over the
    // bytes above it.
    const QByteArray digest = QCryptographicHash::hash(text.toLower().toUtf8(), QCryptographicHash::Sha256);
    return (quint32(quint8(digest[0])) << 24) | (quint32(quint8(digest[1])) << 16) | (quint32(quint8(digest[2])) << 8)
           | quint32(quint8(digest[3]));
}

// Compared decoded: "filter[territory]" arrives as "filter%5Bterritory%5D".
QString queryValue(const RecordedRequest &request, const QString &key)
{
    // The first item with the key wins. A missing key and an empty value both come back as an
    // empty string, so callers test isEmpty(), or call toInt() and get 0.
    for (const auto &[name, value] : QUrlQuery(request.url).queryItems(QUrl::FullyDecoded)) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

// The refusal for paths that the store, web search, backend and analytics answers do not know. App
// Store Connect and OpenAI paths get their own error documents instead.
StubResponse notFound()
{
    return StubResponse::json(R"({"errors": [{"status": "404", "code": "NOT_FOUND", "title": "Not found"}]})", 404);
}

// What a local currency buys for one US dollar in the price ladders.
double currencyScale(const QString &currency)
{
    // A currency missing here scales by 1, so its ladder starts from the dollar figures
    // themselves: 4.99 in CHF stays 4.99.
    static const QHash<QString, double> scales{{u"USD"_s, 1},    {u"EUR"_s, 1},   {u"GBP"_s, 1},    {u"CAD"_s, 1.4},
                                               {u"AUD"_s, 1.5},  {u"JPY"_s, 150}, {u"INR"_s, 80},   {u"BRL"_s, 5},
                                               {u"MXN"_s, 17},   {u"TRY"_s, 30},  {u"PLN"_s, 4}};
    return scales.value(currency, 1);
}

// Ties three things together: ladder() rounds these currencies to tens, steps them by 10 when two
// tiers collide, and prints them without decimals; pricePoints() prints their proceeds the same
// way. With JPY at 150, the 4.99 tier is 748.5 and becomes "750".
bool wholeCurrency(const QString &currency)
{
    return currency == u"JPY" || currency == u"INR" || currency == u"KRW" || currency == u"IDR" || currency == u"HUF"
           || currency == u"CLP" || currency == u"COP" || currency == u"VND" || currency == u"KZT" || currency == u"TZS";
}

// App Store territories beyond the purchasing-power dataset, with their currencies.
const QHash<QString, QString> &knownTerritories()
{
    static const QHash<QString, QString> territories = [] {
        QHash<QString, QString> table;
        // Each pair is split at its colon, so "JPN:JPY" files JPY under JPN. The pieces of the
        // literal are joined without a separator, so each line but the last must end in a space;
        // otherwise two pairs would run together and one territory would be lost.
        const char *pairs =
            "USA:USD CAN:CAD MEX:MXN GBR:GBP IRL:EUR DEU:EUR FRA:EUR ITA:EUR ESP:EUR PRT:EUR NLD:EUR BEL:EUR LUX:EUR "
            "AUT:EUR FIN:EUR GRC:EUR CYP:EUR MLT:EUR SVK:EUR SVN:EUR EST:EUR LVA:EUR LTU:EUR HRV:EUR CHE:CHF LIE:CHF "
            "NOR:NOK SWE:SEK DNK:DKK POL:PLN CZE:CZK HUN:HUF ROU:RON BGR:BGN TUR:TRY ISR:ILS ARE:AED SAU:SAR QAT:QAR "
            "EGY:EGP ZAF:ZAR NGA:NGN KEN:KES TZA:TZS PAK:PKR IND:INR CHN:CNY HKG:HKD MAC:MOP TWN:TWD JPN:JPY KOR:KRW "
            "SGP:SGD MYS:MYR THA:THB IDN:IDR PHL:PHP VNM:VND AUS:AUD NZL:NZD BRA:BRL ARG:USD CHL:CLP COL:COP PER:PEN "
            "URY:USD ECU:USD BOL:USD PRY:USD CRI:USD PAN:USD GTM:USD DOM:USD SLV:USD HND:USD NIC:USD JAM:USD TTO:USD "
            "KAZ:KZT UKR:USD GEO:USD ARM:USD AZE:USD ISL:USD MNG:USD LKA:USD BGD:USD NPL:USD KHM:USD LAO:USD";
        for (const QString &pair : QString::fromLatin1(pairs).split(u' ', Qt::SkipEmptyParts)) {
            table.insert(pair.section(u':', 0, 0), pair.section(u':', 1, 1));
        }
        return table;
    }();
    return territories;
}

// Apple's price tiers in US dollars: ten-cent steps to 9.99, then coarser
// ones up to 9,999.99 for an app, 999.99 for a subscription.
const std::vector<double> &dollarLadder(bool subscription)
{
    // A tier is a position in this list, and price point ids carry that position, so adding or
    // removing a step shifts the tiers after it. The app list has 508 steps; 4.99 is number 47,
    // since (499 - 29) / 10 = 47.
    static const std::vector<double> app = [] {
        std::vector<double> steps;
        // Counting in whole cents and dividing once gives the double nearest to each price, the
        // same value a literal such as 4.99 has. subscriptionPrices() relies on that when it looks
        // up 4.99 with an exact comparison; adding 0.1 repeatedly would drift away from it.
        for (int cents = 29; cents <= 999; cents += 10) {
            steps.push_back(cents / 100.0);
        }
        for (int cents = 1049; cents <= 4999; cents += 50) {
            steps.push_back(cents / 100.0);
        }
        for (int dollars = 50; dollars < 100; ++dollars) {
            steps.push_back(dollars + 0.99);
        }
        for (int dollars = 104; dollars < 200; dollars += 5) {
            steps.push_back(dollars + 0.99);
        }
        for (int dollars = 209; dollars < 1000; dollars += 10) {
            steps.push_back(dollars + 0.99);
        }
        for (int dollars = 1049; dollars < 10000; dollars += 50) {
            steps.push_back(dollars + 0.99);
        }
        return steps;
    }();
    // Cuts the app list just before 1049.99, which leaves 328 steps with 999.99 as the last. If
    // the app steps changed so that 1049.99 no longer occurred, find would return the end and
    // subscriptions would silently get the whole app list.
    static const std::vector<double> subscriptionSteps(app.begin(), std::find(app.begin(), app.end(), 1049.99));
    return subscription ? subscriptionSteps : app;
}

// A price point's id, as App Store Connect writes it: the owner, territory
// and tier in base64 JSON.
QString pricePointID(const QString &owner, const QString &territory, int tier)
{
    // Tier 47 of asc-app-1 in the USA encodes {"s":"asc-app-1","t":"USA","p":"10047"}. The text is
    // put together without JSON escaping, so owner and territory must not hold quotes or
    // backslashes. readPricePointID() is the inverse, and the 10000 offset has to be the same in
    // both.
    const QByteArray text = "{\"s\":\"" + owner.toUtf8() + "\",\"t\":\"" + territory.toUtf8() + "\",\"p\":\""
                            + QByteArray::number(10000 + tier) + "\"}";
    return QString::fromLatin1(text.toBase64(QByteArray::OmitTrailingEquals));
}

// What a price point id says about itself. The tier is an index into ladder() for the territory,
// and whether the app or the subscription list applies depends on the caller.
struct PointReference {
    QString owner;
    QString territory;
    int tier = -1;
};

// Gives nullopt when the text does not decode to JSON, when a member is missing or is not a
// string, or when the tier is not a number. Only the form is checked: "p":"5" decodes to tier
// -9995. Callers therefore compare the owner and test the tier against both ends of the ladder.
std::optional<PointReference> readPricePointID(const QString &id)
{
    try {
        const Json parsed = Json::parse(QByteArray::fromBase64(id.toLatin1()).toStdString());
        PointReference reference{QString::fromStdString(parsed.at("s").get<std::string>()),
                                 QString::fromStdString(parsed.at("t").get<std::string>()),
                                 std::stoi(parsed.at("p").get<std::string>()) - 10000};
        return reference;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// Owns the OpenSSL key. EVP_PKEY_free accepts null, so the holder can be destroyed when the
// constructor throws before a key was read. A copy would free the key twice; it is held through a
// unique_ptr.
struct StandInServices::KeyHolder {
    EVP_PKEY *key = nullptr;
    ~KeyHolder() { EVP_PKEY_free(key); }
};

// Gives the built-in table alone. currencyOf() also knows the currencies of the purchasing-power
// dataset and prefers those.
const QHash<QString, QString> &StandInServices::territoryCurrencies()
{
    return knownTerritories();
}

// The one tracked app that the services agree on: its track id answers lookups, its name steers
// ranking(), and its bundle id is the one the App Store Connect app list matches. ownResult()
// spells out the link slug and artist id by hand, so a new name has to be carried over there.
StandInServices::OwnApp StandInServices::focusApp()
{
    return OwnApp{1450000001, u"Focus Flow: Study Timer"_s, u"Obrel Demo Ltd"_s, u"com.example.focus"_s};
}

// Loading order is visible to clients: lookups list an id's apps in the order the catalogues were
// loaded, and icon numbers run on from one catalogue to the next. Handlers are installed last,
// when the data they read is complete. A missing fixture, invalid JSON or an unreadable key throws
// out of the constructor.
StandInServices::StandInServices(const QString &dataDir) : m_dataDir(dataDir), m_key(std::make_unique<KeyHolder>())
{
    // The catalogues: real-looking iPhone, iPad and Mac apps, their icons served here.
    loadCatalogue(u"software"_s, u"search-photo-editor.json"_s, false);
    loadCatalogue(u"iPadSoftware"_s, u"search-ipad.json"_s, false);
    loadCatalogue(u"macSoftware"_s, u"search-mac.json"_s, true);
    m_backendDataset = readFixture(m_dataDir + u"/standin/backend-ppp-current.json"_s);
    // The dataset is parsed only to collect its currencies. answerBackend() sends the bytes as
    // they were read, so the currencies a client learns from it are the ones the price ladders
    // use.
    const Json dataset = Json::parse(m_backendDataset.toStdString());
    for (const Json &rate : dataset["value"]["rates"]) {
        m_currencies.insert(QString::fromStdString(rate["appleTerritoryID"].get<std::string>()),
                            QString::fromStdString(rate["currencyCode"].get<std::string>()));
    }
    const QByteArray pem = readFixture(privateKeyPath());
    // The BIO reads straight from pem's memory without copying it, so pem has to stay alive until
    // the key is parsed. The BIO is freed before the key is tested, so the throwing path does not
    // leak it.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    m_key->key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!m_key->key) {
        throw std::runtime_error("unreadable stand-in signing key");
    }

    // The two localizations the store page starts with. en-US is also the primaryLocale that the
    // app list reports, so it has to be among them.
    page.addLocale(u"en-US"_s, u"Focus Flow: Study Timer"_s, u"Pomodoro for deep work"_s,
                   u"focus,timer,study,pomodoro,productivity"_s,
                   u"Focus Flow turns study time into calm, timed blocks.\n\nPlan sessions, take short breaks and see your week."_s);
    page.addLocale(u"de-DE"_s, u"Focus Flow: Lern-Timer"_s, u"Pomodoro für tiefes Arbeiten"_s,
                   u"fokus,timer,lernen,pomodoro"_s, u"Focus Flow macht aus Lernzeit ruhige, getaktete Blöcke."_s);

    // Builds the same wrapper for each service around its own answer method. The lambda keeps this
    // as a raw pointer, so the object must stay where it is for as long as its servers can call
    // their handlers.
    const auto serve = [this](LoopbackServer &server, const char *service,
                              StubResponse (StandInServices::*answer)(const RecordedRequest &)) {
        server.setHandler([this, service, answer](const RecordedRequest &request) {
            // A fault of the stand-in answers this request only; the
            // process keeps serving.
            QString fault;
            // The order is observe, replace, answer. onRequest therefore sees requests that
            // faultFor goes on to replace. A replaced request never reaches its answer method, so
            // it publishes nothing, takes no queued reply and does not count as a refused token.
            try {
                if (onRequest) {
                    onRequest(service, request);
                }
                if (faultFor) {
                    if (auto fault = faultFor(service, request)) {
                        return *std::move(fault);
                    }
                }
                return (this->*answer)(request);
            } catch (const std::exception &error) {
                fault = QString::fromLocal8Bit(error.what());
            } catch (...) {
                fault = u"unknown exception"_s;
            }
            // Reached only after an exception; ordinary refusals such as 404 or 409 return earlier
            // and leave the count alone. The logged address drops the scheme and host, since the
            // service name already tells which server it was.
            ++faults;
            qWarning("stand-in fault: %s %s %s: %s", service, request.method.constData(),
                     qPrintable(request.url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority)), qPrintable(fault));
            return StubResponse::json(R"({"error": "stand-in fault"})", 500);
        });
    };
    serve(appStore, "appstore", &StandInServices::answerAppStore);
    serve(appStoreWeb, "appstore-web", &StandInServices::answerWebSearch);
    serve(appStoreConnect, "appstoreconnect", &StandInServices::answerAppStoreConnect);
    serve(openAI, "openai", &StandInServices::answerOpenAI);
    serve(backend, "backend", &StandInServices::answerBackend);
    serve(analytics, "analytics", &StandInServices::answerAnalytics);
}

// Defaulted here because KeyHolder is a complete type only in this file, and a unique_ptr cannot
// delete an incomplete one.
StandInServices::~StandInServices() = default;

// The client has to sign its App Store Connect tokens with this same file, because acceptsToken()
// verifies them against the key read from it.
QString StandInServices::privateKeyPath() const
{
    return m_dataDir + u"/pagesync/signing-key.p8"_s;
}

// Seven variables for six servers: the analytics server also hosts the update feed, at
// /appcast.xml. Of the base addresses, only App Store Connect's gets a slash appended.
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

// Changes the environment of the running process, which programs started afterwards inherit. Code
// that has already read the variables will not notice, so this belongs before the client's set-up.
void StandInServices::exportEnvironment() const
{
    for (const auto &[name, value] : environment()) {
        qputenv(name.constData(), value);
    }
}

namespace {

// The name part of a store link: "Focus Flow: Study Timer" → "focus-flow-study-timer".
std::string slugOf(const Json &name)
{
    // Each run of characters outside a-z and 0-9 becomes one dash, so "Photo & Video!" gives
    // "photo-video-" before the ends are trimmed. A value that is not a string, or a name without
    // such letters or digits, ends as "app", so the link never has an empty segment.
    QString slug = name.is_string() ? QString::fromStdString(name.get<std::string>()).toLower() : QString();
    static const QRegularExpression other(u"[^a-z0-9]+"_s);
    slug.replace(other, u"-"_s);
    while (slug.startsWith(u'-')) {
        slug.remove(0, 1);
    }
    while (slug.endsWith(u'-')) {
        slug.chop(1);
    }
    return (slug.isEmpty() ? u"app"_s : slug).toStdString();
}

// Where the tracked app's icon lives on the image host.
constexpr const char *ownIconFolder =
    "/image/thumb/Purple126/v4/7f/3a/91/7f3a9120-5b6e-4c2d-9e11-0d4c2a6b8e71/AppIcon-0-0-1x_U007emarketing-0-10-0-85-220.png";

// The link names the us storefront whatever the request. appResultFor() later swaps that exact
// beginning for the country asked for, so the two texts must stay the same.
std::string storefrontLink(const char *kind, const std::string &slug, qint64 id, bool mac)
{
    return std::string("https://apps.apple.com/us/") + kind + '/' + slug + "/id" + std::to_string(id)
           + (mac ? "?mt=12&uo=4" : "?uo=4");
}

// Falls back when the member is missing, is text, or was written with a decimal point: 4.0 counts
// as a floating-point number and is not accepted.
qint64 integerOr(const Json &entry, const char *key, qint64 fallback)
{
    const auto it = entry.find(key);
    return it != entry.end() && it->is_number_integer() ? it->get<qint64>() : fallback;
}

} // namespace

// Turns a recorded search reply into one entity's catalogue. Artwork and store links are rewritten
// once here, while the per-country changes are made for each reply by appResultFor(). Entries are
// only ever appended, because m_byTrackID and the ranking refer to them by position.
void StandInServices::loadCatalogue(const QString &entity, const QString &fixture, bool mac)
{
    const Json parsed = Json::parse(readFixture(m_dataDir + u"/catalogue/"_s + fixture).toStdString());
    const std::string base = appStore.baseUrl().toString().toStdString();
    QList<Json> &apps = m_catalogues[entity];
    for (Json entry : parsed["results"]) {
        const qint64 id = integerOr(entry, "trackId", 0);
        // The number of icons registered so far, so the first app gets 0. iconReply() derives both
        // colour and letter from it: icon 2 has hue 94 and the letter C.
        const int icon = int(m_iconPaths.size());
        // Artwork on the image host's path, the host being this stand-in.
        const QByteArray digest = QCryptographicHash::hash(QByteArray::number(id), QCryptographicHash::Md5).toHex();
        // Lays the 32 hex digits of the id's digest out as three two-digit folders and an
        // 8-4-4-4-12 group. The number after "Purple" runs from 112 to 221 and follows the load
        // position, so an app listed in two catalogues normally gets a path for each.
        const std::string folder = "/image/thumb/Purple" + std::to_string(112 + icon % 110) + "/v4/"
                                   + digest.mid(0, 2).toStdString() + '/' + digest.mid(2, 2).toStdString() + '/'
                                   + digest.mid(4, 2).toStdString() + '/' + digest.mid(0, 8).toStdString() + '-'
                                   + digest.mid(8, 4).toStdString() + '-' + digest.mid(12, 4).toStdString() + '-'
                                   + digest.mid(16, 4).toStdString() + '-' + digest.mid(20, 12).toStdString()
                                   + "/AppIcon-0-0-1x_U007emarketing-0-7-0-85-220.png";
        // Registered without the file name. answerAppStore() cuts the last segment off a requested
        // path before looking it up, so the 60, 100 and 512 pixel addresses all lead to one icon.
        m_iconPaths.insert(QString::fromStdString(folder), icon);
        const std::string small = mac ? "bb.png" : "bb.jpg";
        entry["artworkUrl60"] = base + folder + "/60x60" + small;
        entry["artworkUrl100"] = base + folder + "/100x100" + small;
        entry["artworkUrl512"] = base + folder + "/512x512bb.png";
        // An entry without a usable track id keeps the link it came with, as no store address can
        // be formed for it. The artist link below follows the same rule.
        if (id > 0) {
            entry["trackViewUrl"] = storefrontLink("app", slugOf(entry.value("trackName", Json())), id, mac);
        }
        if (const qint64 artist = integerOr(entry, "artistId", 0); artist > 0) {
            entry["artistViewUrl"] = storefrontLink("developer", slugOf(entry.value("artistName", Json())), artist, mac);
        }
        entry.erase("screenshotUrls");
        entry.erase("ipadScreenshotUrls");
        entry.erase("description");
        apps.append(entry);
        // Stores the entity and position, not a pointer, because appending to the list may move
        // its elements. An id found in several catalogues collects one pair for each.
        m_byTrackID[id].append({entity, int(apps.size() - 1)});
    }
}

// An entity without a catalogue gets the iPhone apps instead of an error. The fallback is
// dereferenced unchecked, so the "software" catalogue must exist; the constructor loads it first.
const QList<Json> &StandInServices::catalogue(const QString &entity) const
{
    const auto it = m_catalogues.constFind(entity);
    return it != m_catalogues.cend() ? *it : *m_catalogues.constFind(u"software"_s);
}

// Works on a copy, so the catalogue keeps its us figures and every country is derived from the
// same start. For us only the links are touched, and they come out unchanged.
Json StandInServices::appResultFor(const Json &entry, const QString &country) const
{
    Json result = entry;
    // Links name the storefront they were asked in.
    for (const char *key : {"trackViewUrl", "artistViewUrl"}) {
        if (const auto it = result.find(key); it != result.end() && it->is_string()) {
            std::string link = it->get<std::string>();
            const std::string us = "https://apps.apple.com/us/";
            if (link.starts_with(us)) {
                link.replace(0, us.size(), "https://apps.apple.com/" + country.toLower().toStdString() + '/');
            }
            *it = link;
        }
    }
    // Ratings differ from storefront to storefront; an app without ratings
    // (most Mac apps) has none anywhere.
    const qint64 count = integerOr(entry, "userRatingCount", 0);
    if (country.toLower() != u"us" && count > 0) {
        // Hashing country and id together gives an app the same figures each time a storefront is
        // asked, whether as "DE" or "de". The divisor lies between 8 and 47: with spread 2 it is
        // 10, and 18420 ratings become 1842. Division drops the remainder, so a small count can
        // reach 0.
        const quint32 spread = stableHash(country + QString::number(integerOr(entry, "trackId", 0)));
        const qint64 divisor = 8 + spread % 40;
        result["userRatingCount"] = count / divisor;
        // The fallback of -1 separates a missing member from a real 0, so the field is not added
        // to entries that never had it.
        if (const qint64 current = integerOr(entry, "userRatingCountForCurrentVersion", -1); current >= 0) {
            result["userRatingCountForCurrentVersion"] = current / divisor;
        }
        // Keeps the kind of number the entry had. A whole average stays an integer, 4 or 5; a
        // fractional one becomes 3.6 to 4.9 in steps of a tenth, for example 3.6 + 5 / 10 = 4.1
        // when spread % 14 is 5.
        if (const auto it = entry.find("averageUserRating"); it != entry.end() && it->is_number_integer()) {
            result["averageUserRating"] = qint64(4 + spread % 2);
        } else if (it != entry.end() && it->is_number()) {
            result["averageUserRating"] = 3.6 + double(spread % 14) / 10.0;
        }
    }
    return result;
}

// Builds the tracked app's us entry in the same shape as the catalogue's; callers still pass it
// through appResultFor(). The Mac form has no ratings, and since that method leaves a count of 0
// alone, it has none in any storefront.
Json StandInServices::ownResult(const QString &entity) const
{
    const OwnApp own = focusApp();
    const bool mac = entity == u"macSoftware";
    const std::string base = appStore.baseUrl().toString().toStdString();
    const std::string folder = ownIconFolder;
    // The averages wrap both branches in Json so that the Mac value stays the integer 0. With
    // plain numbers the conditional would turn it into a double, and it would be written as 0.0.
    Json entry{{"trackId", own.trackID},
               {"trackName", own.name.toStdString()},
               {"sellerName", own.seller.toStdString()},
               {"artistName", own.seller.toStdString()},
               {"artistId", 1450000000},
               {"bundleId", own.bundleID.toStdString()},
               {"kind", mac ? "mac-software" : "software"},
               {"wrapperType", "software"},
               {"primaryGenreName", "Productivity"},
               {"primaryGenreId", 6007},
               {"genreIds", Json::array({"6007", "6017"})},
               {"genres", Json::array({"Productivity", "Education"})},
               {"price", 0},
               {"formattedPrice", "Free"},
               {"currency", "USD"},
               {"averageUserRating", mac ? Json(0) : Json(4.7)},
               {"userRatingCount", mac ? 0 : 18420},
               {"averageUserRatingForCurrentVersion", mac ? Json(0) : Json(4.72)},
               {"userRatingCountForCurrentVersion", mac ? 0 : 2310},
               {"releaseDate", "2021-04-12T07:00:00Z"},
               {"currentVersionReleaseDate", "2025-02-03T18:20:11Z"},
               {"version", "2.4"},
               {"minimumOsVersion", mac ? "12.0" : "16.0"},
               {"trackViewUrl", storefrontLink("app", "focus-flow-study-timer", own.trackID, mac)},
               {"artistViewUrl", storefrontLink("developer", "obrel-demo-ltd", 1450000000, mac)},
               {"artworkUrl60", base + folder + (mac ? "/60x60bb.png" : "/60x60bb.jpg")},
               {"artworkUrl100", base + folder + (mac ? "/100x100bb.png" : "/100x100bb.jpg")},
               {"artworkUrl512", base + folder + "/512x512bb.png"}};
    if (!mac) {
        entry["supportedDevices"] = Json::array({"iPhone12-iPhone12", "iPadAir4-iPadAir4"});
        entry["features"] = Json::array({"iosUniversal"});
    }
    return entry;
}

// The order depends on term and entity alone; country plays no part, it only changes the figures
// filled in later. An index of 0 or more points into the catalogue, while -1 means the element
// carries its own JSON.
QList<StandInServices::Listed> StandInServices::ranking(const QString &term, const QString &entity) const
{
    const OwnApp own = focusApp();
    const QList<Json> &apps = catalogue(entity);
    const quint32 seed = stableHash(term);
    // Niche terms list fewer apps; the catalogue is rotated per term.
    const int size = int(apps.size());
    // Take a seed of 10 and a catalogue of 200: 10 % 3 is 1, so 24 + 10 = 34 apps are listed,
    // starting at position 10 and going on to 17, 24 and so forth, wrapping at the end. Steps of 7
    // visit each app at most once as long as the catalogue size is not a multiple of 7.
    const int available = seed % 3 == 0 ? size : std::min(size, 24 + int(seed % 150));
    QList<Listed> ranked;
    ranked.reserve(available + 1);
    for (int i = 0; i < available; ++i) {
        ranked.append(Listed{entity, (int(seed % 197) + i * 7) % size, Json()});
    }
    // A few leading apps carry the term in their name, as real results do;
    // an entry without a name is served as it is.
    const int titled = 1 + int(seed % 6);
    // For the term "collage", "Pixel - Photo Editor" becomes "Pixel - collage", as only the part
    // before the first " - " is kept. The change is made on a copy stored with index -1, so
    // neither the catalogue nor the cached text of the app is affected. Seed 10 renames 1 + 4 = 5
    // apps.
    for (int i = 0; i < titled && i < ranked.size(); ++i) {
        const Json &listed = apps[ranked[i].index];
        const auto name = listed.find("trackName");
        if (name == listed.end() || !name->is_string() || name->get<std::string>().empty()) {
            continue;
        }
        Json renamed = listed;
        renamed["trackName"] =
            (QString::fromStdString(name->get<std::string>()).section(u" - "_s, 0, 0) + u" - "_s + term).toStdString();
        ranked[i] = Listed{entity, -1, std::move(renamed)};
    }
    Listed ownEntry{entity, -1, ownResult(entity)};
    const QString lowerTerm = term.toLower();
    // A term that is part of the app's name, such as "timer", or that contains "focus flow" puts
    // the app first; so does an empty term. Otherwise it is inserted somewhere from second to
    // fifteenth place, or left out when the seed is divisible by 4, which gives terms it does not
    // rank for. Seed 10 inserts at index 1 + 10 = 11, twelfth place.
    if (own.name.toLower().contains(lowerTerm) || lowerTerm.contains(u"focus flow"_s)) {
        ranked.prepend(std::move(ownEntry));
    } else if (seed % 4 != 0) {
        ranked.insert(std::min<qsizetype>(ranked.size(), 1 + seed % 14), std::move(ownEntry));
    }
    return ranked;
}

// The web search page's way to the results, as JSON objects. It shares ranking() with /search, so
// the same term and entity come out in the same order on both. The limit counts the tracked app
// too.
Json StandInServices::searchResults(const QString &term, const QString &country, int limit, const QString &entity) const
{
    const QList<Json> &apps = catalogue(entity);
    const QList<Listed> ranked = ranking(term, entity);
    Json results = Json::array();
    for (int i = 0; i < ranked.size() && i < limit; ++i) {
        results.push_back(appResultFor(ranked[i].index >= 0 ? apps[ranked[i].index] : ranked[i].entry, country));
    }
    return results;
}

// Keeps the finished text of each catalogue app per entity and country, since the same apps come
// back for many terms. A slot is filled on first use, and null marks one not yet built. This holds
// because catalogues do not change once the constructor is done. The index must lie within the
// catalogue.
QByteArray StandInServices::resultText(const QString &entity, int index, const QString &country) const
{
    const QList<Json> &apps = catalogue(entity);
    auto texts = m_resultTexts.find(std::pair(entity, country));
    if (texts == m_resultTexts.end()) {
        // Bounded however many storefronts and entities are asked for.
        if (m_resultTexts.size() >= 64) {
            // Drops the whole cache at 64 pairs. This happens before the new row is inserted and
            // before a reference into it is taken, so nothing held here is left dangling.
            m_resultTexts.clear();
        }
        texts = m_resultTexts.insert(std::pair(entity, country), QList<QByteArray>(apps.size()));
    }
    QByteArray &text = (*texts)[index];
    if (text.isNull()) {
        text = json::dump(appResultFor(apps[index], country));
    }
    return text;
}

// Joins cached texts instead of building one large JSON value. Elements with index -1, the renamed
// apps and the tracked one, are not cached and are written afresh each time. resultCount is the
// number of results sent, after any limit was applied.
QByteArray StandInServices::resultsReply(const QList<Listed> &results, const QString &country) const
{
    // json::dump's compact text, written member by member.
    QByteArray text = "{\"resultCount\":" + QByteArray::number(results.size()) + ",\"results\":[";
    for (qsizetype i = 0; i < results.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        const Listed &result = results[i];
        text += result.index >= 0 ? resultText(result.entity, result.index, country)
                                  : json::dump(appResultFor(result.entry, country));
    }
    text += "]}";
    return text;
}

// Answers the top-free chart of a country, overall when genre is empty. The order is seeded by
// country and genre together, so each pair has a chart of its own that stays the same on every
// request.
StubResponse StandInServices::chartFeed(const QString &country, const QString &genre) const
{
    const std::string cc = country.toStdString();
    const std::string self = "https://itunes.apple.com/" + cc + "/rss/topfreeapplications/limit=100"
                             + (genre.isEmpty() ? std::string() : "/genre=" + genre.toStdString()) + "/json";
    Json feed{{"author", {{"name", {{"label", "iTunes Store"}}}, {"uri", {{"label", "http://www.apple.com/itunes/"}}}}},
              {"updated", {{"label", "2025-03-01T01:12:09-07:00"}}},
              {"rights", {{"label", "Copyright 2008 Apple Inc."}}},
              {"title", {{"label", "iTunes Store: Top Free Applications"}}},
              {"icon", {{"label", "http://itunes.apple.com/favicon.ico"}}},
              {"link", Json::array({Json{{"attributes", {{"rel", "alternate"}, {"type", "text/html"},
                                                         {"href", "https://apps.apple.com/WebObjects/MZStore.woa/wa/viewTop?cc="
                                                                      + cc + "&id=1&popId=27"}}}},
                                    Json{{"attributes", {{"rel", "self"}, {"href", self}}}}})},
              {"id", {{"label", self}}}};
    // A category nobody publishes in has no entries at all, and a thin one a
    // single entry, which the feed writes as an object rather than a list.
    const int wanted = genre == u"6021" ? 0 : genre == u"6026" ? 1 : 100;
    const QList<Json> &apps = catalogue(u"software"_s);
    const quint32 seed = stableHash(country + genre);
    Json entries = Json::array();
    // Walks the catalogue in steps of 3 until enough named apps are found. The bound of four times
    // the catalogue size ends the loop when too few have a name; a catalogue with fewer than 100
    // usable apps may repeat some to fill the chart. For a wanted count of 0 the loop never
    // starts.
    for (int i = 0; entries.size() < size_t(wanted) && i < 4 * apps.size(); ++i) {
        const Json &app = apps[(int(seed % 199) + i * 3) % apps.size()];
        const auto name = app.find("trackName");
        if (name == app.end() || !name->is_string() || name->get<std::string>().empty()) {
            continue;  // chart entries always carry a name
        }
        const std::string id = std::to_string(integerOr(app, "trackId", 0));
        // Goes through appResultFor() only for the link, which has to name the chart's own
        // country.
        const std::string link = appResultFor(app, country).value("trackViewUrl", std::string());
        const std::string artist = app.value("artistName", std::string("Unknown"));
        const std::string genreID = std::to_string(integerOr(app, "primaryGenreId", 6008));
        const std::string genreName = app.value("primaryGenreName", std::string("Photo & Video"));
        const std::string icon = app.value("artworkUrl100", std::string());
        entries.push_back(Json{
            {"im:name", {{"label", name->get<std::string>()}}},
            {"im:image", Json::array({Json{{"label", icon}, {"attributes", {{"height", "53"}}}},
                                      Json{{"label", icon}, {"attributes", {{"height", "75"}}}},
                                      Json{{"label", icon}, {"attributes", {{"height", "100"}}}}})},
            {"summary", {{"label", "A capable app."}}},
            {"im:price", {{"label", "Get"}, {"attributes", {{"amount", "0.00000"}, {"currency", "USD"}}}}},
            {"im:contentType", {{"attributes", {{"term", "Application"}, {"label", "Application"}}}}},
            {"rights", {{"label", "© " + artist}}},
            {"title", {{"label", name->get<std::string>() + " - " + artist}}},
            {"link", {{"attributes", {{"rel", "alternate"}, {"type", "text/html"}, {"href", link}}}}},
            {"id", {{"label", link}, {"attributes", {{"im:id", id}, {"im:bundleId", app.value("bundleId", std::string())}}}}},
            {"im:artist", {{"label", artist}}},
            {"category", {{"attributes", {{"im:id", genreID}, {"term", genreName}, {"label", genreName},
                                          {"scheme", "https://apps.apple.com/" + cc + "/genre/id" + genreID + "?uo=2"}}}}},
            {"im:releaseDate", {{"label", "2024-01-17T10:12:03-07:00"}, {"attributes", {{"label", "January 17, 2024"}}}}}});
    }
    // One entry is written as a bare object and none leaves the member out altogether, so a reader
    // of the feed has to cope with three shapes.
    if (entries.size() == 1) {
        feed["entry"] = entries[0];
    } else if (!entries.empty()) {
        feed["entry"] = entries;
    }
    return StubResponse::json(json::dump(Json{{"feed", feed}}));
}

// Serves the image host, search, lookup and chart feed from one server, told apart by path alone;
// the request method is not looked at.
StubResponse StandInServices::answerAppStore(const RecordedRequest &request)
{
    const QString path = request.path();
    if (path.startsWith(u"/image/thumb/"_s)) {
        // The tracked app's icon is not in the table because loadCatalogue() never sees it. It is
        // matched by its fixed folder and gets icon 7, the letter H.
        const auto icon = m_iconPaths.constFind(path.section(u'/', 0, -2));
        if (icon != m_iconPaths.cend()) {
            return iconReply(*icon);
        }
        return path.startsWith(QLatin1String(ownIconFolder)) ? iconReply(7) : notFound();
    }
    if (path == u"/search") {
        // Queued faults go out one per search, oldest first. Lookups, charts and icons leave the
        // queue alone.
        if (!searchFaults.empty()) {
            StubResponse fault = searchFaults.front();
            searchFaults.pop_front();
            return fault;
        }
        const QString country = queryValue(request, u"country"_s);
        // A missing or non-numeric limit reads as 0 and becomes 1, and 500 becomes 200, so a
        // search never fails over its limit.
        const int limit = std::clamp(queryValue(request, u"limit"_s).toInt(), 1, 200);
        const QString entity = queryValue(request, u"entity"_s);
        QList<Listed> results = ranking(queryValue(request, u"term"_s), entity.isEmpty() ? u"software"_s : entity);
        // Taking the smaller of the two sizes means the list is only ever shortened; a larger
        // limit must not pad it with blank entries.
        results.resize(std::min<qsizetype>(results.size(), limit));
        return StubResponse::json(resultsReply(results, country));
    }
    if (path == u"/lookup") {
        const QString country = queryValue(request, u"country"_s);
        // Results follow the order of the ids asked for. An id in no catalogue adds nothing, so
        // the reply can hold fewer results than ids, and an id in several catalogues adds one
        // result for each. The tracked app is always answered in its iPhone form.
        const QStringList ids = queryValue(request, u"id"_s).split(u',', Qt::SkipEmptyParts);
        QList<Listed> results;
        for (const QString &id : ids) {
            if (id.toLongLong() == focusApp().trackID) {
                results.append(Listed{u"software"_s, -1, ownResult(u"software"_s)});
                continue;
            }
            // The catalogues' apps of this id, iPhone, iPad then Mac.
            for (const auto &[entity, index] : m_byTrackID.value(id.toLongLong())) {
                results.append(Listed{entity, index, Json()});
            }
        }
        return StubResponse::json(resultsReply(results, country));
    }
    // /<cc>/rss/topfreeapplications/limit=100[/genre=<id>]/json
    static const QRegularExpression chart(u"^/([a-z]{2})/rss/topfreeapplications/limit=100(?:/genre=(\\d+))?/json$"_s);
    // The pattern covers the whole path, so an uppercase country or a limit other than 100 falls
    // through to not found. Without a genre the second capture is empty, which chartFeed() takes
    // as the overall chart.
    if (const auto match = chart.match(path); match.hasMatch()) {
        return chartFeed(match.captured(1), match.captured(2));
    }
    return notFound();
}

StubResponse StandInServices::answerWebSearch(const RecordedRequest &request)
{
    // The queue is looked at before the path, so any request to this server uses up a fault, even
    // one that would have been not found.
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
    // Sixty results at most, for the country named in the path. Only their ids reach the page, in
    // ranking order, inside the script element; a reader has to look up everything else.
    const Json results = searchResults(queryValue(request, u"term"_s), match.captured(1), 60);
    QByteArray html = "<!DOCTYPE html><html><head><title>App Store</title></head><body><script type=\"fastboot/shoebox\">{\"results\":[";
    for (size_t i = 0; i < results.size(); ++i) {
        html += (i ? "," : "") + QByteArray("{\"adamId\":\"") + QByteArray::number(integerOr(results[i], "trackId", 0)) + "\"}";
    }
    html += "]}</script></body></html>";
    return StubResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, html, false};
}

// Checks the token the way the service would: form, header, issuer and audience, lifetime, then
// signature. The cheap comparisons come first and the signature last. Parts that cannot be parsed
// as JSON give false.
bool StandInServices::acceptsToken(const RecordedRequest &request) const
{
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    if (!authorization.startsWith("Bearer ")) {
        return false;
    }
    // Seven is the length of "Bearer ". What remains must be exactly header, claims and signature,
    // separated by dots.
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
    // The lifetime has to be exactly ten minutes: issued at 1000 and expiring at 1600 passes, 1601
    // does not. A client that chooses another lifetime is refused even while its token is still
    // current.
    if (expires - issued != 600 || expires < QDateTime::currentSecsSinceEpoch()) {
        return false;
    }
    const QByteArray signature = decode(parts[2]);
    if (signature.size() != 64) {
        return false;
    }
    // An ES256 token carries the signature as two 32-byte numbers side by side, while OpenSSL
    // verifies the DER form, so it is converted first. ECDSA_SIG_set0 takes ownership of both
    // numbers; freeing the pair frees them too, and they must not be freed separately.
    ECDSA_SIG *pair = ECDSA_SIG_new();
    ECDSA_SIG_set0(pair, BN_bin2bn(reinterpret_cast<const unsigned char *>(signature.constData()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char *>(signature.constData()) + 32, 32, nullptr));
    // Starting from null makes i2d_ECDSA_SIG allocate the buffer, which is why it is released with
    // OPENSSL_free below.
    unsigned char *der = nullptr;
    const int derLength = i2d_ECDSA_SIG(pair, &der);
    ECDSA_SIG_free(pair);
    // The signature covers the encoded text exactly as it arrived. Encoding the parsed JSON again
    // could change spacing or member order and break the match.
    const QByteArray signedPart = parts[0] + '.' + parts[1];
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Both calls are compared with 1 because OpenSSL also reports errors with negative values,
    // which would count as true in a plain test.
    const bool valid = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, m_key->key) == 1
                       && EVP_DigestVerify(context, der, size_t(derLength),
                                           reinterpret_cast<const unsigned char *>(signedPart.constData()),
                                           size_t(signedPart.size()))
                              == 1;
    EVP_MD_CTX_free(context);
    OPENSSL_free(der);
    return valid;
}

// Gives a territory's prices as text, where index i is tier i of dollarLadder(). App and
// subscription lists are cached under separate keys, "USA/a" and "USA/s", because they differ in
// length. Each dollar step must yield exactly one price, or ids and prices would fall out of step.
QStringList StandInServices::ladder(const QString &territory, bool subscription)
{
    const QString key = territory + (subscription ? u"/s"_s : u"/a"_s);
    if (const auto it = m_ladders.constFind(key); it != m_ladders.cend()) {
        return *it;
    }
    const QString currency = currencyOf(territory);
    const double scale = currencyScale(currency);
    const bool whole = wholeCurrency(currency);
    QStringList prices;
    double previous = 0;
    for (const double dollars : dollarLadder(subscription)) {
        // With CAD at 1.4, 4.99 becomes 6.986, is raised to the next tenth, 7.0, and ends as 6.99.
        // The small 1e-9 keeps a product that lands a hair above a whole tenth from being pushed
        // up a full step.
        double local = dollars * scale;
        // Local prices end in 9 (or round to tens) and never repeat a tier.
        local = whole ? std::round(local / 10) * 10 : std::ceil(local * 10 - 1e-9) / 10 - 0.01;
        // Rounding can give neighbouring tiers the same price. With INR at 80, 0.69 gives 55.2 and
        // thus 60, and 0.79 gives 63.2 and thus 60 again, so the second is raised to 70. Adding
        // 0.1 in the other currencies keeps the final 9.
        if (local <= previous) {
            local = previous + (whole ? 10 : 0.1);
        }
        previous = local;
        prices.append(QString::number(local, 'f', whole ? 0 : 2));
    }
    m_ladders.insert(key, prices);
    return prices;
}

// The dataset's currency wins over the built-in table. An empty result means the territory is
// unknown, which pricePoints() answers with an empty list.
QString StandInServices::currencyOf(const QString &territory) const
{
    return m_currencies.value(territory, knownTerritories().value(territory));
}

// Lists one territory's tiers, page by page, for the app or for a subscription; the owner goes
// into each id, so a price point of one cannot be used for the other. Without a limit a page holds
// 50.
StubResponse StandInServices::pricePoints(const RecordedRequest &request, const QString &owner, const QString &kind)
{
    const bool subscription = kind == u"subscriptionPricePoints";
    QString territory = queryValue(request, u"filter[territory]"_s);
    const int limit = queryValue(request, u"limit"_s).isEmpty() ? 50 : queryValue(request, u"limit"_s).toInt();
    // Text that is not a number reads as 0 and is refused here as well. The limit is checked
    // before the territory, so a bad limit is reported even for an unknown territory.
    if (limit < 1 || limit > 200) {
        return pagingRefusal(request);
    }
    if (currencyOf(territory).isEmpty()) {
        return StubResponse::json(asc::list(request, Json::array(), 0));
    }
    const QString currency = currencyOf(territory);
    const QStringList prices = ladder(territory, subscription);
    const int offset = cursorOffset(request);
    const bool includeTerritory = queryValue(request, u"include"_s).split(u',').contains(u"territory"_s);
    Json data = Json::array();
    const int count = int(prices.size());
    // The index runs over the whole ladder, not the page, because it becomes the tier in the id.
    // An offset past the end gives an empty page with no next link.
    for (int i = offset; i < count && i < offset + limit; ++i) {
        // Proceeds are 70 percent of the price, and 85 percent from the second year of a
        // subscription: 4.99 gives "3.49" and "4.24".
        const double proceeds = prices[i].toDouble() * 0.7;
        Json attributes{{"customerPrice", prices[i].toStdString()},
                        {"proceeds", QString::number(proceeds, 'f', wholeCurrency(currency) ? 0 : 2).toStdString()}};
        if (subscription) {
            attributes["proceedsYear2"] = QString::number(prices[i].toDouble() * 0.85, 'f', wholeCurrency(currency) ? 0 : 2).toStdString();
        }
        const Json territoryLinkage = includeTerritory ? Json{{"type", "territories"}, {"id", territory.toStdString()}} : Json();
        data.push_back(asc::resource(request, subscription ? "subscriptionPricePoints" : "appPricePoints",
                                     pricePointID(owner, territory, i), attributes,
                                     subscription ? Json{{"territory", territoryLinkage}, {"equalizations", nullptr}}
                                                  : Json{{"app", nullptr}, {"territory", territoryLinkage},
                                                         {"equalizations", nullptr}}));
    }
    // Left null unless the request asked for the territory, and null is the default of asc::list
    // for no included resources. One territory resource serves the whole page, as each point on it
    // belongs to the same one.
    Json included;
    if (includeTerritory) {
        included = Json::array({asc::resource(request, "territories", territory, {{"currency", currency.toStdString()}})});
    }
    return StubResponse::json(asc::list(request, data, count, included, nextPage(request, offset + limit, count)));
}

// Reads back what nextPage() wrote: "bzoyMDA" decodes to "o:200" and gives 200. A missing cursor,
// or one without the "o:" prefix, means the first page.
int StandInServices::cursorOffset(const RecordedRequest &request) const
{
    const QByteArray cursor = QByteArray::fromBase64(queryValue(request, u"cursor"_s).toLatin1(),
                                                     QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return cursor.startsWith("o:") ? cursor.mid(2).toInt() : 0;
}

// The offset is where the next page would start. For 508 app tiers and a limit of 200 there are
// links to 200 and 400, and none once the offset reaches 600.
std::optional<QString> StandInServices::nextPage(const RecordedRequest &request, int offset, int count) const
{
    if (offset >= count) {
        return std::nullopt;
    }
    // The next page: the same address with an opaque cursor.
    QUrl next = appStoreConnect.baseUrl().resolved(QUrl(request.path()));
    QUrlQuery query(request.url);
    // The rest of the query is kept so that filter, include and limit carry over to the next page.
    // The old cursor has to go first: queryValue() takes the first match, so a second cursor
    // behind it would be ignored and the client would receive the same page again and again.
    query.removeAllQueryItems(u"cursor"_s);
    query.addQueryItem(u"cursor"_s, QString::fromLatin1(("o:" + QByteArray::number(offset))
                                                          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    next.setQuery(query);
    return next.toString(QUrl::FullyEncoded);
}

// Written out by hand because the error names a query parameter, while asc::error() can only point
// into a request body. The refused value is quoted back in the detail.
StubResponse StandInServices::pagingRefusal(const RecordedRequest &request) const
{
    Json item{{"id", "7d1e63a5-46c2-4e33-9d64-0f3fd4d2b001"},
              {"status", "400"},
              {"code", "PARAMETER_ERROR.INVALID"},
              {"title", "A parameter has an invalid value"},
              {"detail", "'" + queryValue(request, u"limit"_s).toStdString()
                             + "' is not a valid value for 'limit'. The value must be between 1 and 200."},
              {"source", {{"parameter", "limit"}}}};
    return StubResponse::json(json::dump(Json{{"errors", Json::array({item})}}), 400);
}

// The token is checked before anything else, so a request with a bad one gets 401 even for a path
// that does not exist.
StubResponse StandInServices::answerAppStoreConnect(const RecordedRequest &request)
{
    if (!acceptsToken(request)) {
        ++refusedTokens;
        return asc::error(401, "NOT_AUTHORIZED", u"Authentication credentials are missing or invalid."_s,
                          u"Provide a properly configured and signed bearer token, and make sure that it has not expired. "
                          "Learn more about Generating Tokens for API Requests https://developer.apple.com/go/?id=api-generating-tokens"_s);
    }
    // The store page is asked first and returns nothing for requests it does not handle. Whatever
    // it answers never reaches the routes below, so a path added here has to be one it leaves
    // alone.
    if (auto reply = page.answer(request)) {
        return *reply;
    }
    const QString path = request.path();
    const QByteArray method = request.method;
    const OwnApp own = focusApp();
    if (method == "GET" && path == u"/v1/apps") {
        Json data = Json::array();
        // The bundle id has to match exactly. Any other filter, or none, gives an empty list and
        // not an error.
        if (queryValue(request, u"filter[bundleId]"_s) == own.bundleID) {
            data.push_back(asc::resource(request, "apps", page.appID,
                                         {{"name", own.name.toStdString()},
                                          {"bundleId", own.bundleID.toStdString()},
                                          {"sku", "FOCUSFLOW2021"},
                                          {"primaryLocale", "en-US"},
                                          {"isOrEverWasMadeForKids", false},
                                          {"subscriptionStatusUrl", nullptr},
                                          {"contentRightsDeclaration", "DOES_NOT_USE_THIRD_PARTY_CONTENT"}},
                                         {{"appInfos", nullptr}, {"appStoreVersions", nullptr}, {"subscriptionGroups", nullptr}}));
        }
        return StubResponse::json(asc::list(request, data, int(data.size())));
    }
    if (method == "GET" && path == u"/v1/apps/"_s + page.appID + u"/subscriptionGroups"_s) {
        // Two pages: the consumer plan, then the team plan.
        const bool second = cursorOffset(request) == 1;
        // Without include=subscriptions the group's linkage is null and nothing is sent along, so
        // a client that forgets the parameter sees groups without members.
        const bool included = queryValue(request, u"include"_s).split(u',').contains(u"subscriptions"_s);
        const auto subscription = [&](const char *id, const char *name, const char *product, const char *period) {
            return asc::resource(request, "subscriptions", QString::fromLatin1(id),
                                 {{"name", name},
                                  {"productId", product},
                                  {"familySharable", false},
                                  {"state", "APPROVED"},
                                  {"subscriptionPeriod", period},
                                  {"reviewNote", nullptr},
                                  {"groupLevel", 1}},
                                 {{"group", nullptr}, {"prices", nullptr}, {"subscriptionLocalizations", nullptr}});
        };
        // The member ids listed here must be those of the subscriptions sent with the same page,
        // as the linkage is what ties the two together.
        const auto group = [&](const char *id, const char *name, const QStringList &members) {
            Json linkages = Json::array();
            for (const QString &member : members) {
                linkages.push_back(Json{{"type", "subscriptions"}, {"id", member.toStdString()}});
            }
            return asc::resource(request, "subscriptionGroups", QString::fromLatin1(id), {{"referenceName", name}},
                                 {{"subscriptions", included ? linkages : Json()}, {"subscriptionGroupLocalizations", nullptr}});
        };
        Json data;
        Json subscriptions;
        if (!second) {
            data = Json::array({group("grp-1", "Focus Flow Pro", {u"sub-monthly"_s, u"sub-yearly"_s})});
            subscriptions = Json::array({subscription("sub-monthly", "Pro Monthly", "com.example.focus.pro.monthly", "ONE_MONTH"),
                                         subscription("sub-yearly", "Pro Yearly", "com.example.focus.pro.yearly", "ONE_YEAR")});
        } else {
            data = Json::array({group("grp-2", "Focus Flow Teams", {u"sub-team"_s})});
            subscriptions = Json::array({subscription("sub-team", "Team Monthly", "com.example.focus.team.monthly", "ONE_MONTH")});
        }
        // Each page holds one group whatever limit was asked for. The cursor counts groups, so the
        // first page links to offset 1 and the second has no next link; a client that does not
        // follow the link misses the team plan.
        return StubResponse::json(asc::list(request, data, 2, included ? subscriptions : Json(),
                                            second ? std::nullopt : nextPage(request, 1, 2)));
    }
    static const QRegularExpression groupSubscriptions(u"^/v1/subscriptionGroups/([^/]+)/subscriptions$"_s);
    // Any group id gets an empty list here; the members are delivered only through include on the
    // group list above.
    if (method == "GET" && groupSubscriptions.match(path).hasMatch()) {
        return StubResponse::json(asc::list(request, Json::array(), 0));
    }
    if (method == "GET" && path == u"/v1/apps/"_s + page.appID + u"/appPricePoints"_s) {
        return pricePoints(request, page.appID, u"appPricePoints"_s);
    }
    // Knows just the three subscription ids handed out with the groups, so a new one has to be
    // added in both places. Any other id ends in the 404 below.
    static const QRegularExpression subscriptionPath(u"^/v1/subscriptions/(sub-monthly|sub-yearly|sub-team)/(pricePoints|prices)$"_s);
    if (const auto match = subscriptionPath.match(path); method == "GET" && match.hasMatch()) {
        if (match.captured(2) == u"pricePoints") {
            return pricePoints(request, match.captured(1), u"subscriptionPricePoints"_s);
        }
        return subscriptionPrices(request, match.captured(1));
    }
    if (method == "POST" && path == u"/v1/appPriceSchedules") {
        return createAppPriceSchedule(request);
    }
    if (method == "POST" && path == u"/v1/subscriptionPrices") {
        return createSubscriptionPrice(request);
    }
    return asc::error(404, "NOT_FOUND", u"The specified resource does not exist"_s,
                      u"The path provided does not match a defined resource type."_s);
}

// Lists a subscription's prices on a single page, optionally for one territory. The launch prices
// are built anew on each call and the published ones come after them, so once a price is published
// a territory shows both.
StubResponse StandInServices::subscriptionPrices(const RecordedRequest &request, const QString &subscription)
{
    const QString territory = queryValue(request, u"filter[territory]"_s);
    const QStringList include = queryValue(request, u"include"_s).split(u',');
    // What the subscription costs: the 4.99 tier since launch, then what was published.
    QList<SubscriptionPrice> prices;
    for (const QString &id : {u"USA"_s, u"DEU"_s, u"FRA"_s, u"GBR"_s, u"JPN"_s, u"CAN"_s}) {
        const auto &tiers = dollarLadder(true);
        // The position of 4.99, tier 47, is the same in every territory's ladder, so one index
        // yields the local price: 4.99 for USD, and 750 for JPY at a scale of 150.
        const int tier = int(std::find(tiers.begin(), tiers.end(), 4.99) - tiers.begin());
        prices.append({u"launch-"_s + subscription + u'-' + id, subscription, id, pricePointID(subscription, id, tier),
                       u"2021-04-12"_s, false});
    }
    prices.append(m_subscriptionPrices);
    Json data = Json::array();
    Json included = Json::array();
    for (const SubscriptionPrice &price : prices) {
        // An empty filter lets every territory through. The subscription is compared too, because
        // m_subscriptionPrices holds the published prices of all subscriptions together.
        if (price.subscription != subscription || (!territory.isEmpty() && price.territory != territory)) {
            continue;
        }
        data.push_back(asc::resource(
            request, "subscriptionPrices", price.id,
            {{"startDate", price.startDate.isEmpty() ? Json() : Json(price.startDate.toStdString())}, {"preserved", price.preserved}},
            {{"territory", include.contains(u"territory"_s)
                               ? Json{{"type", "territories"}, {"id", price.territory.toStdString()}}
                               : Json()},
             {"subscriptionPricePoint", include.contains(u"subscriptionPricePoint"_s)
                                            ? Json{{"type", "subscriptionPricePoints"}, {"id", price.pricePoint.toStdString()}}
                                            : Json()}}));
        // The customer price is not stored with the price but read from the ladder through the
        // tier in the id. An id that does not decode, or a tier outside the ladder, shows as "0".
        if (include.contains(u"subscriptionPricePoint"_s)) {
            const auto point = readPricePointID(price.pricePoint);
            const QStringList tiers = ladder(price.territory, true);
            const QString customer = point && point->tier >= 0 && point->tier < tiers.size() ? tiers[point->tier] : u"0"_s;
            included.push_back(asc::resource(request, "subscriptionPricePoints", price.pricePoint,
                                             {{"customerPrice", customer.toStdString()}, {"proceeds", "0"}}));
        }
    }
    return StubResponse::json(asc::list(request, data, int(data.size()), include.contains(u"subscriptionPricePoint"_s) ? included : Json()));
}

namespace {

// The linkage at `pointer` of `data.relationships`, when it has the type.
Json linkage(const Json &data, const char *relationship, const char *type)
{
    // Gives null for a missing relationship, a wrong type and an id that is not text alike. A
    // result that is not null therefore always has a string id, which callers read without
    // checking again.
    const Json relationships = data.value("relationships", Json::object());
    if (!relationships.is_object()) {
        return Json();
    }
    const Json related = relationships.value(relationship, Json::object());
    const Json linkage = related.is_object() ? related.value("data", Json()) : Json();
    if (!linkage.is_object() || linkage.value("type", std::string()) != type || !linkage.contains("id")
        || !linkage["id"].is_string()) {
        return Json();
    }
    return linkage;
}

// Also the answer to a linkage of the wrong type, since linkage() reports that in the same way as
// a missing one. The pointer names the relationship at fault.
StubResponse missingRelationship(const char *relationship)
{
    return asc::error(409, "ENTITY_ERROR.RELATIONSHIP.REQUIRED", u"The provided entity is missing a required relationship"_s,
                      u"You must provide a value for the relationship '%1' with this request"_s.arg(QLatin1String(relationship)),
                      u"/data/relationships/"_s + QLatin1String(relationship));
}

// For a relationship that was sent but cannot be accepted, such as an app id that does not exist
// or a price point of another owner.
StubResponse invalidRelationship(const QString &pointer, const QString &detail)
{
    return asc::error(409, "ENTITY_ERROR.RELATIONSHIP.INVALID",
                      u"The provided entity includes a relationship with an invalid value"_s, detail, pointer);
}

// Returns the document's data, and through body the whole document, which callers need for its
// included resources and for the record. When it returns nullopt, refusal holds the reply to send:
// 400 for text that is not JSON, 409 for missing data or a wrong type. Both pointers must be
// valid.
std::optional<Json> requestData(const RecordedRequest &request, const char *type, Json *body, StubResponse *refusal)
{
    try {
        *body = Json::parse(request.body.toStdString());
    } catch (...) {
        *refusal = asc::error(400, "PARAMETER_ERROR.INVALID", u"The request entity is not valid JSON."_s,
                              u"The request body could not be parsed."_s);
        return std::nullopt;
    }
    if (!body->is_object() || !body->contains("data") || !(*body)["data"].is_object()) {
        *refusal = asc::error(409, "ENTITY_ERROR", u"The provided entity is missing a required field."_s,
                              u"You must provide a value for the field 'data' with this request"_s, u"/data"_s);
        return std::nullopt;
    }
    const Json data = (*body)["data"];
    if (data.value("type", std::string()) != type) {
        *refusal = asc::error(409, "ENTITY_ERROR.TYPE.INVALID", u"The provided entity has an invalid type."_s,
                              u"The type of the entity must be '%1'."_s.arg(QLatin1String(type)), u"/data/type"_s);
        return std::nullopt;
    }
    return data;
}

} // namespace

// Every check comes before the record is made, so a refused schedule leaves
// publishedPriceSchedules as it was. The checks run from the outer document inwards, and the first
// one that fails decides the reply.
StubResponse StandInServices::createAppPriceSchedule(const RecordedRequest &request)
{
    Json body;
    StubResponse refusal;
    const auto data = requestData(request, "appPriceSchedules", &body, &refusal);
    if (!data) {
        return refusal;
    }
    const Json app = linkage(*data, "app", "apps");
    if (app.is_null()) {
        return missingRelationship("app");
    }
    if (app["id"].get<std::string>() != page.appID.toStdString()) {
        return invalidRelationship(u"/data/relationships/app"_s, u"There is no app with id '%1'."_s.arg(QString::fromStdString(app["id"].get<std::string>())));
    }
    const Json base = linkage(*data, "baseTerritory", "territories");
    if (base.is_null()) {
        return missingRelationship("baseTerritory");
    }
    const Json manual = data->value("relationships", Json::object()).value("manualPrices", Json::object()).value("data", Json());
    if (!manual.is_array() || manual.empty()) {
        return missingRelationship("manualPrices");
    }
    // Every manual price is an included appPrices resource naming one of
    // this app's price points; one price per territory, the base among them.
    const Json included = body.value("included", Json::array());
    QSet<QString> territories;
    for (size_t i = 0; i < manual.size(); ++i) {
        const Json &price = manual[i];
        const QString pointer = u"/data/relationships/manualPrices/data/%1"_s.arg(i);
        if (!price.is_object() || price.value("type", std::string()) != "appPrices" || !price.contains("id")) {
            return invalidRelationship(pointer, u"A manual price must be an 'appPrices' resource."_s);
        }
        // The ids are compared as JSON values. They only have to agree within this one document,
        // so any id the client makes up will do, provided it is written the same way in both
        // places.
        const auto item = std::find_if(included.begin(), included.end(), [&](const Json &candidate) {
            return candidate.is_object() && candidate.value("type", std::string()) == "appPrices" && candidate.contains("id")
                   && candidate["id"] == price["id"];
        });
        if (item == included.end()) {
            return asc::error(409, "ENTITY_ERROR.INCLUDED.REQUIRED", u"The provided entity is missing a required included resource"_s,
                              u"The relationship 'manualPrices' references '%1', which is not included."_s.arg(
                                  QString::fromStdString(price["id"].dump())),
                              pointer);
        }
        const QString itemPointer = u"/included/%1"_s.arg(item - included.begin());
        const Json attributes = item->value("attributes", Json::object());
        // The start date has to be present even when it is null; leaving it out is refused like a
        // wrong type. For the second included resource the pointer reads
        // /included/1/attributes/startDate.
        if (!attributes.is_object() || !attributes.contains("startDate")
            || !(attributes["startDate"].is_null() || attributes["startDate"].is_string())) {
            return asc::error(409, "ENTITY_ERROR.ATTRIBUTE.TYPE", u"An attribute value has an invalid type."_s,
                              u"'startDate' must be a date or null."_s, itemPointer + u"/attributes/startDate"_s);
        }
        const Json point = linkage(*item, "appPricePoint", "appPricePoints");
        if (point.is_null()) {
            return asc::error(409, "ENTITY_ERROR.INCLUDED.INVALID", u"The provided included entity is invalid"_s,
                              u"The included appPrices resource needs an 'appPricePoint' relationship."_s,
                              itemPointer + u"/relationships/appPricePoint"_s);
        }
        const auto reference = readPricePointID(QString::fromStdString(point["id"].get<std::string>()));
        // The id must name this app, and its tier must exist: 0 to 507 are accepted on the 508 app
        // tiers, 508 is not. A subscription's price point fails on the owner.
        if (!reference || reference->owner != page.appID || reference->tier < 0
            || reference->tier >= ladder(reference->territory, false).size()) {
            return asc::error(409, "ENTITY_ERROR.INCLUDED.INVALID", u"The provided included entity is invalid"_s,
                              u"'%1' is not a price point of this app."_s.arg(QString::fromStdString(point["id"].get<std::string>())),
                              itemPointer + u"/relationships/appPricePoint"_s);
        }
        // One price per territory whatever the start dates are. The territory is taken from the
        // price point's id, as the check of the base territory below does too.
        if (territories.contains(reference->territory)) {
            return asc::error(409, "ENTITY_ERROR.INCLUDED.INVALID", u"The provided included entity is invalid"_s,
                              u"More than one manual price was given for %1."_s.arg(reference->territory), itemPointer);
        }
        territories.insert(reference->territory);
    }
    if (!territories.contains(QString::fromStdString(base["id"].get<std::string>()))) {
        return invalidRelationship(u"/data/relationships/baseTerritory"_s,
                                   u"The base territory must have a manual price."_s);
    }
    // Keeps the whole document, included prices as well, as the manual prices alone would only be
    // references.
    publishedPriceSchedules.append(body);
    return StubResponse::json(
        asc::single(request, asc::resource(request, "appPriceSchedules", page.appID, Json::object(),
                                           {{"app", nullptr}, {"baseTerritory", nullptr}, {"manualPrices", nullptr},
                                            {"automaticPrices", nullptr}})),
        201);
}

// Checks attributes, then relationships, then the price point, and records only when all of them
// pass. An accepted price is kept twice: as the raw document for inspection, and in parsed form
// for subscriptionPrices().
StubResponse StandInServices::createSubscriptionPrice(const RecordedRequest &request)
{
    Json body;
    StubResponse refusal;
    const auto data = requestData(request, "subscriptionPrices", &body, &refusal);
    if (!data) {
        return refusal;
    }
    const Json attributes = data->value("attributes", Json::object());
    if (!attributes.is_object()) {
        return asc::error(409, "ENTITY_ERROR.ATTRIBUTE.TYPE", u"An attribute value has an invalid type."_s,
                          u"The attributes of the entity must be an object."_s, u"/data/attributes"_s);
    }
    // An unknown attribute is refused and not ignored, so a misspelt name shows up as a 409. null
    // is accepted for both known attributes.
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        const bool known = it.key() == "startDate" || it.key() == "preserveCurrentPrice";
        if (!known) {
            return asc::error(409, "ENTITY_ERROR.ATTRIBUTE.UNKNOWN", u"An attribute in the provided entity is unknown."_s,
                              u"'%1' is not a valid attribute of this entity."_s.arg(QString::fromStdString(it.key())),
                              u"/data/attributes/"_s + QString::fromStdString(it.key()));
        }
        const bool typed = it.key() == "startDate" ? (it.value().is_null() || it.value().is_string())
                                                   : (it.value().is_null() || it.value().is_boolean());
        if (!typed) {
            return asc::error(409, "ENTITY_ERROR.ATTRIBUTE.TYPE", u"An attribute value has an invalid type."_s,
                              u"'%1' is not a valid value for the attribute '%2'."_s.arg(
                                  QString::fromStdString(it.value().dump()), QString::fromStdString(it.key())),
                              u"/data/attributes/"_s + QString::fromStdString(it.key()));
        }
    }
    // Missing, null and "" all end as an empty date, which is reported as null. Text must be a
    // real calendar day: "2025-02-30" is refused.
    const QString startDate = attributes.value("startDate", Json()).is_string()
                                  ? QString::fromStdString(attributes["startDate"].get<std::string>())
                                  : QString();
    if (!startDate.isEmpty() && !QDate::fromString(startDate, Qt::ISODate).isValid()) {
        return asc::error(409, "ENTITY_ERROR.ATTRIBUTE.INVALID", u"An attribute value is invalid."_s,
                          u"'%1' is not a valid date."_s.arg(startDate), u"/data/attributes/startDate"_s);
    }
    const Json subscription = linkage(*data, "subscription", "subscriptions");
    if (subscription.is_null()) {
        return missingRelationship("subscription");
    }
    const Json point = linkage(*data, "subscriptionPricePoint", "subscriptionPricePoints");
    if (point.is_null()) {
        return missingRelationship("subscriptionPricePoint");
    }
    const QString subscriptionID = QString::fromStdString(subscription["id"].get<std::string>());
    const QString pointID = QString::fromStdString(point["id"].get<std::string>());
    const auto reference = readPricePointID(pointID);
    if (!reference || reference->owner != subscriptionID || reference->tier < 0
        || reference->tier >= ladder(reference->territory, true).size()) {
        return invalidRelationship(u"/data/relationships/subscriptionPricePoint"_s,
                                   u"'%1' is not a price point of the subscription '%2'."_s.arg(pointID, subscriptionID));
    }
    // Keyed by territory and used once. It comes after the checks and before the record, so only a
    // valid request sets it off and nothing is published by it; sending the same request again
    // succeeds. The reply is copied first because erasing invalidates the iterator.
    if (const auto fault = subscriptionPriceFaults.find(reference->territory); fault != subscriptionPriceFaults.end()) {
        StubResponse answer = *fault;
        subscriptionPriceFaults.erase(fault);
        return answer;
    }
    publishedSubscriptionPrices.append(body);
    // The document has already been appended, so the first price is sp-1 and ids do not repeat.
    // Only a literal true preserves the current price; null counts as false.
    const SubscriptionPrice created{u"sp-%1"_s.arg(publishedSubscriptionPrices.size()), subscriptionID, reference->territory,
                                    pointID, startDate,
                                    attributes.contains("preserveCurrentPrice") && attributes["preserveCurrentPrice"] == true};
    m_subscriptionPrices.append(created);
    return StubResponse::json(
        asc::single(request, asc::resource(request, "subscriptionPrices", created.id,
                                           {{"startDate", startDate.isEmpty() ? Json() : Json(startDate.toStdString())},
                                            {"preserved", created.preserved}},
                                           {{"territory", nullptr}, {"subscriptionPricePoint", nullptr}})),
        201);
}

namespace {

// Strict structured output: every object closes its properties and requires
// all of them, as the service insists.
std::optional<QString> strictSchemaProblem(const Json &schema, const QString &context)
{
    // Returns the first problem found going down the schema, or nullopt when there is none. The
    // context grows with each level, so a fault in the property title is reported at (),
    // 'properties', 'title'. A missing schema arrives here as null and gets this first message.
    if (!schema.is_object()) {
        return u"In context=(%1), schema must be a JSON Schema of 'type: \"object\"', got 'type: \"None\"'."_s.arg(context);
    }
    if (schema.value("type", Json()) == "object") {
        // A missing additionalProperties reads as null, which is not false, so leaving it out is
        // refused just like true.
        if (schema.value("additionalProperties", Json()) != false) {
            return u"In context=(%1), 'additionalProperties' is required to be supplied and to be false."_s.arg(context);
        }
        const Json properties = schema.value("properties", Json::object());
        const Json required = schema.value("required", Json::array());
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            if (std::find(required.begin(), required.end(), Json(it.key())) == required.end()) {
                return u"In context=(%1), 'required' is required to be supplied and to be an array including every key in properties. Missing '%2'."_s
                    .arg(context, QString::fromStdString(it.key()));
            }
            if (auto problem = strictSchemaProblem(it.value(), context + u", 'properties', '"_s + QString::fromStdString(it.key()) + u'\'')) {
                return problem;
            }
        }
    }
    // Lists pass the check on to their element type. Only properties and items are followed; other
    // ways of nesting a schema are not looked into.
    if (schema.value("type", Json()) == "array" && schema.contains("items")) {
        return strictSchemaProblem(schema["items"], context + u", 'items'"_s);
    }
    return std::nullopt;
}

} // namespace

// Refuses a request at the first fault, in the order key, JSON, parameter names, model, input,
// schema. A locale is noted and a queued reply used only after all of these pass, so a rejected
// request consumes nothing.
StubResponse StandInServices::answerOpenAI(const RecordedRequest &request)
{
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    // Only the beginning is compared: "sk-" for an API key, and "ey" for a web token, whose
    // encoded JSON header starts that way.
    if (!authorization.startsWith("Bearer sk-") && !authorization.startsWith("Bearer ey")) {
        return openAIError(401, "Incorrect API key provided. You can find your API key at https://platform.openai.com/account/api-keys.",
                           "invalid_request_error", "invalid_api_key");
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
        Json body;
        try {
            body = Json::parse(request.body.toStdString());
        } catch (...) {
            return openAIError(400, "We could not parse the JSON body of your request. (HINT: This likely means you aren't using "
                                    "your HTTP library correctly. The OpenAI API expects a JSON payload, but what was sent was not valid JSON.)",
                               "invalid_request_error", nullptr);
        }
        if (!body.is_object()) {
            return openAIError(400, "Invalid type for request body: expected an object.", "invalid_request_error",
                               "invalid_type");
        }
        static const QStringList known{u"model"_s, u"input"_s, u"instructions"_s, u"text"_s, u"store"_s,
                                       u"reasoning"_s, u"max_output_tokens"_s, u"temperature"_s, u"top_p"_s,
                                       u"metadata"_s, u"previous_response_id"_s, u"tools"_s, u"tool_choice"_s,
                                       u"truncation"_s, u"user"_s, u"stream"_s, u"include"_s, u"parallel_tool_calls"_s,
                                       u"service_tier"_s, u"background"_s};
        // One unknown name is enough to refuse the request, and the error gives it as the
        // parameter. A new field in the client's requests has to be added to the list above first.
        for (auto it = body.begin(); it != body.end(); ++it) {
            if (!known.contains(QString::fromStdString(it.key()))) {
                const std::string message = "Unknown parameter: '" + it.key() + "'.";
                return openAIError(400, message.c_str(), "invalid_request_error", "unknown_parameter", it.key().c_str());
            }
        }
        if (!body.value("model", Json()).is_string()) {
            return openAIError(400, "Missing required parameter: 'model'.", "invalid_request_error",
                               "missing_required_parameter", "model");
        }
        const std::string model = body["model"].get<std::string>();
        // Shorter than the list that /v1/models sends: the realtime and embedding models are
        // offered there but refused here, so a client has to filter what it lists. A model added
        // for text replies belongs in both.
        static const QStringList models{u"gpt-5.6-luna"_s, u"gpt-5.6-terra"_s, u"gpt-5.4"_s, u"gpt-5.4-mini"_s, u"gpt-4.1"_s};
        if (!models.contains(QString::fromStdString(model))) {
            const std::string message = "The requested model '" + model + "' does not exist.";
            return openAIError(400, message.c_str(), "invalid_request_error", "model_not_found", "model");
        }
        if (!body.contains("input")) {
            return openAIError(400, "Missing required parameter: 'input'.", "invalid_request_error",
                               "missing_required_parameter", "input");
        }
        const Json format = body.value("text", Json::object()).value("format", Json::object());
        if (format.value("type", Json()) == "json_schema") {
            // Checked ahead of the schema because the message about a faulty schema quotes this
            // name.
            if (!format.value("name", Json()).is_string()) {
                return openAIError(400, "Missing required parameter: 'text.format.name'.", "invalid_request_error",
                                   "missing_required_parameter", "text.format.name");
            }
            // Without strict, or with false, the schema is not examined at all.
            if (format.value("strict", false)) {
                if (auto problem = strictSchemaProblem(format.value("schema", Json()), u"()"_s)) {
                    const std::string message = "Invalid schema for response_format '" + format["name"].get<std::string>()
                                                + "': " + problem->toStdString();
                    return openAIError(400, message.c_str(), "invalid_request_error", "invalid_json_schema",
                                       "text.format.schema");
                }
            }
        }
        // The locale is read from the raw body, so it depends on the prompt's wording: "for locale
        // de-DE:" gives de-DE. Without that phrase an empty string is noted, which keeps
        // generationLocales at one entry per accepted request.
        static const QRegularExpression target(u"for locale ([A-Za-z-]+):"_s);
        const QString locale = target.match(QString::fromUtf8(request.body)).captured(1);
        generationLocales.append(locale);
        // Queued replies go out oldest first, before the default one. The default starts its
        // titles with the locale, so a result can be matched to the request that produced it.
        if (!generationReplies.empty()) {
            StubResponse reply = generationReplies.front();
            generationReplies.pop_front();
            return reply;
        }
        return StubResponse::json(packagesReply(locale));
    }
    const std::string message = "Invalid URL (" + request.method.toStdString() + ' ' + request.path().toStdString() + ").";
    return openAIError(404, message.c_str(), "invalid_request_error", nullptr);
}

// Answers one function, named by path in the body. Malformed JSON gets a 400, while an unknown
// function is sent with no error status, so a client has to read the status member and not rely on
// the HTTP code.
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

// The body of a tracking call is not read; a test that wants to see it has to use onRequest. The
// update feed offers one version, 1.0.0 with build number 1, so a client at that version or later
// finds nothing newer.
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
