/*
 * Runs App Store page pulls against a loopback server and checks the requests sent, the snapshot
 * built and the errors raised. In the usual flow a test scripts the fixture's server, runs
 * pullPage to its end, then compares the result with the requests the server recorded. A pull
 * reads app infos, the localizations of the chosen one, versions, and the localizations of the
 * chosen one, so request counts and indexes below rest on that order. The error tests go through
 * failureCase, which turns a thrown App Store Connect error into a comparable case.
 */
#include "Model/Json.h"
#include "PageSyncTestSupport.h"

#include "Connect/AppStoreConnectError.h"
#include "Connect/PageTrail.h"
#include "WaitUntil.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>

using namespace obrel;
using namespace obrel::test;

namespace {

using Items = QList<std::pair<QString, QString>>;

// The id that drafts must carry back as their appID. It is separate from the store id, such as
// "1234567890" or "1", that goes into the request paths.
const QUuid appID(QStringLiteral("{0b6f8c1e-8f0a-4a5e-9a43-2d7c8e1f0a11}"));

// A page with app infos, versions and localizations from path to body.
struct PageScript {
    // A list that a test leaves unset is answered as an empty list with success, not as a 404, so
    // a test fills in just what it is about.
    Json appInfos = Json::array();
    Json versions = Json::array();
    Json appInfoLocalizations = Json::array();
    Json versionLocalizations = Json::array();

    // Matches on the end of the path, so the ids in the middle are not checked here; tests that
    // care compare them through trail(). The leading slash in each suffix keeps the endings apart,
    // so the order of the checks does not matter.
    StubResponse operator()(const RecordedRequest &request) const
    {
        const QString path = request.path();
        if (path.endsWith(u"/appInfos")) {
            return StubResponse::json(ascList(appInfos));
        }
        if (path.endsWith(u"/appStoreVersions")) {
            return StubResponse::json(ascList(versions));
        }
        if (path.endsWith(u"/appInfoLocalizations")) {
            return StubResponse::json(ascList(appInfoLocalizations));
        }
        if (path.endsWith(u"/appStoreVersionLocalizations")) {
            return StubResponse::json(ascList(versionLocalizations));
        }
        // A stray request gets an error status instead of an empty list, so a wrong address cannot
        // pass for a page without entries.
        return StubResponse::json("{}", 404);
    }
};

// A nullopt state leaves its attribute out of the JSON altogether, rather than writing null. Tests
// use this to show which of the two attributes is read when one is missing.
Json appInfo(const char *id, std::optional<const char *> state, std::optional<const char *> appStoreState = {})
{
    Json attributes = Json::object();
    if (state) attributes["state"] = *state;
    if (appStoreState) attributes["appStoreState"] = *appStoreState;
    return resource(QString::fromLatin1(id), attributes);
}

// The version string is derived from the id: "v-edit" gives "v-v-edit". The platform is fixed to
// IOS, even in tests that pull for another platform.
Json version(const char *id, std::optional<const char *> appVersionState, std::optional<const char *> appStoreState = {})
{
    Json attributes{{"platform", "IOS"}, {"versionString", std::string("v-") + id}};
    if (appVersionState) attributes["appVersionState"] = *appVersionState;
    if (appStoreState) attributes["appStoreState"] = *appStoreState;
    return resource(QString::fromLatin1(id), attributes);
}

// Runs the pull to its end and returns the case of the error it threw, filling text and retryAfter
// if asked. Other exception types pass through to the test.
AppStoreConnectError::Case failureCase(QCoro::Task<AppStorePageSnapshot> task, std::optional<QString> *text = nullptr,
                                       std::optional<double> *retryAfter = nullptr)
{
    try {
        runSync(std::move(task));
    } catch (const AppStoreConnectError &error) {
        if (text) *text = error.text();
        if (retryAfter) *retryAfter = error.retryAfter();
        return error.errorCase();
    }
    // A pull that succeeds is recorded as a failure here, because the function still has to return
    // some case. No test in this file expects invalidCredentials, so the caller's comparison fails
    // as well.
    ADD_FAILURE() << "the pull did not fail with an App Store Connect error";
    return AppStoreConnectError::Case::invalidCredentials;
}

} // namespace

