/*
 * Turns raw rating snapshots into what the rating views show. countrySummaries reduces them to the
 * latest entry per storefront, activeStorefrontCode and ensuredStorefrontCode settle which
 * storefront applies, and selectedHistory returns that storefront's snapshots in date order for
 * the time frame. Other functions derive totals, texts, plotted values and the y range from such
 * data. No state is kept between calls, so callers pass the results along. A missing count or
 * average stays an empty optional on the way, apart from historySummary, which needs numbers for
 * its sentence.
 */
#include "RatingValues.h"

#include "Model/TextCollator.h"
#include "Widgets/Formatting.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace obrel {

QString rawValue(RatingChartMetric metric)
{
    switch (metric) {
    case RatingChartMetric::count:
        return QStringLiteral("count");
    case RatingChartMetric::average:
        return QStringLiteral("average");
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return {};
}

QString title(RatingChartMetric metric)
{
    switch (metric) {
    case RatingChartMetric::count:
        return QStringLiteral("Ratings Count");
    case RatingChartMetric::average:
        return QStringLiteral("Average Rating");
    }
    return {};
}

QString rawValue(RatingTimeFrame timeFrame)
{
    switch (timeFrame) {
    case RatingTimeFrame::all:
        return QStringLiteral("all");
    case RatingTimeFrame::week:
        return QStringLiteral("week");
    case RatingTimeFrame::month:
        return QStringLiteral("month");
    case RatingTimeFrame::quarter:
        return QStringLiteral("quarter");
    case RatingTimeFrame::year:
        return QStringLiteral("year");
    }
    return {};
}

QString title(RatingTimeFrame timeFrame)
{
    switch (timeFrame) {
    case RatingTimeFrame::all:
        return QStringLiteral("All");
    case RatingTimeFrame::week:
        return QStringLiteral("7 Days");
    case RatingTimeFrame::month:
        return QStringLiteral("30 Days");
    case RatingTimeFrame::quarter:
        return QStringLiteral("90 Days");
    case RatingTimeFrame::year:
        return QStringLiteral("1 Year");
    }
    return {};
}

std::optional<int> days(RatingTimeFrame timeFrame)
{
    switch (timeFrame) {
    case RatingTimeFrame::all:
        // No limit, which startDate passes on and selectedHistory reads as the whole history.
        return std::nullopt;
    case RatingTimeFrame::week:
        return 7;
    case RatingTimeFrame::month:
        return 30;
    case RatingTimeFrame::quarter:
        return 90;
    case RatingTimeFrame::year:
        return 365;
    }
    return std::nullopt;
}

std::optional<QDateTime> startDate(RatingTimeFrame timeFrame, const QDateTime &now)
{
    const auto count = days(timeFrame);
    if (!count) {
        return std::nullopt;
    }
    // Calendar days in the local zone, so a daylight-saving change in between
    // keeps the wall-clock time rather than a multiple of 24 hours.
    const QDateTime start = now.toLocalTime().addDays(-*count);
    if (!start.isValid()) {
        return std::nullopt;
    }
    return start;
}

QList<RatingCountrySummary> countrySummaries(const QList<RatingSnapshot> &snapshots, const QString &search)
{
    // The latest of each storefront; among equal times the first one wins.
    QList<RatingCountrySummary> summaries;
    // Holds positions, not pointers, because append may move the entries.
    QHash<QString, qsizetype> indexByCode;
    for (const RatingSnapshot &snapshot : snapshots) {
        const auto found = indexByCode.constFind(snapshot.storefront.code);
        if (found == indexByCode.constEnd()) {
            indexByCode.insert(snapshot.storefront.code, summaries.size());
            summaries.append({snapshot.storefront, snapshot.ratingCount, snapshot.averageRating, snapshot.capturedAt});
        } else if (snapshot.capturedAt > summaries[*found].capturedAt) {
            summaries[*found] = {snapshot.storefront, snapshot.ratingCount, snapshot.averageRating, snapshot.capturedAt};
        }
    }

    // Most ratings first; a missing count below every count. Equal counts
    // go by name so the list does not reshuffle between redraws.
    const TextCollator collator;
    std::stable_sort(summaries.begin(), summaries.end(),
                     [&collator](const RatingCountrySummary &a, const RatingCountrySummary &b) {
                         // Counts of 50, none and 0 come out as 50, 0, none, since a missing one
                         // compares as -1.
                         const qint64 left = a.ratingCount.value_or(-1);
                         const qint64 right = b.ratingCount.value_or(-1);
                         if (left != right) {
                             return left > right;
                         }
                         // Same count and same name keep the order of first appearance, as the
                         // sort is stable.
                         return collator(a.storefront.name, b.storefront.name);
                     });

    if (search.isEmpty()) {
        return summaries;
    }
    const QString query = foldForSearch(search);
    QList<RatingCountrySummary> shown;
    for (const RatingCountrySummary &summary : std::as_const(summaries)) {
        // Both sides go through the same folding; a match in the name or in the code is enough.
        if (foldForSearch(summary.storefront.name).contains(query) ||
            foldForSearch(summary.storefront.code).contains(query)) {
            shown.append(summary);
        }
    }
    return shown;
}

std::optional<QString> activeStorefrontCode(const std::optional<QString> &chosen,
                                            const QList<RatingCountrySummary> &summaries)
{
    // The choice is returned without looking it up in the summaries, so it stays active even when
    // a filtered list no longer holds it. ensuredStorefrontCode is the one that checks.
    if (chosen) {
        return chosen;
    }
    if (!summaries.isEmpty()) {
        return summaries.first().storefront.code;
    }
    return std::nullopt;
}

std::optional<QString> ensuredStorefrontCode(const std::optional<QString> &chosen,
                                             const QList<RatingCountrySummary> &summaries)
{
    if (chosen) {
        const bool listed = std::any_of(summaries.cbegin(), summaries.cend(), [&chosen](const RatingCountrySummary &s) {
            return s.storefront.code == *chosen;
        });
        // A choice that is not listed falls through to the first entry: with us and fr listed, a
        // chosen de becomes us here but stays de in activeStorefrontCode.
        if (listed) {
            return chosen;
        }
    }
    if (!summaries.isEmpty()) {
        return summaries.first().storefront.code;
    }
    return std::nullopt;
}

QList<RatingSnapshot> selectedHistory(const QList<RatingSnapshot> &snapshots, const std::optional<QString> &chosen,
                                      const QList<RatingCountrySummary> &summaries, RatingTimeFrame timeFrame,
                                      const QDateTime &now)
{
    const auto code = activeStorefrontCode(chosen, summaries);
    if (!code) {
        return {};
    }
    QList<RatingSnapshot> history;
    for (const RatingSnapshot &snapshot : snapshots) {
        if (snapshot.storefront.code == *code) {
            history.append(snapshot);
        }
    }
    // Oldest first, as the chart and historySummary expect; snapshots with equal times keep their
    // input order.
    std::stable_sort(history.begin(), history.end(), [](const RatingSnapshot &a, const RatingSnapshot &b) {
        return a.capturedAt < b.capturedAt;
    });
    const auto start = startDate(timeFrame, now);
    if (!start) {
        return history;
    }
    QList<RatingSnapshot> kept;
    for (const RatingSnapshot &snapshot : std::as_const(history)) {
        // The start itself is included, and there is no upper limit: snapshots later than now are
        // kept too.
        if (snapshot.capturedAt >= *start) {
            kept.append(snapshot);
        }
    }
    return kept;
}

std::optional<qint64> totalRatingCount(const QList<RatingCountrySummary> &summaries)
{
    std::optional<qint64> total;
    for (const RatingCountrySummary &summary : summaries) {
        if (summary.ratingCount) {
            // The total stays empty until a first count is met, so no counts at all differs from
            // counts that add up to 0.
            total = total.value_or(0) + *summary.ratingCount;
        }
    }
    return total;
}

// Weights each average by its count: 4.0 from 10 ratings and 2.0 from 30 give (40 + 60) / 40 =
// 2.5. Entries lacking either value are left out.
std::optional<double> weightedAverageRating(const QList<RatingCountrySummary> &summaries)
{
    double weighted = 0;
    qint64 weights = 0;
    bool anyPair = false;
    for (const RatingCountrySummary &summary : summaries) {
        if (summary.averageRating && summary.ratingCount) {
            anyPair = true;
            weighted += *summary.averageRating * double(*summary.ratingCount);
            weights += *summary.ratingCount;
        }
    }
    // If the counts add up to zero there is nothing to divide by, so the first average in list
    // order stands in below.
    if (anyPair && weights >= 1) {
        return weighted / double(weights);
    }
    for (const RatingCountrySummary &summary : summaries) {
        if (summary.averageRating) {
            return summary.averageRating;
        }
    }
    return std::nullopt;
}

QString twoFractionText(double value)
{
    return decimalText(value, 2, 2);
}

QString historySummary(const QList<RatingSnapshot> &snapshots, RatingChartMetric metric)
{
    if (snapshots.isEmpty()) {
        return QStringLiteral("No saved rating data for the selected dates");
    }
    // The ends are taken by position, so the list has to be in date order, as selectedHistory
    // returns it.
    const RatingSnapshot &first = snapshots.first();
    const RatingSnapshot &last = snapshots.last();
    switch (metric) {
    case RatingChartMetric::average: {
        const double from = first.averageRating.value_or(0);
        const double to = last.averageRating.value_or(from);
        return QStringLiteral("There has been a ") + ratingText(to - from) +
               QStringLiteral(" change in average rating over this period");
    }
    case RatingChartMetric::count: {
        const qint64 from = first.ratingCount.value_or(0);
        // A missing last count repeats the first and reads as no change; 120 to 150 gives 30.
        const qint64 to = last.ratingCount.value_or(from);
        return QStringLiteral("This app got ") + groupedNumberText(to - from) +
               QStringLiteral(" new ratings on the selected dates");
    }
    }
    return {};
}

std::optional<double> plottedValue(const RatingSnapshot &snapshot, RatingChartMetric metric)
{
    switch (metric) {
    case RatingChartMetric::average:
        return snapshot.averageRating;
    case RatingChartMetric::count:
        if (snapshot.ratingCount) {
            return double(*snapshot.ratingCount);
        }
        // The empty result is what makes the chart leave this snapshot out of its line.
        return std::nullopt;
    }
    return std::nullopt;
}

QString formattedValue(double value, RatingChartMetric metric)
{
    switch (metric) {
    case RatingChartMetric::count:
        // std::llround rounds halves away from zero.
        return groupedNumberText(std::llround(value));
    case RatingChartMetric::average:
        return twoFractionText(value);
    }
    return {};
}

QString axisValueText(double value, RatingChartMetric metric)
{
    switch (metric) {
    case RatingChartMetric::average:
        return ratingText(value);
    case RatingChartMetric::count:
        // Cuts towards zero where formattedValue rounds: 2.9 becomes 2 on the axis and 3 in a
        // text.
        return compactNumberText(std::trunc(value));
    }
    return {};
}

QString rowValueText(const RatingSnapshot &snapshot, RatingChartMetric metric)
{
    switch (metric) {
    case RatingChartMetric::average:
        return textOrPlaceholder(snapshot.averageRating, twoFractionText);
    case RatingChartMetric::count:
        return textOrPlaceholder(snapshot.ratingCount, groupedNumberText);
    }
    return missingValueText;
}

RatingYDomain ratingYDomain(const QList<double> &values, RatingChartMetric metric)
{
    if (metric == RatingChartMetric::average) {
        return {0, 5};
    }
    if (values.isEmpty()) {
        // Returns before minmax_element, whose end iterators for an empty list must not be
        // dereferenced.
        return {0, 1};
    }
    const auto [low, high] = std::minmax_element(values.cbegin(), values.cend());
    const double lo = *low;
    const double hi = *high;
    double span = hi - lo;
    // Nearly flat counts get a spread of at least 8% of the highest, so small changes do not fill
    // the chart. A single count of 100 has span 0, which becomes 8.
    if (span <= 0.08 * hi) {
        span = 0.08 * hi;
    }
    // A span of 8 is padded by 4.4, giving 95.6 to 104.4. The minimum of 0.55 keeps the domain
    // open when all counts are 0.
    const double pad = span <= 1 ? 0.55 : 0.55 * span;
    // Counts of 10 and 100 pad by 49.5, so the lower bound is cut to 0 and the upper is 149.5.
    return {std::max(0.0, lo - pad), hi + pad};
}

} // namespace obrel
