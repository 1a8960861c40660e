/*
 * Checks the JSON form, equality and hashing of tracked keywords with their nested snapshots and
 * competitors, and the equality of refresh states. Builder functions nest into one another: a
 * keyword holds a snapshot, which holds ranking tiers and two competitors. Tests take a fresh
 * sample, change one detail, and expect either a certain decoded value, a JsonDecodeError, or
 * inequality. Since the round trips compare with ==, they are only as strict as the equality test
 * further down shows it to be.
 */
#include "Model/Json.h"
#include "Model/RefreshState.h"
#include "Model/TrackedKeyword.h"

#include <gtest/gtest.h>

#include <functional>
#include "TestValues.h"

using namespace obrel;
using obrel::test::uuid;

namespace {

// Times differ only in their milliseconds, which must lie between 0 and 999 for a valid QTime;
// at(500) is 05:06:07.500 UTC.
QDateTime at(int ms)
{
    return QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, ms), Qt::UTC);
}

// The position feeds the ID, the track ID and the texts, so competitors with different positions
// differ in several members. For position 1 the ID is uuid(101) and the track ID 1500000000001,
// which needs 64 bits. The second ID, uuid(2), matches the one snapshot() gives itself.
RankedCompetitor competitor(int position)
{
    return RankedCompetitor{uuid(100 + position),
                            uuid(2),
                            qint64(1500000000000) + position,
                            position,
                            u"App %1"_qs.arg(position),
                            u"Seller"_qs,
                            u"https://example.com/%1/100x100bb.jpg"_qs.arg(position),
                            u"https://apps.example.com/app/id%1"_qs.arg(position),
                            4.5,
                            qint64(1200),
                            u"Health & Fitness"_qs,
                            u"Free"_qs,
                            at(1),
                            at(2)};
}

// The second ID, uuid(1), is the one keyword() uses for itself. The breakdown is held as JSON
// text, not as a parsed object, and the final 120 is independent of the two competitors listed.
KeywordSnapshot snapshot()
{
    return KeywordSnapshot{uuid(2),
                           uuid(1),
                           u"2025-03-04"_qs,
                           at(500),
                           40,
                           55,
                           60,
                           u"Sweet Spot"_qs,
                           std::nullopt,
                           2,
                           uR"({"ratingVolume":0.25})"_qs,
                           {RankingTier{u"Top 5"_qs, 60, u"Moderate"_qs, 10, u"App 2"_qs, 50, 1, 0, 2, 5}},
                           {competitor(1), competitor(2)},
                           120};
}

// The first text has capitals and a double space, the second is lower case with single spaces, so
// mixing up the two members would show in a round trip.
TrackedKeyword keyword()
{
    return TrackedKeyword{uuid(1),      uuid(9),           u"Habit  Tracker"_qs, u"habit tracker"_qs,
                          u"Notes ✓"_qs, Storefront::forCode(u"jp"), at(100), at(500),
                          snapshot()};
}

} // namespace