// Walks one full pull: the live entries come first in both lists, the locales come out of order,
// and some locales exist on one side only.
TEST(AppStorePagePull, SendsItsFourRequestsAndBuildsOneDraftPerLocaleInCodeOrder)
{
    PageClientFixture f;
    PageScript script;
    // info-edit carries just appStoreState, so it is found only if that attribute is read when
    // state is absent. Taking the first entry would give info-live instead.
    script.appInfos = Json::array({appInfo("info-live", "READY_FOR_DISTRIBUTION"),
                                   appInfo("info-edit", std::nullopt, "PREPARE_FOR_SUBMISSION")});
    script.versions = Json::array({version("v-live", "READY_FOR_DISTRIBUTION"), version("v-edit", "PREPARE_FOR_SUBMISSION")});
    // French has a null subtitle and German has none at all; neither may make the page unreadable.
    script.appInfoLocalizations = Json::array({
        resource("ail-fr", {{"locale", "fr-FR"}, {"name", "Titre"}, {"subtitle", nullptr}}),
        resource("ail-en", {{"locale", "en-US"}, {"name", "Title"}, {"subtitle", "Sub"}, {"privacyPolicyUrl", "https://e.com/p"}}),
        resource("ail-de", {{"locale", "de-DE"}, {"name", "Titel"}}),
    });
    // "en-us" differs from "en-US" in case alone and must stay a draft of its own. Japanese has no
    // app info localization, just as French and German have no version localization.
    script.versionLocalizations = Json::array({
        resource("vl-en", {{"locale", "en-US"}, {"description", "Desc"}, {"keywords", "a,b"}, {"marketingUrl", "https://e.com/m"},
                           {"promotionalText", "Promo"}, {"supportUrl", "https://e.com/s"}, {"whatsNew", "Fixes"}}),
        resource("vl-ja", {{"locale", "ja"}, {"description", "説明"}}),
        resource("vl-en-lower", {{"locale", "en-us"}}),
    });
    f.server.setHandler(script);

    const AppStorePageSnapshot snapshot =
        runSync(f.client.pullPage(appID, QStringLiteral("1234567890"), ApplePlatform::iPad, f.account));

    // The localization paths hold the ids of the editable entries, which shows that the choice is
    // made before the localizations are asked for.
    EXPECT_EQ(f.trail(), QStringList({"GET /v1/apps/1234567890/appInfos", "GET /v1/appInfos/info-edit/appInfoLocalizations",
                                      "GET /v1/apps/1234567890/appStoreVersions",
                                      "GET /v1/appStoreVersions/v-edit/appStoreVersionLocalizations"}));
    const auto &requests = f.server.requests();
    EXPECT_EQ(queryItems(requests[0]), (Items{{"fields[appInfos]", "appStoreState,state"}, {"limit", "200"}}));
    EXPECT_EQ(queryItems(requests[1]),
              (Items{{"fields[appInfoLocalizations]", "locale,name,subtitle,privacyPolicyUrl"}, {"limit", "200"}}));
    // A pull for iPad filters on IOS; there is no separate platform value for it.
    EXPECT_EQ(queryItems(requests[2]),
              (Items{{"filter[platform]", "IOS"},
                     {"fields[appStoreVersions]", "platform,versionString,appVersionState,appStoreState"},
                     {"limit", "200"}}));
    EXPECT_EQ(queryItems(requests[3]),
              (Items{{"fields[appStoreVersionLocalizations]",
                      "locale,description,keywords,marketingUrl,promotionalText,supportUrl,whatsNew"},
                     {"limit", "200"}}));
    for (const auto &request : requests) {
        // A JWT begins with a base64url-encoded JSON object, and the opening brace and quote
        // encode to "ey".
        EXPECT_TRUE(request.header("Authorization").value_or("").startsWith("Bearer ey"));
        EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
        // These are GET requests without a body, so there is no content type to declare.
        EXPECT_FALSE(request.header("Content-Type").has_value());
        // Reserved characters of the query go percent-encoded.
        EXPECT_FALSE(request.rawQuery().contains('[')) << request.rawQuery().toStdString();
    }
    EXPECT_EQ(f.credentials.keyReads, 1);  // one token for all four requests

    EXPECT_EQ(snapshot.appInfoID, QString("info-edit"));
    EXPECT_EQ(snapshot.versionID, QString("v-edit"));
    EXPECT_EQ(snapshot.versionString, QString("v-v-edit"));
    EXPECT_EQ(snapshot.platform, "IOS");
    EXPECT_TRUE(snapshot.editable);

    QStringList locales;
    for (const auto &draft : snapshot.drafts) {
        locales.append(draft.locale);
        EXPECT_EQ(draft.appID, appID);
        // A fresh pull holds no local edits: the working text equals the remote text, and the hash
        // is taken from the remote one.
        EXPECT_EQ(draft.draft, draft.remote);
        EXPECT_EQ(draft.remoteHash, contentHash(draft.remote));
        EXPECT_EQ(draft.platform, "IOS");
        EXPECT_TRUE(draft.editable);
        EXPECT_EQ(draft.appInfoID, QString("info-edit"));
        EXPECT_EQ(draft.versionID, QString("v-edit"));
        EXPECT_TRUE(draft.generatedPackages.isEmpty());
        // The clock is a manual one that this test does not move, so the times can be compared
        // exactly.
        EXPECT_EQ(draft.updatedAt, f.clock.now());
    }
    // The three app info locales and three version locales share en-US, which leaves five drafts.
    // The order is by character code, so "en-US" comes before "en-us" because 'U' sorts before
    // 'u'. The indexes used below depend on this order.
    EXPECT_EQ(locales, QStringList({"de-DE", "en-US", "en-us", "fr-FR", "ja"}));

    // German has an app info localization only: its version localization id stays unset, and the
    // version texts are empty strings.
    const auto &de = snapshot.drafts[0];
    EXPECT_EQ(de.appInfoLocalizationID, QString("ail-de"));
    EXPECT_FALSE(de.versionLocalizationID.has_value());
    EXPECT_EQ(de.remote.title, "Titel");
    EXPECT_EQ(de.remote.description, "");

    const auto &en = snapshot.drafts[1];
    EXPECT_EQ(en.appInfoLocalizationID, QString("ail-en"));
    EXPECT_EQ(en.versionLocalizationID, QString("vl-en"));
    AppStoreMetadata expected;
    expected.title = "Title";
    expected.subtitle = "Sub";
    expected.keywords = "a,b";
    expected.description = "Desc";
    expected.promotionalText = "Promo";
    expected.whatsNew = "Fixes";
    expected.supportURL = "https://e.com/s";
    expected.marketingURL = "https://e.com/m";
    expected.privacyPolicyURL = "https://e.com/p";
    EXPECT_EQ(en.remote, expected);

    // The reverse of German: the description comes from the version side, while title and privacy
    // policy address stay empty.
    const auto &ja = snapshot.drafts[4];
    EXPECT_FALSE(ja.appInfoLocalizationID.has_value());
    EXPECT_EQ(ja.versionLocalizationID, QString("vl-ja"));
    EXPECT_EQ(ja.remote.title, "");
    EXPECT_EQ(ja.remote.privacyPolicyURL, "");
    EXPECT_EQ(ja.remote.description, QString::fromUtf8("説明"));

    // A second pull of the same page: new ids, same texts and hashes.
    const auto again = runSync(f.client.pullPage(appID, QStringLiteral("1234567890"), ApplePlatform::iPad, f.account));
    // Stops the test on a size mismatch, since the lines after it index into the second snapshot.
    ASSERT_EQ(again.drafts.size(), snapshot.drafts.size());
    // A draft's id is made anew on each pull, so it cannot be used to match drafts between pulls;
    // the remote hash stays equal as long as the texts do.
    EXPECT_NE(again.drafts[1].id, en.id);
    EXPECT_EQ(again.drafts[1].remoteHash, en.remoteHash);
}

