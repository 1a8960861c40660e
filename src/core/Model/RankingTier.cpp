/*
 * Converts ranking tiers to and from JSON, one at a time or as the text of a whole list. The list
 * functions turn Qt's UTF-16 strings into UTF-8 for the JSON layer and back. Reading a single tier
 * throws on bad input, while reading list text reports it as no value.
 */
#include "RankingTier.h"

#include "Hashing.h"
#include "Json.h"

namespace obrel {

Json RankingTier::toJson() const
{
    Json j = Json::object();
    json::put(j, "title", title);
    json::put(j, "score", score);
    json::put(j, "interpretation", interpretation);
    json::put(j, "minimumReviews", minimumReviews);
    json::put(j, "weakestApp", weakestApp);
    json::put(j, "medianReviews", medianReviews);
    json::put(j, "weakAppCount", weakAppCount);
    json::put(j, "freshAppCount", freshAppCount);
    json::put(j, "titleMatchCount", titleMatchCount);
    json::put(j, "totalApps", totalApps);
    return j;
}

// No member is optional here, so one missing member fails the tier, and with it the whole list
// being decoded.
RankingTier RankingTier::fromJson(const Json &j)
{
    return RankingTier{json::get<QString>(j, "title"),          json::get<int>(j, "score"),
                       json::get<QString>(j, "interpretation"), json::get<qint64>(j, "minimumReviews"),
                       json::get<QString>(j, "weakestApp"),     json::get<qint64>(j, "medianReviews"),
                       json::get<int>(j, "weakAppCount"),       json::get<int>(j, "freshAppCount"),
                       json::get<int>(j, "titleMatchCount"),    json::get<int>(j, "totalApps")};
}

size_t qHash(const RankingTier &v, size_t seed)
{
    return hashFields(seed, v.title, v.score, v.interpretation, v.minimumReviews, v.weakestApp, v.medianReviews,
                      v.weakAppCount, v.freshAppCount, v.titleMatchCount, v.totalApps);
}

QString encodeRankingTiers(const QList<RankingTier> &tiers)
{
    return QString::fromUtf8(json::encode(tiers));
}

// "[]" gives an empty list, which differs from no value. Only decoding errors are turned into no
// value; other exceptions pass through to the caller.
std::optional<QList<RankingTier>> decodeRankingTiers(QStringView text)
{
    try {
        return json::decode<QList<RankingTier>>(text.toUtf8());
    } catch (const JsonDecodeError &) {
        return std::nullopt;
    }
}

} // namespace obrel
