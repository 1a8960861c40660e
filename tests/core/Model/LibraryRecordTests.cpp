/*
 * Checks that tracked apps and folders survive the trip to JSON and back, that damaged JSON is
 * refused, and that equality and hashing agree. The helpers build fixed records; mutated() turns
 * one into JSON, lets a callback spoil it and hands back bytes for json::decode. A refusal has to
 * arrive as JsonDecodeError, and the case name is printed so that a failing table row can be
 * found. The tests share no state, since the helpers build a new record at each call.
 */
#include "Model/AppFolder.h"
#include "Model/Json.h"
#include "Model/TrackedApp.h"

#include <gtest/gtest.h>

#include <functional>

using namespace obrel;

namespace {

// The instants differ only in their milliseconds, which must lie in 0 to 999 for QTime to be
// valid. A round trip that dropped the fraction would turn atMs(123) into atMs(0) and fail the
// comparison.
QDateTime atMs(int ms)
{
    return QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, ms), Qt::UTC);
}

// Sets each optional member, so a key lost in either direction shows up as an inequality. The
// quotes and the dash in the name exercise escaping and UTF-8, and the percent sign must come back
// undecoded.
TrackedApp fullTrackedApp()
{
    return TrackedApp{*parseUuid(u"6F1C1B0E-0F4B-4D8A-9A55-1D8E2B3C4D5E"),
                      TrackedAppKind::real,
                      *parseUuid(u"0b7f2a3e-1111-4a2b-8c3d-4e5f60718293"),
                      qint64(1234567890123),
                      u"Fokus – Timer \"Pro\""_qs,
                      u"com.example.fokus"_qs,
                      u"Example GmbH"_qs,
                      Storefront::forCode(u"de"),
                      ApplePlatform::iPad,
                      u"https://example.com/icon.png?size=100&x=%20"_qs,
                      u"https://apps.example.com/de/app/id1234567890"_qs,
                      u"Productivity"_qs,
                      4.25,
                      qint64(98765),
                      qint64(5'000'000'000),  // beyond 32 bits
                      atMs(123),
                      atMs(456)};
}

// Counterpart of fullTrackedApp() with its nine optional members empty; the list of absent keys in
// the round-trip test has to match them.
TrackedApp temporaryApp()
{
    return TrackedApp{*parseUuid(u"A0000000-0000-4000-8000-000000000001"),
                      TrackedAppKind::temporary,
                      std::nullopt,
                      std::nullopt,
                      u"Idea"_qs,
                      std::nullopt,
                      std::nullopt,
                      Storefront::unitedStates(),
                      ApplePlatform::iPhone,
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      0,
                      atMs(1),
                      atMs(1)};
}

AppFolder folder()
{
    return AppFolder{*parseUuid(u"B0000000-0000-4000-8000-000000000002"), u"Competitors"_qs, FolderColor::mint, 3,
                     atMs(10), atMs(20)};
}

// Works on the Json that toJson() returns, so the record passed in stays as it was and can serve
// as the expected value afterwards.
template <class T>
QByteArray mutated(const T &value, const std::function<void(Json &)> &change)
{
    Json j = value.toJson();
    change(j);
    return json::dump(j);
}

} // namespace

TEST(LibraryEnums, RawValuesMatchExactlyAndListCasesInOrder)
{
    EXPECT_EQ(fromRawValue<ApplePlatform>(u"iphone"), ApplePlatform::iPhone);
    EXPECT_EQ(fromRawValue<TrackedAppKind>(u"temporary"), TrackedAppKind::temporary);
    EXPECT_EQ(fromRawValue<FolderColor>(u"mint"), FolderColor::mint);
    // The display title, full capitals, a trailing space and the empty text must all miss:
    // matching neither folds case nor trims.
    for (const char16_t *text : {u"iPhone", u"IPHONE", u"iphone ", u""}) {
        EXPECT_FALSE(fromRawValue<ApplePlatform>(text).has_value());
    }
    EXPECT_FALSE(fromRawValue<TrackedAppKind>(u"Temporary").has_value());
    EXPECT_FALSE(fromRawValue<FolderColor>(u"Mint").has_value());

    QStringList platforms, colors, kinds;
    for (ApplePlatform p : allCases<ApplePlatform>()) {
        // Joining the cases into one text checks the raw values, the titles, their order and their
        // number in a single comparison, so a new or moved case needs the expected text changed
        // too.
        platforms << rawValue(p) + u'=' + title(p);
        EXPECT_EQ(fromRawValue<ApplePlatform>(rawValue(p)), p);
    }
    for (FolderColor c : allCases<FolderColor>()) {
        colors << title(c);
        EXPECT_EQ(fromRawValue<FolderColor>(rawValue(c)), c);
    }
    for (TrackedAppKind k : allCases<TrackedAppKind>()) {
        kinds << rawValue(k);
    }
    EXPECT_EQ(platforms.join(u' '), u"iphone=iPhone ipad=iPad mac=Mac vision=Vision"_qs);
    EXPECT_EQ(colors.join(u' '), u"Red Orange Yellow Green Mint Blue Purple Pink"_qs);
    EXPECT_EQ(kinds.join(u' '), u"real temporary"_qs);
}