TEST(KeywordRecords, JsonRoundTripAndDecoding)
{
    TrackedKeyword fresh = keyword();
    fresh.latestSnapshot.reset();
    // Models a search without results: the scores are absent and the lists empty, but
    // competitorCount is a present 0 and the breakdown text is "{}" rather than empty.
    KeywordSnapshot noResults = snapshot();
    noResults.estimatedPopularity = noResults.estimatedDifficulty = noResults.opportunity = std::nullopt;
    noResults.classification.reset();
    noResults.breakdownJSON = u"{}"_qs;
    noResults.rankingTiers.clear();
    noResults.competitors.clear();
    noResults.competitorCount = 0;
    TrackedKeyword unscored = keyword();
    unscored.latestSnapshot = noResults;
    for (const TrackedKeyword &k : {keyword(), fresh, unscored}) {
        EXPECT_EQ(json::decode<TrackedKeyword>(json::encode(k)), k);
    }
    EXPECT_FALSE(fresh.toJson().contains("latestSnapshot"));
    // Sets just the members a competitor cannot do without; the size check below then proves that
    // nothing else is written.
    RankedCompetitor bare;
    bare.id = uuid(5);
    bare.snapshotID = uuid(2);
    bare.trackID = 7;
    bare.position = 1;
    bare.name = u"Bare"_qs;
    EXPECT_EQ(json::decode<RankedCompetitor>(json::encode(bare)), bare);
    EXPECT_EQ(bare.toJson().size(), 5u);  // no null members

    using Change = std::function<void(Json &)>;
    // Builds the JSON anew on each call, so changes do not add up across rows.
    const auto changed = [](const Change &change) {
        Json j = keyword().toJson();
        change(j);
        return json::dump(j);
    };
    // Optional members that are missing or null read as absent.
    TrackedKeyword uncounted = keyword();
    // Optional members inside the nested snapshot follow the same rule: erasing the key gives the
    // same value as resetting the member.
    uncounted.latestSnapshot->competitorCount.reset();
    EXPECT_EQ(json::decode<TrackedKeyword>(changed([](Json &j) { j["latestSnapshot"].erase("competitorCount"); })),
              uncounted);
    TrackedKeyword iconless = keyword();
    iconless.latestSnapshot->competitors[0].iconURL.reset();
    EXPECT_EQ(json::decode<TrackedKeyword>(
                  changed([](Json &j) { j["latestSnapshot"]["competitors"][0]["iconURL"] = nullptr; })),
              iconless);

    // Covers required members at every depth and wrong types. capturedAt is refused as ISO text
    // even though that text names the sample's own moment, and breakdownJSON must be a string
    // although its content is JSON. Index [1] relies on the sample having two competitors.
    const std::pair<const char *, Change> failures[] = {
        {"missing notes", [](Json &j) { j.erase("notes"); }},
        {"null appID", [](Json &j) { j["appID"] = nullptr; }},
        {"storefront without flag", [](Json &j) { j["storefront"].erase("flag"); }},
        {"snapshot without breakdownJSON", [](Json &j) { j["latestSnapshot"].erase("breakdownJSON"); }},
        {"breakdownJSON as object", [](Json &j) { j["latestSnapshot"]["breakdownJSON"] = Json::object(); }},
        {"capturedAt as text", [](Json &j) { j["latestSnapshot"]["capturedAt"] = "2025-03-04T05:06:07.500Z"; }},
        {"position as text", [](Json &j) { j["latestSnapshot"]["position"] = "3"; }},
        {"tier lacking score", [](Json &j) { j["latestSnapshot"]["rankingTiers"][0].erase("score"); }},
        {"competitors missing", [](Json &j) { j["latestSnapshot"].erase("competitors"); }},
        {"competitor trackID as text", [](Json &j) { j["latestSnapshot"]["competitors"][1]["trackID"] = "1"; }},
        {"competitor without name", [](Json &j) { j["latestSnapshot"]["competitors"][1].erase("name"); }},
        {"competitor rating as text", [](Json &j) { j["latestSnapshot"]["competitors"][0]["averageRating"] = "4"; }},
        {"snapshot as array", [](Json &j) { j["latestSnapshot"] = Json::array(); }},
    };
    for (const auto &[name, change] : failures) {
        EXPECT_THROW(json::decode<TrackedKeyword>(changed(change)), JsonDecodeError) << name;
    }
}

