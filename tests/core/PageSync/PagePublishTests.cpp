/*
 * Drives the page client's publishDraft and deleteLocalization against an in-process server and
 * checks the requests sent, their bodies and order, and the ids or errors that come back. A
 * publish test scripts replies in PublishService, Publish installs it as the server's handler, and
 * the client runs to completion before the recorded requests are read. Publishing starts with two
 * lookups, then writes the app-info localization, then the version one, so the tests index
 * requests by position. The fixture's manual clock times the waits between repeated lookups.
 * Deletion tests queue replies directly, and the last test pins the content hash that draftFor
 * stores in a draft.
 */
#include "Model/Json.h"
#include "PageSyncTestSupport.h"

#include "Connect/AppStoreConnectError.h"

#include <gtest/gtest.h>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

// Only the title, description and what's new vary; the other texts are fixed, so two results
// differ just where the arguments do. The marketing address is empty, which is why it is absent
// from the version bodies expected below unless a test sets it.
AppStoreMetadata metadata(const char *title, const char *description, const char *whatsNew)
{
    AppStoreMetadata m;
    m.title = QString::fromUtf8(title);
    m.subtitle = QStringLiteral("Sub");
    m.keywords = QStringLiteral("a,b");
    m.description = QString::fromUtf8(description);
    m.promotionalText = QStringLiteral("Promo");
    m.whatsNew = QString::fromUtf8(whatsNew);
    m.supportURL = QStringLiteral("https://e.com/s");
    m.marketingURL = QString();
    m.privacyPolicyURL = QStringLiteral("https://e.com/p");
    return m;
}

// The remote metadata is the baseline the client compares the edited texts with, and remoteHash is
// computed from that same baseline. The ids info-1 and ver-1 must match the lookup paths
// PublishService answers.
AppStorePageDraft draftFor(const AppStoreMetadata &remote, const AppStoreMetadata &edited)
{
    AppStorePageDraft draft;
    draft.id = QUuid::createUuid();
    draft.appID = QUuid::createUuid();
    draft.locale = QStringLiteral("en-US");
    draft.appInfoLocalizationID = QStringLiteral("stale-ail");  // never used: lookups decide
    draft.appInfoID = QStringLiteral("info-1");
    draft.versionID = QStringLiteral("ver-1");
    draft.versionString = QStringLiteral("2.0");
    draft.platform = QStringLiteral("IOS");
    draft.editable = true;
    draft.remote = remote;
    draft.draft = edited;
    draft.remoteHash = contentHash(remote);
    return draft;
}

