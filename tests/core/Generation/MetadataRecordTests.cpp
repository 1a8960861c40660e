/*
 * Pins how the generation records compare, hash and travel through JSON. Builder functions return
 * fully filled values, and each test changes one or two fields so that the effect can be put down
 * to them. Equality must ignore how accents are composed, the written JSON is compared down to key
 * order and escaping, and a table of damaged objects shows which input the decoders refuse.
 */
#include "Generation/AppMarketingContext.h"
#include "Generation/AppStorePageDraft.h"
#include "Generation/MetadataGenerationInput.h"

#include "Model/Instant.h"
#include "Model/JsonText.h"

#include <gtest/gtest.h>

using namespace obrel;

namespace {

// Only the title varies, so two results differ exactly when their titles do. The empty promotional
// text and marketing URL let the JSON test show that empty texts are still written out.
AppStoreMetadata metadata(const QString &title)
{
    return AppStoreMetadata{title,
                            u"Deep work, no noise"_qs,
                            u"focus,timer,pomodoro"_qs,
                            u"A calm timer.\nStart a session."_qs,
                            u""_qs,
                            u"Bug fixes."_qs,
                            u"https://example.com/support"_qs,
                            u""_qs,
                            u"https://example.com/privacy"_qs};
}

// The note is absent by default, and the features mix a real text with an empty and a blank one,
// which must survive a round trip unchanged. The time has a fraction of 1.5 seconds, exact both in
// binary and in QDateTime's milliseconds, so it can be compared after decoding.
AppMarketingContext context()
{
    return AppMarketingContext{QUuid(u"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"_qs),
                               u"Focus Timer"_qs,
                               u"A timer for deep work"_qs,
                               u"Students"_qs,
                               u"Distraction"_qs,
                               u"More done"_qs,
                               {u"Sessions"_qs, u""_qs, u" "_qs},
                               u"No account"_qs,
                               AppStoreBrandPositioning::keywordFirst,
                               AppStoreTone::premium,
                               u"Subscription"_qs,
                               u""_qs,
                               std::nullopt,
                               u"en-US"_qs,
                               u"United States"_qs,
                               fromReferenceSeconds(1.5)};
}

// Of the optional ids only versionID is absent, which the tests below rely on: one sets it to
// empty text to force a difference, another checks that its key is left out of the JSON. The
// quarter second in the timestamp is exact in binary, so the round trip can demand equality.
AppStorePageDraft draft()
{
    return AppStorePageDraft{QUuid(u"7d3a1f0e-1111-4222-8333-944455566677"_qs),
                             QUuid(u"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"_qs),
                             u"de-DE"_qs,
                             u"info-loc-1"_qs,
                             u"version-loc-1"_qs,
                             u"info-1"_qs,
                             std::nullopt,
                             u"2.1"_qs,
                             u"IOS"_qs,
                             true,
                             metadata(u"Fokus"_qs),
                             metadata(u"Fokus Timer"_qs),
                             QString(64, u'0'),
                             {{u"recommended"_qs, metadata(u"Fokus"_qs), {u"fokus"_qs, u"timer"_qs}, u"Short."_qs}},
                             fromReferenceSeconds(800'000'000.25)};
}

// Turns the outcome of decoding into a bool, so that the failure table can hold one plain function
// pointer per record type. Only JsonDecodeError counts as a refusal; any other exception leaves
// the helper and fails the test.
template <class T>
bool decodes(const Json &json)
{
    try {
        (void)JsonCoder<T>::decode(json);
        return true;
    } catch (const JsonDecodeError &) {
        return false;
    }
}

} // namespace

TEST(MetadataRecords, EnumerationsAndTitles)
{
    // Joining all cases into one string checks order, raw value and title together, so a
    // reordered, added or renamed case shows up in a single comparison.
    QStringList positioning;
    for (AppStoreBrandPositioning value : allCases<AppStoreBrandPositioning>()) {
        positioning.append(rawValue(value) + u'=' + title(value));
    }
    EXPECT_EQ(positioning.join(u", "), u"brandFirst=Brand first, keywordFirst=Keyword first, balanced=Balanced"_qs);
    QStringList tones;
    for (AppStoreTone value : allCases<AppStoreTone>()) {
        tones.append(rawValue(value) + u'=' + title(value));
    }
    EXPECT_EQ(tones.join(u", "), u"professional=Professional, friendly=Friendly, playful=Playful, "
                                 u"premium=Premium, technical=Technical"_qs);
    // Raw values match exactly: the title spelling with a capital and a snake-case variant are
    // both unknown.
    EXPECT_EQ(fromRawValue<AppStoreTone>(u"Friendly"), std::nullopt);
    EXPECT_EQ(fromRawValue<AppStoreBrandPositioning>(u"brand_first"), std::nullopt);
}

