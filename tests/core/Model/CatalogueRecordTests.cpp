/*
 * Checks how AppleApp and RatingSnapshot travel through JSON and when two of their values count as
 * equal. Two builders supply the app data: one fills in a full store entry, the other sets just a
 * track ID and a name, so tests can tell a present value from an absent one. Round trips run
 * encode, then decode, then compare with the original, which means they rely on the equality that
 * other tests here pin down separately. Malformed input is expected to surface as JsonDecodeError.
 */
#include "Model/AppleApp.h"
#include "Model/Json.h"
#include "Model/RatingSnapshot.h"

#include <gtest/gtest.h>

using namespace obrel;

namespace {

// Values are given by position, so their order must follow the members of AppleApp. Some are
// picked to expose lossy encoding: 12'345'678'901 does not fit in 32 bits, the second date ends in
// 123 ms, and the description holds a line break.
AppleApp fullApp()
{
    return AppleApp{
        284882215,
        u"Facebook"_qs,
        u"com.facebook.Facebook"_qs,
        u"Meta Platforms, Inc."_qs,
        u"https://apps.apple.com/us/app/facebook/id284882215?uo=4"_qs,
        u"https://is1-ssl.mzstatic.com/image/100x100bb.jpg"_qs,
        u"https://is1-ssl.mzstatic.com/image/512x512bb.jpg"_qs,
        4.5,
        qint64(12'345'678'901),
        4.25,
        1200,
        u"Social Networking"_qs,
        6005,
        u"Connect with friends.\nShare moments."_qs,
        u"451.0"_qs,
        QDateTime::fromMSecsSinceEpoch(1'215'000'000'000, Qt::UTC),
        QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC),
        u"15.0"_qs,
        {u"iPhone15-iPhone15"_qs, u"iPadPro"_qs},
        u"Free"_qs,
        0.0,
        u"USD"_qs,
        {u"Social Networking"_qs, u"Lifestyle"_qs},
        {u"EN"_qs, u"DE"_qs},
    };
}

AppleApp bareApp()
{
    // Whatever is not set here keeps its default: the lists are empty and optional members such as
    // averageRating are absent.
    AppleApp app;
    app.trackID = 1;
    app.name = u"Bare"_qs;
    return app;
}

bool decodesApp(const QByteArray &text)
{
    // Only JsonDecodeError counts as a refusal. Another exception type would escape and fail the
    // calling test instead of passing as "does not decode".
    try {
        (void)json::decode<AppleApp>(text);
        return true;
    } catch (const JsonDecodeError &) {
        return false;
    }
}

} // namespace

TEST(AppleApp, JsonRoundTripsWithExactKeys)
{
    for (const AppleApp &app : {fullApp(), bareApp()}) {
        EXPECT_EQ(json::decode<AppleApp>(json::encode(app)), app) << app.name.toStdString();
    }
    // Absent optional members are left out rather than written as null, while the three empty
    // lists still appear as arrays. Sorting the keys makes this a check of which keys exist, not
    // of their order.
    const Json bare = bareApp().toJson();
    QStringList keys;
    for (auto it = bare.begin(); it != bare.end(); ++it) {
        keys.append(QString::fromStdString(it.key()));
    }
    keys.sort();
    EXPECT_EQ(keys.join(u','), u"genres,languageCodes,name,supportedDevices,trackID"_qs);
    EXPECT_TRUE(bare["genres"].is_array());
    EXPECT_TRUE(fullApp().toJson().contains("minimumOSVersion"));
}

TEST(AppleApp, AbsentDiffersFromZeroAndIdentityIsTheTrackID)
{
    AppleApp absent = bareApp();
    AppleApp zero = bareApp();
    zero.averageRating = 0.0;
    EXPECT_NE(absent, zero);
    // The hash has to tell an absent rating from 0.0 as well, so absence cannot simply be hashed
    // as zero.
    EXPECT_NE(qHash(absent), qHash(zero));
    EXPECT_FALSE(absent.toJson().contains("averageRating"));
    EXPECT_EQ(zero.toJson()["averageRating"], 0.0);

    // A changed rating leaves id() as it was but breaks equality: equality compares content, not
    // just identity.
    AppleApp other = fullApp();
    other.averageRating = 3.0;
    EXPECT_EQ(other.id(), fullApp().id());
    EXPECT_NE(other, fullApp());

    // -0.0 == 0.0 although their bit patterns differ. Equal apps must hash alike, so hashing the
    // raw bits of the double would break this pair.
    AppleApp negativeZero = bareApp();
    negativeZero.averageRating = -0.0;
    EXPECT_EQ(negativeZero, zero);
    EXPECT_EQ(qHash(negativeZero), qHash(zero));
}