// The id is spliced in unescaped, so it must hold no quotes or backslashes. The type is a fixed
// "x", so the publishes that succeed with this reply do not depend on the type a write returns.
QByteArray single(const char *id)
{
    return QByteArray(R"({"data": {"type": "x", "id": ")") + id + R"("}})";
}

// The detail is spliced in unescaped, like the id above. The status here is only text in the body;
// callers pass the HTTP status 409 separately to StubResponse::json.
QByteArray conflictBody(const char *detail)
{
    return QByteArray(R"({"errors": [{"status": "409", "code": "ENTITY_ERROR", "detail": ")") + detail + R"("}]})";
}

// The App Store Connect stand-in for one publish: lookups answer from the
// given lists (one list per lookup call, the last one repeating); writes
// answer from `writes` by "METHOD /path", else 200 with an id.
struct PublishService {
    // Both lookups start as one empty list, so without further setup the locale is not found and
    // the client takes the creating path.
    QList<Json> appInfoLookups{Json::array()};
    QList<Json> versionLookups{Json::array()};
    // Replies for one key are used up from the front, so a retry of the same request gets the next
    // one. Once a list is used up, the default reply takes over.
    QHash<QString, QList<StubResponse>> writes;
    int appInfoLookupCount = 0;
    int versionLookupCount = 0;
    // Holds the times of both kinds of lookup in order of arrival, so the first two entries belong
    // to the initial pair and later ones to lookups after a conflict.
    QList<Duration> lookupTimes;
    // Must be set before the first lookup, which dereferences it without a check. A copied service
    // keeps pointing at the clock of the fixture it was copied from.
    ManualClock *clock = nullptr;

    StubResponse operator()(const RecordedRequest &request)
    {
        const QString key = QString::fromLatin1(request.method) + u' ' + request.path();
        if (request.method == "GET" && request.path() == u"/v1/appInfos/info-1/appInfoLocalizations") {
            lookupTimes.append(clock->monotonicNow());
            // The index is capped at the last list while the counter goes on rising: with four
            // lists, calls one to four read indexes 0 to 3 and a fifth reads 3 again. The outer
            // list must not be empty, or the index would be -1.
            const Json list = appInfoLookups[std::min<qsizetype>(appInfoLookupCount++, appInfoLookups.size() - 1)];
            return StubResponse::json(ascList(list));
        }
        if (request.method == "GET" && request.path() == u"/v1/appStoreVersions/ver-1/appStoreVersionLocalizations") {
            lookupTimes.append(clock->monotonicNow());
            const Json list = versionLookups[std::min<qsizetype>(versionLookupCount++, versionLookups.size() - 1)];
            return StubResponse::json(ascList(list));
        }
        auto it = writes.find(key);
        // A key can remain with a used-up list, so finding it is not enough before takeFirst.
        if (it != writes.end() && !it->isEmpty()) {
            return it->takeFirst();
        }
        // The id "written" marks a reply no test scripted, so a result carrying it came from a
        // write's reply and not from a lookup.
        return StubResponse::json(single("written"));
    }
};

Json localization(const char *id, const char *locale)
{
    return resource(QString::fromLatin1(id), {{"locale", locale}});
}

// Parsing lets bodies be compared as JSON values, so spacing and the escaping of slashes do not
// matter.
Json body(const RecordedRequest &request)
{
    return Json::parse(request.body.toStdString());
}

// The service points at this object's clock and the handler captures this, so an instance must
// stay where it is once built. Each instance has its own server record, which keeps positions in
// the request list predictable.
struct Publish {
    PageClientFixture f;
    PublishService service;

    Publish() { service.clock = &f.clock; }

    PublishedLocalizationIDs run(const AppStorePageDraft &draft)
    {
        // The handler calls the member service rather than a copy, so its counters and lookup
        // times can be read after the run.
        f.server.setHandler([this](const RecordedRequest &request) { return service(request); });
        return runSync(f.client.publishDraft(draft, f.account));
    }
    // Gives nullopt when the publish succeeds, so callers assert that a value is there before
    // reading it. An exception of another type is not caught and fails the test.
    std::optional<AppStoreConnectError> failure(const AppStorePageDraft &draft)
    {
        try {
            run(draft);
        } catch (const AppStoreConnectError &error) {
            return error;
        }
        return std::nullopt;
    }
    // Requests after the two first lookups.
    QStringList writes() const { return f.trail().mid(2); }
};

} // namespace

TEST(AppStorePagePublish, RefusesADraftWithoutAnEditableVersionBeforeAnyRequest)
{
    const AppStoreMetadata m = metadata("T", "D", "W");
    AppStorePageDraft notEditable = draftFor(m, m);
    notEditable.editable = false;
    AppStorePageDraft noInfo = draftFor(m, m);
    noInfo.appInfoID.reset();
    AppStorePageDraft noVersion = draftFor(m, m);
    noVersion.versionID.reset();
    // Each draft lacks just one of the three requirements, so each check has to refuse on its own;
    // a fresh Publish keeps the request record separate.
    for (const auto &draft : {notEditable, noInfo, noVersion}) {
        Publish p;
        const auto error = p.failure(draft);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(), "Select an editable App Store version before publishing metadata.");
        EXPECT_TRUE(p.f.server.requests().isEmpty());
    }
}

