/*
 * Checks that keyword metrics survive both of their text forms: the JSON of the whole record, and
 * the separate texts made by encodeRankingTiers and encodeBreakdown. The tests start from one
 * scored sample, edit its JSON through small callbacks, and compare what is read back with the
 * original. The two readers report bad input differently: decodeRankingTiers returns an empty
 * optional, while json::decode throws JsonDecodeError.
 */
#include "Model/Json.h"
#include "Model/KeywordMetrics.h"

#include <gtest/gtest.h>

#include <functional>

using namespace obrel;

namespace {

// The title holds quotes and a non-ASCII character, so each round trip also covers escaping and
// UTF-8.
RankingTier tier(int size, int score)
{
    return RankingTier{u"Top %1"_qs.arg(size), score, u"Moderate"_qs, 12, u"Tiny \"Timer\" ✓"_qs, 340, 2, 1, 3, size};
}

// The factors range from 1e-300 to 123456.789, which text with a fixed number of decimals could
// not carry: 1e-300 would turn into 0.
KeywordMetrics scored()
{
    return KeywordMetrics{42,
                          57,
                          61,
                          u"Hidden Gem"_qs,
                          {{u"ratingVolume"_qs, 0.1}, {u"marketAge"_qs, 1e-300}, {u"titleRelevance"_qs, 5.0},
                           {u"averageReviews"_qs, 123456.789}},
                          {tier(5, 70), tier(10, 55), tier(20, 40)}};
}

} // namespace

TEST(RankingTier, StoredTextIsCompactAndReadStrictly)
{
    const QList<RankingTier> tiers = scored().rankingTiers;
    const QString text = encodeRankingTiers(tiers);
    // Looks for a space after a colon, a space before the next key, and line breaks; the sample's
    // own texts contain none of these sequences.
    EXPECT_FALSE(text.contains(u"\": "_qs) || text.contains(u", \""_qs) || text.contains(u'\n')) << text.toStdString();
    EXPECT_EQ(decodeRankingTiers(text), tiers);
    EXPECT_EQ(encodeRankingTiers({}), u"[]"_qs);
    EXPECT_EQ(decodeRankingTiers(u"[]"), QList<RankingTier>{});

    // Parses the text anew on every call, so an edit made for one row never reaches another.
    const auto changed = [&](const std::function<void(Json &)> &change) {
        Json array = json::parse(text.toUtf8());
        change(array);
        return QString::fromUtf8(json::dump(array));
    };
    // Extra members are ignored; member order does not matter.
    Json reordered = Json::array();
    for (const Json &object : json::parse(text.toUtf8())) {
        Json backwards = Json::object();
        // Json keeps insertion order, so inserting the members from last to first really reverses
        // them in the text.
        for (auto it = object.crbegin(); it != object.crend(); ++it) {
            backwards[it.key()] = it.value();
        }
        backwards["extra"] = "ignored";
        reordered.push_back(backwards);
    }
    EXPECT_EQ(decodeRankingTiers(QString::fromUtf8(json::dump(reordered))), tiers);

    // One bad member in a single tier makes the whole list unreadable; no shortened list is
    // returned. Empty text is unreadable as well, unlike "[]", which means no tiers.
    const std::pair<const char *, QString> unreadable[] = {
        {"missing freshAppCount", changed([](Json &a) { a[2].erase("freshAppCount"); })},
        {"null title", changed([](Json &a) { a[0]["title"] = nullptr; })},
        {"score as text", changed([](Json &a) { a[1]["score"] = "55"; })},
        {"fractional count", changed([](Json &a) { a[0]["totalApps"] = 4.5; })},
        {"object, not array", QString::fromUtf8(json::dump(tiers[0].toJson()))},
        {"not JSON", u"[{"_qs},
        {"empty", QString()},
    };
    for (const auto &[name, bad] : unreadable) {
        EXPECT_FALSE(decodeRankingTiers(bad).has_value()) << name;
    }

    RankingTier fresher = tiers[0];
    fresher.freshAppCount += 1;
    EXPECT_NE(fresher, tiers[0]);
}