TEST(MetadataRecords, TextsCompareAndHashAsCanonicallyEquivalent)
{
    // The first title holds U+00E9, the second a plain e followed by the combining accent U+0301.
    // They are different code units for the same text, so they must be equal, and equal values
    // must also hash alike or they would break as keys in a QHash.
    const AppStoreMetadata composed = metadata(u"Caf\u00E9"_qs);
    const AppStoreMetadata decomposed = metadata(u"Cafe\u0301"_qs);
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(qHash(composed), qHash(decomposed));
    // The equivalence goes no further: dropping the accent or changing the case of a letter still
    // makes a different title.
    EXPECT_NE(composed, metadata(u"Cafe"_qs));
    EXPECT_NE(composed, metadata(u"caf\u00E9"_qs));

    AppStorePageDraft a = draft();
    AppStorePageDraft b = draft();
    a.locale = u"fr-FR"_qs;
    b.locale = u"fr-FR"_qs;
    // Canonical comparison has to reach nested values too: a text inside the draft metadata here,
    // and a keyword in a list inside a package below.
    a.draft.description = u"R\u00E9sum\u00E9"_qs;
    b.draft.description = u"Re\u0301sume\u0301"_qs;
    a.generatedPackages[0].coveredKeywords = {u"\u00E9t\u00E9"_qs};
    b.generatedPackages[0].coveredKeywords = {u"e\u0301te\u0301"_qs};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.versionID = u""_qs;  // empty text is not absent
    EXPECT_NE(a, b);

    AppMarketingContext c1 = context();
    AppMarketingContext c2 = context();
    c1.features[1] = u"\u00C5ngstr\u00F6m"_qs;
    c2.features[1] = u"A\u030Angstro\u0308m"_qs;
    c1.additionalNote = u"No \u00FCber"_qs;
    c2.additionalNote = u"No u\u0308ber"_qs;
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(qHash(c1), qHash(c2));
    // Features compare as a list, so a missing last entry makes a difference even though that
    // entry is only a space.
    c2.features.removeLast();
    EXPECT_NE(c1, c2);

    // Both packages share the same first text but carry different metadata. Their ids agree while
    // the values do not, so an equal id must not be taken as equal content.
    AppStoreMetadataPackage p1{u"keyword_forward"_qs, metadata(u"A"_qs), {}, u"r"_qs};
    AppStoreMetadataPackage p2{u"keyword_forward"_qs, metadata(u"B"_qs), {}, u"r"_qs};
    EXPECT_EQ(p1.id(), p2.id());
    EXPECT_NE(p1, p2);
}