// Each row gives the lists a service might return and the choice expected from them. An unset id
// means that nothing could be chosen.
TEST(AppStorePagePull, ChoosesTheEditableAppInfoAndVersion)
{
    struct Case {
        const char *name;
        Json appInfos;
        Json versions;
        std::optional<QString> appInfoID;
        std::optional<QString> versionID;
        bool editable;
    };
    // The editable flag follows the chosen version and not the app info: in the fifth row i1 has
    // no state, yet the snapshot is editable because v2 is DEVELOPER_REJECTED. With no editable
    // entry the first one is taken, as with i1 and v1 in the second row.
    const Case cases[] = {
        {"nothing", Json::array(), Json::array(), std::nullopt, std::nullopt, false},
        {"none editable: first", Json::array({appInfo("i1", "READY_FOR_DISTRIBUTION"), appInfo("i2", "READY_FOR_DISTRIBUTION")}),
         Json::array({version("v1", "READY_FOR_DISTRIBUTION"), version("v2", "REPLACED_WITH_NEW_VERSION")}), "i1", "v1", false},
        {"appVersionState decides over appStoreState",
         Json::array({appInfo("i1", "REJECTED")}),
         Json::array({version("v1", "READY_FOR_DISTRIBUTION", "PREPARE_FOR_SUBMISSION")}), "i1", "v1", false},
        {"state decides over appStoreState for app infos",
         Json::array({appInfo("i1", "READY_FOR_DISTRIBUTION", "PREPARE_FOR_SUBMISSION"), appInfo("i2", "METADATA_REJECTED")}),
         Json::array({version("v1", std::nullopt, "INVALID_BINARY")}), "i2", "v1", true},
        {"no state is passed over but chosen as first",
         Json::array({appInfo("i1", std::nullopt)}),
         Json::array({version("v1", std::nullopt), version("v2", "DEVELOPER_REJECTED")}), "i1", "v2", true},
        {"a version without state stays not editable",
         Json::array(), Json::array({version("v1", std::nullopt)}), std::nullopt, "v1", false},
    };
    for (const Case &c : cases) {
        // A new fixture for each row starts the recorded requests at zero, which the count at the
        // end of the loop needs.
        PageClientFixture f;
        PageScript script;
        script.appInfos = c.appInfos;
        script.versions = c.versions;
        f.server.setHandler(script);
        const auto snapshot = runSync(f.client.pullPage(appID, "1", ApplePlatform::vision, f.account));
        EXPECT_EQ(snapshot.appInfoID, c.appInfoID) << c.name;
        EXPECT_EQ(snapshot.versionID, c.versionID) << c.name;
        EXPECT_EQ(snapshot.editable, c.editable) << c.name;
        // The scripted versions say IOS, so this value comes from the platform asked for and not
        // from the reply.
        EXPECT_EQ(snapshot.platform, "VISION_OS") << c.name;
        EXPECT_TRUE(snapshot.drafts.isEmpty()) << c.name;
        // Without an app info or version, its localizations are not asked for.
        EXPECT_EQ(f.server.requests().size(), 2 + (c.appInfoID ? 1 : 0) + (c.versionID ? 1 : 0)) << c.name;
    }
}