TEST(KeywordMetrics, BreakdownIsAMapAndItsTextReadsBackExactly)
{
    const KeywordMetrics metrics = scored();
    // Same entries in another member order: equal, hashed alike.
    Json reversed = metrics.toJson();
    // Rebuilds the breakdown from last to first. Both equality and the hash must ignore that
    // order, since equal values have to hash alike.
    Json breakdown = Json::object();
    const Json original = reversed["difficultyBreakdown"];
    for (auto it = original.crbegin(); it != original.crend(); ++it) {
        breakdown[it.key()] = it.value();
    }
    reversed["difficultyBreakdown"] = breakdown;
    const KeywordMetrics decoded = json::decode<KeywordMetrics>(json::dump(reversed));
    EXPECT_EQ(decoded, metrics);
    EXPECT_EQ(qHash(decoded), qHash(metrics));

    const Json stored = json::parse(encodeBreakdown(metrics.difficultyBreakdown).toUtf8());
    ASSERT_EQ(stored.size(), 4u);
    for (auto it = metrics.difficultyBreakdown.cbegin(); it != metrics.difficultyBreakdown.cend(); ++it) {
        // Compares doubles with == on purpose: the stored text must give back the very same value,
        // not a close one.
        EXPECT_EQ(stored[it.key().toStdString()].get<double>(), it.value()) << it.key().toStdString();
    }

    KeywordMetrics otherValue = metrics;
    // 1e-300 and 2e-300 differ by far less than any usual tolerance, yet they must count as
    // different.
    otherValue.difficultyBreakdown[u"marketAge"_qs] = 2e-300;
    EXPECT_NE(otherValue, metrics);
    KeywordMetrics extraFactor = metrics;
    // A factor of 0 is not the same as a missing factor.
    extraFactor.difficultyBreakdown[u"ratingQuality"_qs] = 0;
    EXPECT_NE(extraFactor, metrics);
}

TEST(KeywordMetrics, JsonOfBothShapesAndDecodingFailures)
{
    const KeywordMetrics empty;
    EXPECT_EQ(encodeBreakdown(empty.difficultyBreakdown), u"{}"_qs);
    EXPECT_EQ(encodeRankingTiers(empty.rankingTiers), u"[]"_qs);
    // Without scores, the optional members are left out, but the two containers are still written,
    // because decoding requires them.
    EXPECT_EQ(json::encode(empty), QByteArray(R"({"difficultyBreakdown":{},"rankingTiers":[]})"));

    const KeywordMetrics metrics = scored();
    for (const KeywordMetrics &value : {empty, metrics}) {
        EXPECT_EQ(json::decode<KeywordMetrics>(json::encode(value)), value);
    }
    const auto changed = [&](const std::function<void(Json &)> &change) {
        Json j = metrics.toJson();
        change(j);
        return json::dump(j);
    };
    // A null popularity reads as absent, so the result equals a copy whose popularity was reset.
    KeywordMetrics noPopularity = metrics;
    noPopularity.popularity.reset();
    EXPECT_EQ(json::decode<KeywordMetrics>(changed([](Json &j) { j["popularity"] = nullptr; })), noPopularity);
    EXPECT_NE(noPopularity, metrics);

    // Each row breaks one thing in otherwise valid JSON, so a throw can be put down to that
    // change. The failures reach into nested values: a factor given as "0.5" or one tier without
    // weakestApp refuses the whole record.
    const std::pair<const char *, QByteArray> failures[] = {
        {"missing breakdown", changed([](Json &j) { j.erase("difficultyBreakdown"); })},
        {"null tiers", changed([](Json &j) { j["rankingTiers"] = nullptr; })},
        {"factor as text", changed([](Json &j) { j["difficultyBreakdown"]["marketAge"] = "0.5"; })},
        {"breakdown as array", changed([](Json &j) { j["difficultyBreakdown"] = Json::array(); })},
        {"classification as number", changed([](Json &j) { j["classification"] = 3; })},
        {"tier lacking a member", changed([](Json &j) { j["rankingTiers"][0].erase("weakestApp"); })},
    };
    for (const auto &[name, text] : failures) {
        EXPECT_THROW(json::decode<KeywordMetrics>(text), JsonDecodeError) << name;
    }
}