TEST(KeywordRecords, EqualityIsByValueAllTheWayDown)
{
    const TrackedKeyword k = keyword();
    // The two keywords are built separately, so equal hashes show that the content is hashed.
    EXPECT_EQ(qHash(k), qHash(keyword()));

    // Each row changes one detail, some of them deep inside. The breakdown is compared as text, so
    // one added space makes a difference even though the JSON means the same. Swapping two
    // competitors counts too, because list order is part of the value. The storefront row works
    // because forCode(u"jp") stores a code that is not spelled "jp".
    const std::pair<const char *, std::function<void(TrackedKeyword &)>> changes[] = {
        {"competitor rating count", [](TrackedKeyword &x) { x.latestSnapshot->competitors[1].ratingCount = 1201; }},
        {"no latest snapshot", [](TrackedKeyword &x) { x.latestSnapshot.reset(); }},
        {"capturedAt by 1 ms", [](TrackedKeyword &x) { x.latestSnapshot->capturedAt = at(501); }},
        {"breakdown text spacing",
         [](TrackedKeyword &x) { x.latestSnapshot->breakdownJSON = uR"({"ratingVolume": 0.25})"_qs; }},
        {"competitor order", [](TrackedKeyword &x) { std::swap(x.latestSnapshot->competitors[0], x.latestSnapshot->competitors[1]); }},
        {"one competitor fewer", [](TrackedKeyword &x) { x.latestSnapshot->competitors.removeLast(); }},
        {"position now known", [](TrackedKeyword &x) { x.latestSnapshot->position = 0; }},
        {"text case", [](TrackedKeyword &x) { x.text = x.text.toLower(); }},
        {"storefront code case", [](TrackedKeyword &x) { x.storefront.code = u"jp"_qs; }},
    };
    for (const auto &[name, change] : changes) {
        TrackedKeyword changed = k;
        change(changed);
        EXPECT_NE(changed, k) << name;
        // Unequal values may share a hash in general, so a new row could fail here by chance; the
        // rows above are expected not to.
        EXPECT_NE(qHash(changed), qHash(k)) << name;
    }

    // The two zeros compare equal even within a nested competitor, so the hash must treat them
    // alike at that depth too.
    TrackedKeyword negativeZero = k, zero = k;
    negativeZero.latestSnapshot->competitors[0].averageRating = -0.0;
    zero.latestSnapshot->competitors[0].averageRating = 0.0;
    EXPECT_EQ(negativeZero, zero);
    EXPECT_EQ(qHash(negativeZero), qHash(zero));
}

TEST(RefreshState, EqualWhenCaseAndPayloadAreEqual)
{
    // All entries must be distinct, because the loops below expect equality only where the indexes
    // match. The pairs vary just the payload: dates 1 ms apart, a missing retry time against a
    // known one, messages that differ in the case of a letter. A failure with an empty message is
    // still not idle.
    const RefreshState states[] = {
        RefreshState::succeeded(at(1)),
        RefreshState::succeeded(at(2)),
        RefreshState::rateLimited(std::nullopt),
        RefreshState::rateLimited(at(1)),
        RefreshState::rateLimited(at(2)),
        RefreshState::failed(u"The request failed."_qs),
        RefreshState::failed(u"the request failed."_qs),
        RefreshState::failed(QString()),
        RefreshState::idle(),
        RefreshState::queued(),
        RefreshState::refreshing(),
    };
    // Every state equals only itself.
    for (size_t i = 0; i < std::size(states); ++i) {
        // Running over all 11 × 11 pairs compares each two states in both directions, so a
        // lopsided == would be caught.
        for (size_t j = 0; j < std::size(states); ++j) {
            EXPECT_EQ(states[i] == states[j], i == j) << i << " vs " << j;
        }
    }
    // The loops compare a state only with itself when they expect equality; here two separately
    // built states must match, including when both lack a retry time.
    EXPECT_EQ(RefreshState::rateLimited(std::nullopt), RefreshState::rateLimited(std::nullopt));
    EXPECT_EQ(RefreshState(), RefreshState::idle());
    // Each accessor is read on the state that carries its payload.
    EXPECT_EQ(RefreshState::succeeded(at(1)).succeededAt(), at(1));
    EXPECT_EQ(RefreshState::rateLimited(at(2)).retryAt(), at(2));
    EXPECT_EQ(RefreshState::failed(u"x"_qs).failureMessage(), u"x"_qs);
}