TEST(AppStorePagePublish, UpdatesExistingLocalizationsWithTheChangedVersionTextsOnly)
{
    // The description ends in a plain e followed by a combining accent (U+0301); the edited text
    // below uses the single character U+00E9.
    const AppStoreMetadata remote = metadata("Old title", "Cafe\xcc\x81", "Fixes");
    Publish p;
    // The near match "en-us" comes first, so taking the first entry or ignoring case would pick
    // ail-x. The client has to compare the locale exactly even though it also sent a filter.
    p.service.appInfoLookups = {Json::array({localization("ail-x", "en-us"), localization("ail-1", "en-US")})};
    p.service.versionLookups = {Json::array({localization("vl-1", "en-US")})};
    p.service.writes["PATCH /v1/appInfoLocalizations/ail-1"] = {StubResponse::json(single("ail-1"))};

    // Unchanged version texts (a composed accent equals the decomposed one): no version request.
    AppStoreMetadata edited = metadata("New title", "Caf\xc3\xa9", "Fixes");
    auto ids = p.run(draftFor(remote, edited));
    // vl-1 comes from the lookup, as no version write is sent to return it.
    EXPECT_EQ(ids, (PublishedLocalizationIDs{"ail-1", "vl-1"}));
    QStringList lookups = p.f.trail().mid(0, 2);
    // Sorted because the test does not fix which of the two lookups arrives first.
    lookups.sort();
    EXPECT_EQ(lookups, QStringList({"GET /v1/appInfos/info-1/appInfoLocalizations",
                                    "GET /v1/appStoreVersions/ver-1/appStoreVersionLocalizations"}));
    for (const auto &request : p.f.server.requests().mid(0, 2)) {
        EXPECT_EQ(queryItems(request).first(), (std::pair<QString, QString>("filter[locale]", "en-US")));
        EXPECT_EQ(queryItems(request).last(), (std::pair<QString, QString>("limit", "200")));
    }
    EXPECT_EQ(p.writes(), QStringList({"PATCH /v1/appInfoLocalizations/ail-1"}));
    const auto &patch = p.f.server.requests()[2];
    EXPECT_EQ(patch.header("Content-Type"), QByteArray("application/json"));
    // The unchanged subtitle and privacy address go along with the new title: the app-info update
    // sends its full set, unlike the version update, which sends only differences.
    EXPECT_EQ(body(patch), Json::parse(R"({"data": {"type": "appInfoLocalizations", "id": "ail-1",
        "attributes": {"name": "New title", "subtitle": "Sub", "privacyPolicyUrl": "https://e.com/p"}}})"));
    // Checks the raw bytes, since the parsed comparison above cannot tell "\/" from "/".
    EXPECT_TRUE(patch.body.contains("https:\\/\\/e.com\\/p"));

    // Changed description and a cleared what's new: only the description goes.
    Publish q;
    // The copy also takes over the state left by the first run: the scripted ail-1 reply is used
    // up, so that PATCH now gets the id "written". That is why only the version id is checked
    // below.
    q.service = p.service;
    // Without this, lookup times would be read from the first fixture's clock.
    q.service.clock = &q.f.clock;
    q.service.writes["PATCH /v1/appStoreVersionLocalizations/vl-1"] = {StubResponse::json(single("vl-1"))};
    edited = metadata("Old title", "New description", "");
    ids = q.run(draftFor(remote, edited));
    EXPECT_EQ(ids.versionLocalizationID, "vl-1");
    // The app-info PATCH is sent even though the title is back to its remote value and nothing in
    // that group changed.
    EXPECT_EQ(q.writes(), QStringList({"PATCH /v1/appInfoLocalizations/ail-1", "PATCH /v1/appStoreVersionLocalizations/vl-1"}));
    EXPECT_EQ(body(q.f.server.requests()[3]), Json::parse(R"({"data": {"type": "appStoreVersionLocalizations",
        "id": "vl-1", "attributes": {"description": "New description"}}})"));
}

TEST(AppStorePagePublish, CreatesBothLocalizationsForANewLocale)
{
    Publish p;
    p.service.writes["POST /v1/appInfoLocalizations"] = {StubResponse::json(single("ail-new"), 201)};
    p.service.writes["POST /v1/appStoreVersionLocalizations"] = {StubResponse::json(single("vl-new"), 201)};
    AppStoreMetadata edited = metadata("Title", "", "");
    // Emptied to show that a creation sends an empty keywords text, as it does an empty
    // description.
    edited.keywords.clear();
    const auto ids = p.run(draftFor(AppStoreMetadata{}, edited));
    EXPECT_EQ(ids, (PublishedLocalizationIDs{"ail-new", "vl-new"}));
    EXPECT_EQ(p.writes(), QStringList({"POST /v1/appInfoLocalizations", "POST /v1/appStoreVersionLocalizations"}));
    EXPECT_EQ(body(p.f.server.requests()[2]), Json::parse(R"({"data": {"type": "appInfoLocalizations",
        "attributes": {"locale": "en-US", "name": "Title", "subtitle": "Sub", "privacyPolicyUrl": "https://e.com/p"},
        "relationships": {"appInfo": {"data": {"type": "appInfos", "id": "info-1"}}}}})"));
    // The empty what's new and marketing address are missing here, while the empty description and
    // keywords are sent as "".
    EXPECT_EQ(body(p.f.server.requests()[3]), Json::parse(R"({"data": {"type": "appStoreVersionLocalizations",
        "attributes": {"description": "", "keywords": "", "promotionalText": "Promo",
                       "supportUrl": "https://e.com/s", "locale": "en-US"},
        "relationships": {"appStoreVersion": {"data": {"type": "appStoreVersions", "id": "ver-1"}}}}})"));
}