// Reads a listing of three pages to its end, then tries next links that must not be followed.
TEST(AppStorePagePull, FollowsNextLinksOnTheSameServiceOnly)
{
    PageClientFixture f;
    const QString base = f.server.baseUrl().toString();
    // Builds count localizations starting at number from. The locale is padded to four digits, so
    // that sorting by character code matches the numbers: l0416 sorts last, whereas an unpadded
    // l99 would sort after l416.
    const auto locales = [](int from, int count) {
        Json list = Json::array();
        for (int i = from; i < from + count; ++i) {
            list.push_back(resource(QStringLiteral("vl-%1").arg(i), {{"locale", QStringLiteral("l%1").arg(i, 4, 10, QChar('0')).toStdString()}}));
        }
        return list;
    };
    f.server.setHandler([&](const RecordedRequest &request) {
        const QString path = request.path();
        if (path == u"/v1/apps/1/appInfos") return StubResponse::json(ascList(Json::array()));
        if (path == u"/v1/apps/1/appStoreVersions") return StubResponse::json(ascList(Json::array({version("v", "READY_FOR_REVIEW")})));
        // The cursor holds an encoded plus sign. Decoding and encoding the link again could turn
        // it into something else, which the raw query check below would show.
        if (path == u"/v1/appStoreVersions/v/appStoreVersionLocalizations")
            return StubResponse::json(ascList(locales(0, 200), base + "/next/page2?cursor=a%2Bb&limit=200"));
        if (path == u"/next/page2") return StubResponse::json(ascList(locales(200, 200), base + "/next/page3?cursor=c"));
        if (path == u"/next/page3") return StubResponse::json(ascList(locales(400, 17)));
        return StubResponse::json("{}", 404);
    });
    const auto snapshot = runSync(f.client.pullPage(appID, "1", ApplePlatform::mac, f.account));
    // The pages hold 200, 200 and 17 localizations.
    EXPECT_EQ(snapshot.drafts.size(), 417);
    EXPECT_EQ(snapshot.drafts.last().versionLocalizationID, QString("vl-416"));
    // App infos, versions and three pages make five requests; without an app info its
    // localizations are not read. Indexes 3 and 4 below are the two followed links.
    ASSERT_EQ(f.server.requests().size(), 5);
    // The next addresses are used exactly as given: their own query, nothing added.
    EXPECT_EQ(f.server.requests()[3].rawQuery(), "cursor=a%2Bb&limit=200");
    EXPECT_EQ(f.server.requests()[4].rawQuery(), "cursor=c");
    EXPECT_EQ(queryItems(f.server.requests()[1]).first().second, "MAC_OS");

    // A next link that is no address ends the paging; one that leads away from
    // the service (where the bearer token would go along) fails the read.
    const std::pair<QString, bool> links[] = {
        {QStringLiteral("::not an address"), false},
        {QStringLiteral("/relative/page2"), true},
        {QStringLiteral("http://localhost:%1/next/page2").arg(f.server.port()), true},
        {QStringLiteral("http://127.0.0.1:%1/next/page2").arg(f.server.port() == 65535 ? 1 : f.server.port() + 1), true},
        {QStringLiteral("https://collector.example/next/page2"), true},
    };
    // Each link stands on the first localization page. An unparsable one ends the listing with the
    // three entries read so far, while a refused one discards the whole pull. A relative link
    // counts as refused: it is not resolved against the service's address.
    for (const auto &[next, refused] : links) {
        PageClientFixture g;
        g.server.setHandler([&](const RecordedRequest &request) {
            const QString path = request.path();
            if (path == u"/v1/apps/1/appStoreVersions") return StubResponse::json(ascList(Json::array({version("v", "READY_FOR_REVIEW")})));
            if (path == u"/v1/appStoreVersions/v/appStoreVersionLocalizations") return StubResponse::json(ascList(locales(0, 3), next));
            return StubResponse::json(ascList(Json::array()));
        });
        if (refused) {
            EXPECT_EQ(failureCase(g.client.pullPage(appID, "1", ApplePlatform::mac, g.account)),
                      AppStoreConnectError::Case::malformedResponse) << next.toStdString();
        } else {
            EXPECT_EQ(runSync(g.client.pullPage(appID, "1", ApplePlatform::mac, g.account)).drafts.size(), 3);
        }
        // App infos, versions and the first localization page. The link itself brings no further
        // request to this server, whether it was refused or ignored.
        EXPECT_EQ(g.server.requests().size(), 3) << next.toStdString();
    }
}

