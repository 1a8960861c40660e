/*
 * Converts keyword scores and their breakdown to and from JSON, and hashes them for Qt containers.
 * KeywordMetrics goes through toJson and fromJson, which must use the same member names, while the
 * breakdown map has a JsonCoder of its own.
 */
#include "KeywordMetrics.h"

#include "Hashing.h"
#include "Json.h"

namespace obrel {

Json JsonCoder<DifficultyBreakdown>::encode(const DifficultyBreakdown &breakdown)
{
    Json object = Json::object();
    // QMap iterates in key order, so equal breakdowns give their members in the same order.
    for (auto it = breakdown.cbegin(); it != breakdown.cend(); ++it) {
        json::put(object, it.key().toStdString(), it.value());
    }
    return object;
}

DifficultyBreakdown JsonCoder<DifficultyBreakdown>::decode(const Json &json)
{
    // Checked first because the loop below calls it.key(), which the library allows on object
    // iterators alone.
    if (!json.is_object()) {
        throw JsonDecodeError("expected an object");
    }
    DifficultyBreakdown breakdown;
    for (auto it = json.begin(); it != json.end(); ++it) {
        breakdown.insert(textFromUtf8(it.key()), json::get<double>(json, it.key()));
    }
    return breakdown;
}

QString encodeBreakdown(const DifficultyBreakdown &breakdown)
{
    return QString::fromUtf8(json::encode(breakdown));
}

Json KeywordMetrics::toJson() const
{
    Json j = Json::object();
    json::put(j, "popularity", popularity);
    json::put(j, "difficulty", difficulty);
    json::put(j, "opportunity", opportunity);
    json::put(j, "classification", classification);
    json::put(j, "difficultyBreakdown", difficultyBreakdown);
    json::put(j, "rankingTiers", rankingTiers);
    return j;
}

KeywordMetrics KeywordMetrics::fromJson(const Json &j)
{
    // The values are matched to fields by position. The first three share one type, so swapping
    // two of them would still compile and mix up the scores.
    return KeywordMetrics{json::getOptional<int>(j, "popularity"),
                          json::getOptional<int>(j, "difficulty"),
                          json::getOptional<int>(j, "opportunity"),
                          json::getOptional<QString>(j, "classification"),
                          json::get<DifficultyBreakdown>(j, "difficultyBreakdown"),
                          json::get<QList<RankingTier>>(j, "rankingTiers")};
}

size_t qHash(const KeywordMetrics &v, size_t seed)
{
    // Covers the same six fields as the defaulted operator==, so equal metrics hash alike for the
    // same seed.
    return hashFields(seed, v.popularity, v.difficulty, v.opportunity, v.classification, v.difficultyBreakdown,
                      v.rankingTiers);
}

} // namespace obrel