// Creating a language answered by a redirect that would re-send it as a read
// is App Store Connect's failure with that status, sent once (a read of the
// new address would come back as a created localization); 307 and 308 send
// the same creation once more to the new address.
TEST(AppStorePagePublish, ARedirectNeverTurnsCreatingALanguageIntoARead)
{
    for (const int redirect : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(redirect);
        Publish p;
        StubResponse moved = StubResponse::json({}, redirect);
        // The relative address is resolved against the request, so a followed redirect reaches the
        // same server and shows up in the trail.
        moved.headers.append({QByteArray("Location"), QByteArray("/v1/appInfoLocalizations/existing")});
        p.service.writes["POST /v1/appInfoLocalizations"] = {moved};
        // Only a POST to the new address is scripted. A GET there would get the default 200 with
        // an id and pass for a success, which the error check below would catch.
        p.service.writes["POST /v1/appInfoLocalizations/existing"] = {StubResponse::json(single("ail-new"), 201)};
        AppStoreMetadata edited = metadata("Title", "", "");
        if (redirect == 307 || redirect == 308) {
            EXPECT_EQ(p.run(draftFor(AppStoreMetadata{}, edited)).appInfoLocalizationID, "ail-new");
            EXPECT_EQ(p.writes(), QStringList({"POST /v1/appInfoLocalizations", "POST /v1/appInfoLocalizations/existing",
                                               "POST /v1/appStoreVersionLocalizations"}));
            // Request 2 is the first POST and request 3 the repeated one; a redirect that dropped
            // or rebuilt the body would differ here.
            EXPECT_EQ(p.f.server.requests()[3].body, p.f.server.requests()[2].body);
            continue;
        }
        const auto error = p.failure(draftFor(AppStoreMetadata{}, edited));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(), QStringLiteral("App Store Connect returned HTTP %1.").arg(redirect));
        // The failure also stops the publish before the version localization is created.
        EXPECT_EQ(p.writes(), QStringList({"POST /v1/appInfoLocalizations"}));
    }
}