// A next link back to a page already read, or a listing without end, fails
// the read as unreadable instead of paging forever.
TEST(AppStorePagePull, NextLinksThatLoopOrNeverEndFailTheRead)
{
    // The handler plays a listing whose pages name their successors through nextPage, and the
    // request count shows where the client gave up.
    struct Row {
        const char *what;
        // Takes the number of the page being served and returns the one its link names. A result
        // of 0 stands for the first page's own address.
        std::function<int(int)> nextPage;
        int requests;  // all the pull's requests, the two before the paged list included
    };
    // The first row reads pages 0 and 1, then sees 0 again: two list requests. The second reads 0,
    // 1 and 2 before 2 names 1 again: three. The last row repeats no page, so only the page limit
    // can stop it.
    const Row rows[] = {
        {"back to the first page", [](int page) { return page == 1 ? 0 : 1; }, 2 + 2},
        {"two pages naming each other", [](int page) { return page == 2 ? 1 : page + 1; }, 2 + 3},
        {"a listing without end", [](int page) { return page + 1; }, 2 + PageTrail::maximumPages},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        PageClientFixture f;
        const QString list = f.server.baseUrl().toString() + "/v1/appStoreVersions/v/appStoreVersionLocalizations";
        // Holds the query of the client's own first list request, so that a link back to it can
        // repeat that address exactly, with the same encoding.
        QString firstQuery;
        f.server.setHandler([&](const RecordedRequest &request) {
            const QString path = request.path();
            if (path == u"/v1/apps/1/appStoreVersions") return StubResponse::json(ascList(Json::array({version("v", "READY_FOR_REVIEW")})));
            if (path == u"/v1/appStoreVersions/v/appStoreVersionLocalizations") {
                const int page = QUrlQuery(request.url).queryItemValue(QStringLiteral("page")).toInt();
                // The client's first request has no "page" item, and toInt() gives 0 for the empty
                // value.
                if (page == 0) {
                    firstQuery = request.url.query(QUrl::FullyEncoded);
                    return StubResponse::json(ascList(Json::array(), list + "?page=1"));
                }
                // Page 0 is the first page's own address, as the client asked for it.
                const int next = row.nextPage(page);
                return StubResponse::json(ascList(Json::array(), next == 0 ? list + "?" + firstQuery
                                                                           : list + QStringLiteral("?page=%1").arg(next)));
            }
            return StubResponse::json(ascList(Json::array()));
        });
        EXPECT_EQ(failureCase(f.client.pullPage(appID, "1", ApplePlatform::mac, f.account)),
                  AppStoreConnectError::Case::malformedResponse);
        EXPECT_EQ(f.server.requests().size(), row.requests);
    }
}