TEST(TrackedApp, JsonRoundTripAndDecodingFailures)
{
    // The two records cover both extremes, with the optionals filled and with them empty.
    for (const TrackedApp &app : {fullTrackedApp(), temporaryApp()}) {
        EXPECT_EQ(json::decode<TrackedApp>(json::encode(app)), app) << app.name.toStdString();
    }
    // Absent optionals are left out, never written as null.
    const Json temporary = temporaryApp().toJson();
    for (const char *key : {"folderID", "trackID", "bundleID", "sellerName", "iconURL", "storeURL", "genreName",
                            "latestRating", "latestRatingCount"}) {
        EXPECT_FALSE(temporary.contains(key)) << key;
    }
    EXPECT_EQ(temporary["kind"], "temporary");
    EXPECT_EQ(temporary["platform"], "iphone");
    EXPECT_EQ(temporary["storefront"]["code"], "US");

    const TrackedApp app = fullTrackedApp();
    // Optional keys that are null read as absent; unknown keys are ignored.
    TrackedApp withoutFolder = app;
    // An explicit null must decode to the same record as a missing key, so the expected value is
    // the original with just this member cleared.
    withoutFolder.folderID.reset();
    EXPECT_EQ(json::decode<TrackedApp>(mutated(app, [](Json &j) { j["folderID"] = nullptr; })), withoutFolder);
    EXPECT_EQ(json::decode<TrackedApp>(mutated(app, [](Json &j) { j["colour"] = "red"; })), app);

    // Each row spoils one key of an otherwise valid record, so a refusal can only come from that
    // key. "iPad" is the title where the raw value "ipad" is needed, and 1.5 must not be cut to 1
    // for an integer member.
    const std::pair<const char *, std::function<void(Json &)>> failures[] = {
        {"missing sortOrder", [](Json &j) { j.erase("sortOrder"); }},
        {"missing storefront", [](Json &j) { j.erase("storefront"); }},
        {"null name", [](Json &j) { j["name"] = nullptr; }},
        {"null createdAt", [](Json &j) { j["createdAt"] = nullptr; }},
        {"platform by title", [](Json &j) { j["platform"] = "iPad"; }},
        {"unknown kind", [](Json &j) { j["kind"] = "Temporary"; }},
        {"storefront without flag", [](Json &j) { j["storefront"].erase("flag"); }},
        {"storefront as code", [](Json &j) { j["storefront"] = "DE"; }},
        {"trackID as text", [](Json &j) { j["trackID"] = "1234567890123"; }},
        {"latestRating as text", [](Json &j) { j["latestRating"] = "4.25"; }},
        {"fractional sortOrder", [](Json &j) { j["sortOrder"] = 1.5; }},
        {"bad id", [](Json &j) { j["id"] = "6F1C1B0E"; }},
        {"bad folderID", [](Json &j) { j["folderID"] = 12; }},
    };
    for (const auto &[name, change] : failures) {
        EXPECT_THROW(json::decode<TrackedApp>(mutated(app, change)), JsonDecodeError) << name;
    }
}

TEST(TrackedApp, EqualityAndHashCoverEveryField)
{
    const TrackedApp app = fullTrackedApp();
    EXPECT_EQ(qHash(app), qHash(fullTrackedApp()));

    // The two zeros compare equal although their bits differ, so a hash taken from the raw bits
    // would break the rule that equal records have equal hashes.
    TrackedApp negativeZero = app, zero = app;
    negativeZero.latestRating = -0.0;
    zero.latestRating = 0.0;
    EXPECT_EQ(negativeZero, zero);
    EXPECT_EQ(qHash(negativeZero), qHash(zero));

    // "no seller" and "empty seller" are separate rows because an absent optional and a present
    // empty text are different values.
    const std::pair<const char *, std::function<void(TrackedApp &)>> changes[] = {
        {"updatedAt by 1 ms", [](TrackedApp &a) { a.updatedAt = a.updatedAt.addMSecs(1); }},
        {"storefront code case", [](TrackedApp &a) { a.storefront.code = a.storefront.code.toLower(); }},
        {"name case", [](TrackedApp &a) { a.name = a.name.toUpper(); }},
        {"no seller", [](TrackedApp &a) { a.sellerName.reset(); }},
        {"empty seller", [](TrackedApp &a) { a.sellerName = QString(); }},
        {"platform", [](TrackedApp &a) { a.platform = ApplePlatform::iPhone; }},
        {"rating count", [](TrackedApp &a) { a.latestRatingCount = 98764; }},
    };
    for (const auto &[name, change] : changes) {
        // Starts from a fresh copy so that changes do not pile up from row to row.
        TrackedApp changed = app;
        change(changed);
        EXPECT_NE(changed, app) << name;
        // Hashes may collide in general; this holds for the listed changes and shows that the
        // changed member enters the hash.
        EXPECT_NE(qHash(changed), qHash(app)) << name;
    }
}

TEST(AppFolder, JsonAndEquality)
{
    const AppFolder f = folder();
    EXPECT_EQ(json::decode<AppFolder>(json::encode(f)), f);
    EXPECT_EQ(f.toJson()["color"], "mint");

    // The text in the last row names the same moment as atMs(10), so it is refused for its form
    // alone: dates are numbers in JSON.
    const std::pair<const char *, std::function<void(Json &)>> failures[] = {
        {"missing color", [](Json &j) { j.erase("color"); }},
        {"color by title", [](Json &j) { j["color"] = "Mint"; }},
        {"null updatedAt", [](Json &j) { j["updatedAt"] = nullptr; }},
        {"date as text", [](Json &j) { j["createdAt"] = "2025-03-04T05:06:07.010Z"; }},
    };
    for (const auto &[name, change] : failures) {
        EXPECT_THROW(json::decode<AppFolder>(mutated(f, change)), JsonDecodeError) << name;
    }

    // Only the first letter's case differs, which shows that names are compared exactly.
    AppFolder renamed = f;
    renamed.name = u"competitors"_qs;
    EXPECT_NE(renamed, f);
    EXPECT_EQ(qHash(f), qHash(folder()));
}