// App Store Connect accepts only a URI or null for the two addresses of a
// version localization: an empty one is left out of a creation and cleared
// with null by an update; other texts go as they are, empty or not.
TEST(AppStorePagePublish, EmptyAddressesAreLeftOutOfACreationAndClearedWithNull)
{
    struct Case {
        const char *name;
        bool exists;
        QString remoteMarketing, remoteSupport, editedMarketing, editedSupport;
        const char *attributes;
    };
    const QString m = QStringLiteral("https://e.com/m");
    const QString s = QStringLiteral("https://e.com/s");
    // For an update the expected attributes hold differences only. In the last case the support
    // address is the same on both sides and stays out, while the marketing address goes from empty
    // to a value and is sent. A null is not equal to a missing key, so clearing and leaving out
    // are told apart.
    const Case cases[] = {
        {"new locale, both empty", false, {}, {}, {}, {},
         R"({"description": "D", "keywords": "", "promotionalText": "Promo", "locale": "en-US"})"},
        {"new locale, one given", false, {}, {}, m, {},
         R"({"description": "D", "keywords": "", "marketingUrl": "https://e.com/m", "promotionalText": "Promo",
             "locale": "en-US"})"},
        {"update clears both", true, m, s, {}, {}, R"({"marketingUrl": null, "supportUrl": null})"},
        {"update clears one, changes the other", true, m, s, {}, QStringLiteral("https://e.com/s2"),
         R"({"marketingUrl": null, "supportUrl": "https://e.com/s2"})"},
        {"update sets one that was empty", true, {}, s, m, s, R"({"marketingUrl": "https://e.com/m"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppStoreMetadata remote = metadata("T", "D", "");
        remote.keywords.clear();
        remote.marketingURL = c.remoteMarketing;
        remote.supportURL = c.remoteSupport;
        // Starting from a copy of the remote texts leaves the two addresses as the only possible
        // differences in an update.
        AppStoreMetadata edited = remote;
        edited.marketingURL = c.editedMarketing;
        edited.supportURL = c.editedSupport;
        Publish p;
        if (c.exists) {
            p.service.appInfoLookups = {Json::array({localization("ail-1", "en-US")})};
            p.service.versionLookups = {Json::array({localization("vl-1", "en-US")})};
        }
        // A new locale has no remote texts, so its baseline is empty metadata.
        p.run(draftFor(c.exists ? remote : AppStoreMetadata{}, edited));
        // The version localization is written last, after the app-info one, so the last request is
        // the one under test.
        const RecordedRequest &write = p.f.server.requests().last();
        ASSERT_EQ(write.method, c.exists ? QByteArray("PATCH") : QByteArray("POST"));
        ASSERT_TRUE(write.path().contains(u"appStoreVersionLocalizations"));
        EXPECT_EQ(body(write)["data"]["attributes"], Json::parse(c.attributes));
    }
}

TEST(AppStorePagePublish, AConflictingCreateWaitsForTheLocalizationAndUpdatesIt)
{
    Publish p;
    // The client's waits have to move the clock, or the lookup times compared at the end would all
    // be equal.
    p.f.clock.setAutoAdvance(true);
    // The app-info localization shows up on the third lookup after the conflict.
    p.service.appInfoLookups = {Json::array(), Json::array(), Json::array(), Json::array({localization("ail-9", "en-US")})};
    p.service.versionLookups = {Json::array({localization("vl-1", "en-US")})};
    p.service.writes["POST /v1/appInfoLocalizations"] = {StubResponse::json(conflictBody("A localization exists"), 409)};
    const auto edited = metadata("T", "D", "W");
    // Remote and edited texts are equal, so no version update is due and the trail holds app-info
    // requests only.
    const auto ids = p.run(draftFor(edited, edited));
    // The PATCH to ail-9 has no scripted reply, so "written" shows that the returned id is the one
    // in the update's reply, not the ail-9 found by the lookup.
    EXPECT_EQ(ids, (PublishedLocalizationIDs{"written", "vl-1"}));
    EXPECT_EQ(p.writes(), QStringList({"POST /v1/appInfoLocalizations", "GET /v1/appInfos/info-1/appInfoLocalizations",
                                       "GET /v1/appInfos/info-1/appInfoLocalizations",
                                       "GET /v1/appInfos/info-1/appInfoLocalizations",
                                       "PATCH /v1/appInfoLocalizations/ail-9"}));
    // Lookups at 0, 0.5 and 1.5 seconds after the conflict.
    const auto &t = p.service.lookupTimes;
    // One version lookup and four app-info lookups: the initial pair at 0 and 1, then the three
    // after the conflict at 2, 3 and 4.
    ASSERT_EQ(t.size(), 5);
    EXPECT_EQ(t[3] - t[2], 500ms);
    EXPECT_EQ(t[4] - t[2], 1500ms);
}

TEST(AppStorePagePublish, AConflictingCreateThatNeverShowsUpFailsWithTheConflictText)
{
    Publish p;
    p.service.appInfoLookups = {Json::array({localization("ail-1", "en-US")})};
    // The version lookups keep their default empty list, so the localization stays missing however
    // often the client asks.
    p.service.writes["POST /v1/appStoreVersionLocalizations"] = {
        StubResponse::json(conflictBody("The locale en-US already exists"), 409)};
    const auto edited = metadata("T", "D", "W");
    // With equal texts an update would have nothing to send, but a missing localization is still
    // created, which is what leads to the conflict.
    const auto error = p.failure(draftFor(edited, edited));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), "App Store Connect rejected the metadata change: The locale en-US already exists");
    EXPECT_EQ(p.service.versionLookupCount, 5);  // the first lookup, then four after the conflict
    // Three growing waits separate the four lookups, placing them at 0, 0.5, 1.5 and 3 seconds
    // after the conflict. No wait follows the last one.
    EXPECT_EQ(p.f.clock.sleeps(), (QList<Duration>{500ms, 1000ms, 1500ms}));
    EXPECT_EQ(p.f.trail().last(), "GET /v1/appStoreVersions/ver-1/appStoreVersionLocalizations");
}