TEST(AppleApp, JsonDecoding)
{
    // The three lists are required even when empty, so rows that test something else splice in
    // this fragment to avoid failing for the wrong reason.
    const QByteArray lists = R"("supportedDevices":[],"genres":[],"languageCodes":[])";
    struct Case {
        const char *name;
        QByteArray text;
        bool decodes;
    };
    // Null is accepted for the optional bundleID but refused for the required genres. Types are
    // not converted: "1" is no trackID, and 1.5 is refused rather than cut to 1.
    const Case cases[] = {
        {"minimal", "{\"trackID\":1,\"name\":\"A\"," + lists + "}", true},
        {"nulls and unknown keys", "{\"trackID\":1,\"name\":\"A\",\"bundleID\":null,\"kind\":\"software\"," + lists + "}",
         true},
        {"without genres", R"({"trackID":1,"name":"A","supportedDevices":[],"languageCodes":[]})", false},
        {"genres null", R"({"trackID":1,"name":"A","supportedDevices":[],"genres":null,"languageCodes":[]})", false},
        {"genre not text", R"({"trackID":1,"name":"A","supportedDevices":[],"genres":[6005],"languageCodes":[]})",
         false},
        {"without trackID", "{\"name\":\"A\"," + lists + "}", false},
        {"trackID as text", "{\"trackID\":\"1\",\"name\":\"A\"," + lists + "}", false},
        {"trackID with fraction", "{\"trackID\":1.5,\"name\":\"A\"," + lists + "}", false},
        {"rating count as text", "{\"trackID\":1,\"name\":\"A\",\"ratingCount\":\"5\"," + lists + "}", false},
        {"not an object", "[1]", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(decodesApp(c.text), c.decodes) << c.name;
    }
    const AppleApp minimal = json::decode<AppleApp>("{\"trackID\":1,\"name\":\"A\",\"bundleID\":null," + lists + "}");
    EXPECT_FALSE(minimal.bundleID.has_value());
    EXPECT_TRUE(minimal.genres.isEmpty());
}

TEST(RatingSnapshot, JsonAndEquality)
{
    const RatingSnapshot bare{QUuid(u"6f1c2e8a-3b4d-4c5e-9f60-718293a4b5c6"_qs), QUuid(u"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"_qs),
                              Storefront::forCode(u"de"), u"2026-12-12"_qs,
                              QDateTime::fromMSecsSinceEpoch(1'781'234'567'891, Qt::UTC), std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt};
    // A ratingCount of 0 is a present value and must come back as 0, not as absent.
    RatingSnapshot full = bare;
    full.currentVersionAverage = 4.5;
    full.currentVersionCount = 17;
    full.ratingCount = 0;
    for (const RatingSnapshot &snapshot : {bare, full}) {
        EXPECT_EQ(json::decode<RatingSnapshot>(json::encode(snapshot)), snapshot);
    }
    // These keys are not sorted before the comparison, so the order in which members are written
    // is pinned too.
    QStringList keys;
    const Json json = bare.toJson();
    for (auto it = json.begin(); it != json.end(); ++it) {
        keys.append(QString::fromStdString(it.key()));
    }
    EXPECT_EQ(keys.join(u','), u"id,appID,storefront,snapshotDay,capturedAt"_qs);
    EXPECT_TRUE(json["storefront"].is_object());

    RatingSnapshot later = bare;
    later.capturedAt = later.capturedAt.addMSecs(1);
    EXPECT_NE(later, bare);

    // Leaving out the required snapshotDay throws, whereas a null ratingCount reads as absent and
    // so equals the bare snapshot.
    Json withoutDay = bare.toJson();
    withoutDay.erase("snapshotDay");
    EXPECT_THROW(RatingSnapshot::fromJson(withoutDay), JsonDecodeError);
    Json nullCount = bare.toJson();
    nullCount["ratingCount"] = nullptr;
    EXPECT_EQ(RatingSnapshot::fromJson(nullCount), bare);
}