TEST(AppStorePagePull, MapsStatusesAndUnreadableBodiesToAppStoreConnectErrors)
{
    using Case = AppStoreConnectError::Case;
    struct Row {
        StubResponse reply;
        Case expected;
        std::optional<double> retryAfter;
    };
    // Builds an empty JSON object reply with the given status and Retry-After value, to show which
    // values are taken as a delay.
    const auto withHeader = [](int status, QByteArray value) {
        return StubResponse{status, {{"Retry-After", std::move(value)}}, "{}", false};
    };
    // Both 429 and 503 with a Retry-After header count as rate limiting, even if the value cannot
    // be used: "12s" and an HTTP date give the case without a delay. Fractions of a second are
    // kept. The 200 replies fail on their shape: no data list, no id, an id that is not text, or
    // attributes that are missing or not an object.
    const Row rows[] = {
        {StubResponse::json("{}", 403), Case::forbidden, std::nullopt},
        {StubResponse::json("{}", 404), Case::resourceNotFound, std::nullopt},
        {StubResponse::json("{}", 500), Case::server, std::nullopt},
        {StubResponse::json("{}", 400), Case::server, std::nullopt},
        {withHeader(429, "12"), Case::rateLimited, 12.0},
        {withHeader(429, "1.5"), Case::rateLimited, 1.5},
        {withHeader(503, "1.5"), Case::rateLimited, 1.5},
        {withHeader(429, "12s"), Case::rateLimited, std::nullopt},
        {withHeader(503, "Wed, 21 Oct 2026 07:28:00 GMT"), Case::rateLimited, std::nullopt},
        {StubResponse::json("{}", 429), Case::rateLimited, std::nullopt},
        {StubResponse::json("{}", 200), Case::malformedResponse, std::nullopt},
        {StubResponse::json("not json", 200), Case::malformedResponse, std::nullopt},
        {StubResponse::json(R"({"data": [{"id": "i", "type": "appInfos"}]})"), Case::malformedResponse, std::nullopt},
        {StubResponse::json(R"({"data": [{"attributes": {}}]})"), Case::malformedResponse, std::nullopt},
        {StubResponse::json(R"({"data": [{"id": 5, "attributes": {}}]})"), Case::malformedResponse, std::nullopt},
        {StubResponse::json(R"({"data": [{"id": "i", "attributes": "READY_FOR_REVIEW"}]})"), Case::malformedResponse,
         std::nullopt},
        {StubResponse::json(R"({"data": [{"id": "i", "attributes": []}]})"), Case::malformedResponse, std::nullopt},
        // No HTTP answer, or one too large to read.
        {StubResponse::notHttp(), Case::malformedResponse, std::nullopt},
        {StubResponse::inflatingPastTheCeiling(), Case::malformedResponse, std::nullopt},
        // Nested far deeper than any reply: refused before anything walks it.
        {StubResponse::json("{\"data\": [" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "]}"),
         Case::malformedResponse, std::nullopt},
    };
    for (const Row &row : rows) {
        PageClientFixture f;
        // The queued reply meets the pull's first request, the one for app infos. The pull must
        // end there, hence the single request expected below.
        f.server.enqueue(row.reply);
        std::optional<double> retryAfter;
        // The printed body is cut to 200 bytes, since the deeply nested one is over 200,000 bytes
        // long.
        EXPECT_EQ(failureCase(f.client.pullPage(appID, "1", ApplePlatform::iPhone, f.account), nullptr, &retryAfter),
                  row.expected)
            << row.reply.status << " " << row.reply.body.left(200).toStdString();
        EXPECT_EQ(retryAfter, row.retryAfter) << row.reply.status;
        EXPECT_EQ(f.server.requests().size(), 1);
    }

    // A localization without its locale is unreadable too; one without optional attributes is not.
    PageClientFixture f;
    PageScript script;
    script.appInfos = Json::array({appInfo("i", "READY_FOR_REVIEW")});
    script.appInfoLocalizations = Json::array({resource("a", {{"name", "No locale"}})});
    f.server.setHandler(script);
    EXPECT_EQ(failureCase(f.client.pullPage(appID, "1", ApplePlatform::iPhone, f.account)), Case::malformedResponse);
    script.appInfoLocalizations = Json::array({resource("a", {{"locale", "en-US"}})});
    // The script is handed over again after the change, so the second pull does not depend on
    // whether the server holds its own copy.
    f.server.setHandler(script);
    EXPECT_EQ(runSync(f.client.pullPage(appID, "1", ApplePlatform::iPhone, f.account)).drafts.size(), 1);
}