TEST(AppStorePagePublish, AWhatsNewConflictOnAVersionUpdateIsRetriedWithoutIt)
{
    struct Case {
        const char *name;
        const char *conflict;
        AppStoreMetadata edited;
        QStringList versionWrites;
        bool fails;
    };
    const AppStoreMetadata remote = metadata("T", "D", "Old notes");
    // The retry needs both a conflict saying that whatsNew cannot be edited, in whatever letter
    // case, and a request that carried it. In the second case dropping whatsNew leaves no
    // attributes, so the publish succeeds without another request. In the last case the notes
    // equal the remote ones and were not sent, so the same conflict is a failure.
    const Case cases[] = {
        {"retried without whatsNew", "The attribute 'WhatsNew' CANNOT BE EDITED at this time", metadata("T", "New D", "New notes"),
         {"PATCH /v1/appStoreVersionLocalizations/vl-1", "PATCH /v1/appStoreVersionLocalizations/vl-1"}, false},
        {"only whatsNew changed: nothing more sent", "whatsNew cannot be edited", metadata("T", "D", "New notes"),
         {"PATCH /v1/appStoreVersionLocalizations/vl-1"}, false},
        {"another conflict fails", "The description is too long", metadata("T", "New D", "New notes"),
         {"PATCH /v1/appStoreVersionLocalizations/vl-1"}, true},
        {"whatsNew named but not sent fails", "whatsNew cannot be edited", metadata("T", "New D", "Old notes"),
         {"PATCH /v1/appStoreVersionLocalizations/vl-1"}, true},
    };
    for (const Case &c : cases) {
        Publish p;
        p.service.appInfoLookups = {Json::array({localization("ail-1", "en-US")})};
        p.service.versionLookups = {Json::array({localization("vl-1", "en-US")})};
        // The second reply is reached only if the client sends the PATCH again.
        p.service.writes["PATCH /v1/appStoreVersionLocalizations/vl-1"] = {StubResponse::json(conflictBody(c.conflict), 409),
                                                                           StubResponse::json(single("vl-1"))};
        std::optional<AppStoreConnectError> error;
        std::optional<PublishedLocalizationIDs> ids;
        // Caught here rather than through failure(), because the successful cases need the
        // returned ids.
        try {
            ids = p.run(draftFor(remote, c.edited));
        } catch (const AppStoreConnectError &e) {
            error = e;
        }
        EXPECT_EQ(error.has_value(), c.fails) << c.name;
        if (ids) {
            EXPECT_EQ(ids->versionLocalizationID, "vl-1") << c.name;
        }
        // Skips the app-info PATCH, which comes before the version writes in each case.
        EXPECT_EQ(p.writes().mid(1), c.versionWrites) << c.name;
        if (c.versionWrites.size() == 2) {
            // The first PATCH carried the description and whatsNew; the retry must keep the
            // description and drop only the refused text.
            const Json retried = body(p.f.server.requests().last());
            EXPECT_EQ(retried["data"]["attributes"], Json::parse(R"({"description": "New D"})")) << c.name;
        }
    }
}

TEST(AppStorePagePublish, AFailedAppInfoLookupFailsThePublish)
{
    Publish p;
    p.service.versionLookups = {Json::array({localization("vl-1", "en-US")})};
    // Installed directly, and publishDraft called directly below, because run() would replace this
    // handler with the plain service. Requests outside the app-info path still get the service's
    // replies.
    p.f.server.setHandler([&p](const RecordedRequest &request) {
        if (request.path().startsWith(u"/v1/appInfos/")) {
            return StubResponse::json("{}", 403);
        }
        return p.service(request);
    });
    const auto edited = metadata("T", "D", "W");
    try {
        runSync(p.f.client.publishDraft(draftFor(edited, edited), p.f.account));
        ADD_FAILURE() << "no failure";
    } catch (const AppStoreConnectError &error) {
        EXPECT_EQ(error.errorCase(), AppStoreConnectError::Case::forbidden);
    }
    // Both lookups were sent and no write followed, although the version lookup had succeeded.
    EXPECT_EQ(p.f.server.requests().size(), 2);
}

