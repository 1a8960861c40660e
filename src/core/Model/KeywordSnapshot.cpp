/*
 * Converts a keyword snapshot to and from a JSON object with fourteen members and computes its
 * hash. toJson, fromJson and qHash each list the fields by hand, so a new field has to be added to
 * all three.
 */
#include "KeywordSnapshot.h"

#include "Hashing.h"
#include "Json.h"

namespace obrel {

Json KeywordSnapshot::toJson() const
{
    // Json objects keep insertion order, so the order of these calls is also the order in written
    // text unless the writer sorts keys.
    Json j = Json::object();
    json::put(j, "id", id);
    json::put(j, "keywordID", keywordID);
    json::put(j, "snapshotDay", snapshotDay);
    json::put(j, "capturedAt", capturedAt);
    json::put(j, "estimatedPopularity", estimatedPopularity);
    json::put(j, "estimatedDifficulty", estimatedDifficulty);
    json::put(j, "opportunity", opportunity);
    json::put(j, "classification", classification);
    json::put(j, "position", position);
    json::put(j, "scoringVersion", scoringVersion);
    json::put(j, "breakdownJSON", breakdownJSON);
    json::put(j, "rankingTiers", rankingTiers);
    json::put(j, "competitors", competitors);
    json::put(j, "competitorCount", competitorCount);
    return j;
}

KeywordSnapshot KeywordSnapshot::fromJson(const Json &j)
{
    // Values are matched to fields by position, so this list must follow the declaration order.
    // Neighbours of one type, such as the two ids, could be swapped without a compile error.
    return KeywordSnapshot{
        json::get<QUuid>(j, "id"),
        json::get<QUuid>(j, "keywordID"),
        json::get<QString>(j, "snapshotDay"),
        json::get<QDateTime>(j, "capturedAt"),
        json::getOptional<int>(j, "estimatedPopularity"),
        json::getOptional<int>(j, "estimatedDifficulty"),
        json::getOptional<int>(j, "opportunity"),
        json::getOptional<QString>(j, "classification"),
        json::getOptional<int>(j, "position"),
        json::get<int>(j, "scoringVersion"),
        json::get<QString>(j, "breakdownJSON"),
        json::get<QList<RankingTier>>(j, "rankingTiers"),
        json::get<QList<RankedCompetitor>>(j, "competitors"),
        json::getOptional<int>(j, "competitorCount"),
    };
}

size_t qHash(const KeywordSnapshot &v, size_t seed)
{
    // Qt needs equal values to have equal hashes, so a field that equality ignores must not be
    // listed here.
    return hashFields(seed, v.id, v.keywordID, v.snapshotDay, v.capturedAt, v.estimatedPopularity,
                      v.estimatedDifficulty, v.opportunity, v.classification, v.position, v.scoringVersion,
                      v.breakdownJSON, v.rankingTiers, v.competitors, v.competitorCount);
}

} // namespace obrel