// A parser that follows the process locale would stop at the point in "1.5" under a decimal comma
// and read 1. The test builds such a locale itself, so it does not rely on one being installed.
TEST(AppStorePagePull, ReadsRetryAfterTheSameWhateverTheNumericLocale)
{
    // The process runs under the user's locale; make one whose decimal
    // separator is a comma and read "1.5" under it.
    QTemporaryDir dir;
    QFile source(dir.filePath(QStringLiteral("comma")));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    // Closing flushes the text to disk before localedef reads it.
    source.close();
    const QString compiled = dir.filePath(QStringLiteral("locales/comma.UTF-8"));
    QDir().mkpath(compiled);
    QProcess localedef;
    localedef.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The -c option makes localedef write its output despite warnings, which this source causes
    // because it defines LC_NUMERIC alone. The output path contains slashes, so the result goes to
    // that directory and not into the system's locale archive.
    localedef.start(QStringLiteral("localedef"), {QStringLiteral("-c"), QStringLiteral("-i"), source.fileName(),
                                                  QStringLiteral("-f"), QStringLiteral("UTF-8"), compiled});
    // The outcome is not looked at here: if localedef is missing or fails, setlocale finds no such
    // locale and the assertion on switched reports it.
    localedef.waitForFinished();
    // glibc searches the LOCPATH directory when setlocale loads a locale. The variable is needed
    // for that one call and is removed right after it.
    qputenv("LOCPATH", dir.filePath(QStringLiteral("locales")).toLocal8Bit());
    // Copied into a string, because the buffer that setlocale returns may be overwritten by the
    // next call.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const bool switched = std::setlocale(LC_NUMERIC, "comma.UTF-8") != nullptr;
    qunsetenv("LOCPATH");
    // localedef and its charmaps come with scripts/setup's packages.
    ASSERT_TRUE(switched) << "no locale with a decimal comma could be made here";
    // The locale belongs to the whole process, so it has to be put back even if a later assertion
    // leaves the test early.
    const auto restore = qScopeGuard([&previous] { std::setlocale(LC_NUMERIC, previous.c_str()); });
    // Makes sure the comma is really in effect; otherwise the check on 1.5 would pass without
    // testing anything.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");

    PageClientFixture f;
    f.server.enqueue(StubResponse{429, {{"Retry-After", "1.5"}}, "{}", false});
    std::optional<double> retryAfter;
    EXPECT_EQ(failureCase(f.client.pullPage(appID, "1", ApplePlatform::iPhone, f.account), nullptr, &retryAfter),
              AppStoreConnectError::Case::rateLimited);
    EXPECT_EQ(retryAfter, 1.5);
}

TEST(AppStorePagePull, Unauthorized401ClearsTheSharedTokenSoTheNextRequestSignsAnew)
{
    PageClientFixture f;
    PageScript script;
    // The queued 401 is used for the first request, and the script answers those after it.
    f.server.enqueue(StubResponse::json("{}", 401));
    f.server.setHandler(script);
    EXPECT_EQ(failureCase(f.client.pullPage(appID, "1", ApplePlatform::iPhone, f.account)),
              AppStoreConnectError::Case::authenticationFailed);
    EXPECT_FALSE(f.tokens.cached().has_value());
    runSync(f.client.pullPage(appID, "1", ApplePlatform::iPhone, f.account));
    // One key read for the refused token and one for its replacement; a token kept after the 401
    // would leave the count at 1.
    EXPECT_EQ(f.credentials.keyReads, 2);
    // The first pull ended with its single request, so index 1 is the first request of the second
    // pull.
    EXPECT_NE(f.server.requests()[0].header("Authorization"), f.server.requests()[1].header("Authorization"));
}