// Deletion works from the ids stored in the draft and sends no lookups, unlike publishing. An
// absent id skips its request.
TEST(AppStorePageDelete, DeletesTheVersionLocalizationFirstAndTreats404AsDone)
{
    const auto draftWith = [](std::optional<QString> appInfoLocalization, std::optional<QString> versionLocalization) {
        AppStorePageDraft draft = draftFor(AppStoreMetadata{}, AppStoreMetadata{});
        draft.appInfoLocalizationID = std::move(appInfoLocalization);
        draft.versionLocalizationID = std::move(versionLocalization);
        return draft;
    };
    {
        PageClientFixture f;
        // Replies are used in order, so the 404 answers the version deletion. The client must
        // treat it as already deleted and go on to the app-info localization.
        f.server.enqueue(StubResponse::json("{}", 404));
        f.server.enqueue(StubResponse{204, {}, {}, false});
        runSync(f.client.deleteLocalization(draftWith("ail-1", "vl-1"), f.account));
        EXPECT_EQ(f.trail(), QStringList({"DELETE /v1/appStoreVersionLocalizations/vl-1", "DELETE /v1/appInfoLocalizations/ail-1"}));
        // A DELETE carries no body, so it must not announce a content type.
        EXPECT_FALSE(f.server.requests()[0].header("Content-Type").has_value());
        EXPECT_EQ(f.server.requests()[0].header("Accept"), QByteArray("application/json"));
    }
    const std::pair<StubResponse, AppStoreConnectError::Case> failures[] = {
        {StubResponse::json("{}", 403), AppStoreConnectError::Case::forbidden},
        {StubResponse::notHttp(), AppStoreConnectError::Case::malformedResponse},
    };
    for (const auto &[reply, expected] : failures) {
        PageClientFixture f;
        f.server.enqueue(reply);
        try {
            runSync(f.client.deleteLocalization(draftWith("ail-1", "vl-1"), f.account));
            ADD_FAILURE() << "no failure";
        } catch (const AppStoreConnectError &error) {
            EXPECT_EQ(error.errorCase(), expected);
        }
        // A real failure of the first deletion stops the second, leaving the app-info localization
        // in place.
        EXPECT_EQ(f.trail(), QStringList({"DELETE /v1/appStoreVersionLocalizations/vl-1"}));
    }
    {
        PageClientFixture f;
        // A 200 counts as success just as the 204 above does.
        f.server.enqueue(StubResponse{200, {}, {}, false});
        runSync(f.client.deleteLocalization(draftWith("ail-1", std::nullopt), f.account));
        EXPECT_EQ(f.trail(), QStringList({"DELETE /v1/appInfoLocalizations/ail-1"}));
    }
    {
        PageClientFixture f;
        // No reply is queued, since a draft with neither id must finish without sending anything.
        runSync(f.client.deleteLocalization(draftWith(std::nullopt, std::nullopt), f.account));
        EXPECT_TRUE(f.server.requests().isEmpty());
    }
}

// The digest covers the exact JSON text, so a change to field order, spacing or escaping changes
// it even when the metadata is the same.
TEST(AppStoreMetadataContentHash, IsTheSha256OfTheCompactRecordJson)
{
    // Digests computed with python3's hashlib over the record JSON text, e.g.
    // {"title":"","subtitle":"","keywords":"","description":"","promotionalText":"","whatsNew":"",
    //  "supportURL":"","marketingURL":"","privacyPolicyURL":""}
    EXPECT_EQ(contentHash(AppStoreMetadata{}), "05d65f040029c408b47f26df2fb99517643621df6f18f1fc411b8167dbf9c994");

    AppStoreMetadata m;
    m.title = QString::fromUtf8("Héllo");
    m.keywords = "a,b";
    // The line break and the quotes need escaping in JSON, so this value pins how they are written
    // as well.
    m.description = "Line 1\nLine \"2\"";
    m.supportURL = "https://example.com/support";
    m.privacyPolicyURL = "https://example.com/privacy";
    // ... with "/" written as "\/": {"title":"Héllo",...,"supportURL":"https:\/\/example.com\/support",...}
    EXPECT_EQ(contentHash(m), "a4004a3cdcba48612afd9011ab4263eb976c16d0141c5a58c11d14e3bc30bec1");

    // Equal metadata hashes alike: a decomposed accent equals the composed one.
    AppStoreMetadata decomposed = m;
    decomposed.title = QString::fromUtf8("He\xcc\x81llo");
    // Confirms first that the two values are equal; otherwise matching hashes would not show that
    // hashing agrees with equality.
    ASSERT_EQ(decomposed, m);
    EXPECT_EQ(contentHash(decomposed), contentHash(m));

    AppStoreMetadata changed = m;
    // Fills a field that is empty in m, so this also shows that the marketing address takes part
    // in the hash.
    changed.marketingURL = "https://example.com/";
    EXPECT_NE(contentHash(changed), contentHash(m));
    // A SHA-256 digest has 32 bytes, written as two hex digits each.
    EXPECT_EQ(contentHash(changed).size(), 64);
}