TEST(MetadataRecords, StoredJsonForm)
{
    // The text is compared character by character, which fixes the key order, the escaping of each
    // slash as \/ and the presence of empty texts.
    EXPECT_EQ(json::write(metadata(u"Focus/Flow"_qs).toJson()),
              R"({"title":"Focus\/Flow","subtitle":"Deep work, no noise","keywords":"focus,timer,pomodoro",)"
              R"("description":"A calm timer.\nStart a session.","promotionalText":"","whatsNew":"Bug fixes.",)"
              R"("supportURL":"https:\/\/example.com\/support","marketingURL":"",)"
              R"("privacyPolicyURL":"https:\/\/example.com\/privacy"})");

    // Reads the keys in the order the object yields them. additionalNote is missing from the
    // expected list because an absent note writes no key at all.
    const Json contextJson = context().toJson();
    QStringList keys;
    for (auto it = contextJson.begin(); it != contextJson.end(); ++it) {
        keys.append(QString::fromStdString(it.key()));
    }
    EXPECT_EQ(keys.join(u','), u"appID,appName,productIdea,targetAudience,problemSolved,primaryBenefit,features,"
                               u"differentiator,positioning,tone,monetization,verifiedProof,sourceLocale,"
                               u"targetMarket,updatedAt"_qs);
    // The id was given in lower case but is written in capitals.
    EXPECT_EQ(contextJson["appID"], "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
    EXPECT_EQ(contextJson["tone"], "premium");

    // Dates are stored as seconds counted from the start of 2001 in UTC, so that instant gives 0
    // and one second later gives 1.
    AppMarketingContext epoch = context();
    epoch.updatedAt = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(epoch.toJson()["updatedAt"], 0);
    epoch.updatedAt = epoch.updatedAt.addSecs(1);
    EXPECT_EQ(epoch.toJson()["updatedAt"], 1);
}

TEST(MetadataRecords, JsonRoundTripsAndDecodingFailures)
{
    AppMarketingContext noted = context();
    noted.additionalNote = u"Mention the widget."_qs;
    // Goes through the written text and not just the object, once without and once with the
    // optional note.
    for (const AppMarketingContext &value : {context(), noted}) {
        EXPECT_EQ(json::decode<AppMarketingContext>(json::write(value.toJson())), value);
    }
    AppStorePageDraft bare = draft();
    // With versionID already absent in the builder, this clears the remaining optional texts, so
    // the loop covers a draft with none of them as well as one with most of them set.
    bare.appInfoLocalizationID = bare.versionLocalizationID = bare.appInfoID = bare.versionString = std::nullopt;
    bare.generatedPackages.clear();
    for (const AppStorePageDraft &value : {draft(), bare}) {
        EXPECT_EQ(json::decode<AppStorePageDraft>(json::write(value.toJson())), value);
    }
    EXPECT_FALSE(draft().toJson().contains("versionID"));

    // An explicit null for an optional text reads the same as a missing key. For a required text
    // it is an error, as the table below shows.
    Json nullNote = context().toJson();
    nullNote["additionalNote"] = nullptr;
    EXPECT_EQ(AppMarketingContext::fromJson(nullNote).additionalNote, std::nullopt);
    Json lowerCaseId = context().toJson();
    // Reading accepts either letter case for ids, although writing uses capitals.
    lowerCaseId["appID"] = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
    EXPECT_EQ(AppMarketingContext::fromJson(lowerCaseId), context());

    struct Case {
        const char *name;
        Json json;
        bool (*decodes)(const Json &);
    };
    // Both helpers take the object by value and return the changed copy, so a case never disturbs
    // the source it was built from.
    auto without = [](Json json, const char *key) {
        json.erase(key);
        return json;
    };
    auto with = [](Json json, const char *key, Json value) {
        json[key] = std::move(value);
        return json;
    };
    const Json m = metadata(u"T"_qs).toJson();
    // Each entry damages one thing in an otherwise valid object: an unknown or wrongly cased
    // enumeration value, a missing required key, or a value of the wrong type. The draft whose
    // remote metadata lacks whatsNew shows that a fault in a nested record fails the whole draft.
    const Case cases[] = {
        {"context with unknown tone", with(context().toJson(), "tone", "casual"), decodes<AppMarketingContext>},
        {"context with tone in capitals", with(context().toJson(), "tone", "Premium"), decodes<AppMarketingContext>},
        {"context without features", without(context().toJson(), "features"), decodes<AppMarketingContext>},
        {"context with malformed id", with(context().toJson(), "appID", "0A1B2C3D"), decodes<AppMarketingContext>},
        {"context with date as text", with(context().toJson(), "updatedAt", "2026-01-01T00:00:00Z"),
         decodes<AppMarketingContext>},
        {"draft without packages", without(draft().toJson(), "generatedPackages"), decodes<AppStorePageDraft>},
        {"draft without remoteHash", without(draft().toJson(), "remoteHash"), decodes<AppStorePageDraft>},
        {"draft with editable as text", with(draft().toJson(), "editable", "true"), decodes<AppStorePageDraft>},
        {"draft with remote missing a text", with(draft().toJson(), "remote", without(m, "whatsNew")),
         decodes<AppStorePageDraft>},
        {"metadata with a null text", with(m, "subtitle", nullptr), decodes<AppStoreMetadata>},
        {"metadata with a number", with(m, "keywords", 5), decodes<AppStoreMetadata>},
        {"package without rationale",
         without(AppStoreMetadataPackage{u"k"_qs, metadata(u"T"_qs), {}, u"r"_qs}.toJson(), "rationale"),
         decodes<AppStoreMetadataPackage>},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(c.decodes(c.json)) << c.name;
    }
    // An extra key is ignored, so data holding fields this record does not know can still be read.
    EXPECT_TRUE(decodes<AppStoreMetadata>(with(m, "unknown", 1)));
}
