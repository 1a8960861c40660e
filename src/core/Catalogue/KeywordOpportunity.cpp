/*
 * Derives an opportunity's identity from its normalised keyword and hashes its fields.
 */
#include "KeywordOpportunity.h"

#include "LiveKeywordOpportunityChartProvider.h"

namespace obrel {

QString KeywordOpportunity::id() const
{
    return LiveKeywordOpportunityChartProvider::keywordKey(keyword);
}

size_t qHash(const KeywordOpportunity &value, size_t seed)
{
    // Hashing has_value() separately lets a missing error and an empty one hash differently.
    return qHashMulti(seed, value.keyword, value.chartPosition, value.metrics.has_value(),
                      value.metrics ? qHash(*value.metrics) : size_t(0), value.error.has_value(),
                      value.error.value_or(QString()));
}

} // namespace obrel