// Covers two failures that come before any HTTP answer: no key to sign with, and no server to
// connect to.
TEST(AppStorePagePull, ATransportFailureOrAMissingKeyEndsThePull)
{
    {
        PageClientFixture f;
        f.credentials.missing = true;
        EXPECT_EQ(failureCase(f.client.pullPage(appID, "1", ApplePlatform::iPhone, f.account)),
                  AppStoreConnectError::Case::privateKeyUnavailable);
        // The token is needed before the first request, so without a key nothing reaches the
        // server.
        EXPECT_TRUE(f.server.requests().isEmpty());
    }
    // The port of a server that is destroyed at the end of the block is one where nothing is
    // expected to listen, so connecting to it fails.
    quint16 port = 0;
    {
        LoopbackServer closed;
        port = closed.port();
    }
    ManualClock clock;
    FixedKeyCredentialStore credentials;
    AppStoreConnectJWTProvider tokens(credentials, clock);
    LiveAppStorePageClient client(tokens, HttpTransport::shared(), QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), clock);
    // A transport failure reaches the caller under its own type and is not turned into an
    // AppStoreConnectError, so failureCase could not be used here.
    EXPECT_THROW(runSync(client.pullPage(appID, "1", ApplePlatform::iPhone, pageSyncAccount())), HttpTransportError);
}

// A page read against a silent service is said within the 35 s a user
// waits: its idle limit is 30 s, and its time-out ends the pull.
TEST(AppStorePagePull, ASilentServiceEndsTheReadAfterThirtySeconds)
{
    // Notes each request's idle limit and sends it for real.
    struct LimitNotingTransport : HttpTransport {
        QCoro::Task<HttpResponse> send(HttpRequest request, Cancellation cancellation) override
        {
            // The limit has to be read before the request is moved on to the base class in the
            // next statement.
            limits.append(request.timeout);
            return HttpTransport::send(std::move(request), std::move(cancellation));
        }
        QList<std::chrono::milliseconds> limits;
    } transport;
    PageClientFixture f;
    // The last member, set to true, leaves the request without an answer.
    f.server.setHandler([](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    LiveAppStorePageClient client(f.tokens, transport, QUrl(f.server.baseUrl().toString() + "/"), f.clock);
    auto pull = client.pullPage(appID, "1", ApplePlatform::iPhone, f.account);
    // The request must have reached the server before the time-out is forced, or there would be no
    // transfer to end.
    waitUntil([&] { return f.server.requests().size() == 1; });
    EXPECT_EQ(transport.limits, QList<std::chrono::milliseconds>{std::chrono::seconds(30)});
    // The result is the number of transfers that were ended, here the one request in flight.
    EXPECT_EQ(transport.timeOutIdleTransfersNow(f.server.baseUrl()), 1);
    try {
        runSync(std::move(pull));
        ADD_FAILURE() << "the pull went on";
    } catch (const HttpTransportError &error) {
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::TimedOut);
    }
    // The time-out ends the pull for good: the request is not repeated and no later one is sent.
    EXPECT_EQ(f.server.requests().size(), 1);
}

// For each item the first field present wins, in the order detail, title, code, and the parts are
// joined with a space. Items with none of them are skipped, and if nothing is left the result is
// nullopt and not an empty text.
TEST(AppStoreErrorBody, ReadsDetailTitleOrCodeOfEachItem)
{
    const auto read = [](const char *body) { return LiveAppStorePageClient::ascErrorMessage(QByteArray(body)); };
    EXPECT_EQ(read(R"({"errors": [{"detail": "D1", "title": "T1", "code": "C1"}, {"title": "T2", "code": "C2"},
                                  {"code": "C3"}, {"status": "409"}]})"),
              QString("D1 T2 C3"));
    // An empty detail still counts as present, so the item adds an empty part: "" and "T" joined
    // give " T".
    EXPECT_EQ(read(R"({"errors": [{"detail": ""}, {"title": "T"}]})"), QString(" T"));
    EXPECT_EQ(read(R"({"errors": []})"), std::nullopt);
    EXPECT_EQ(read(R"({"errors": [{"status": "409"}]})"), std::nullopt);
    EXPECT_EQ(read(R"({"other": 1})"), std::nullopt);
    EXPECT_EQ(read("conflict"), std::nullopt);
    EXPECT_EQ(read(""), std::nullopt);
}
