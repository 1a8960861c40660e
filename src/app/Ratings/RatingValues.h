#pragma once

#include "Model/RatingSnapshot.h"
#include "Model/RawValue.h"
#include "Model/Storefront.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace obrel {

// One storefront's latest capture, as the countries pane lists it.
struct RatingCountrySummary {
    Storefront storefront;
    std::optional<qint64> ratingCount;
    std::optional<double> averageRating;
    QDateTime capturedAt;

    // The storefront's code as stored, upper case.
    const QString &id() const { return storefront.code; }

    bool operator==(const RatingCountrySummary &) const = default;
};

// The value the history chart plots and the table lists.
enum class RatingChartMetric { count, average };

QString rawValue(RatingChartMetric metric);
// "Ratings Count", "Average Rating".
QString title(RatingChartMetric metric);

template <>
struct EnumCases<RatingChartMetric> {
    static constexpr RatingChartMetric values[] = {RatingChartMetric::count, RatingChartMetric::average};
};

// How far back the history goes.
enum class RatingTimeFrame { all, week, month, quarter, year };

QString rawValue(RatingTimeFrame timeFrame);
// "All", "7 Days", "30 Days", "90 Days", "1 Year".
QString title(RatingTimeFrame timeFrame);
// 7, 30, 90, 365; none for `all`.
std::optional<int> days(RatingTimeFrame timeFrame);

template <>
struct EnumCases<RatingTimeFrame> {
    static constexpr RatingTimeFrame values[] = {RatingTimeFrame::all, RatingTimeFrame::week, RatingTimeFrame::month,
                                                 RatingTimeFrame::quarter, RatingTimeFrame::year};
};

// The earliest capture time the time frame keeps: `now` moved back by its
// days in the local calendar, keeping the clock time; none for `all` or when
// the calendar has no such date.
std::optional<QDateTime> startDate(RatingTimeFrame timeFrame, const QDateTime &now);

// The latest snapshot of each storefront, most ratings first (a missing count
// after every count, 0 included; ties by storefront name), narrowed to those
// whose name or code contains `search` ignoring case. An empty search keeps all;
// it is not trimmed.
QList<RatingCountrySummary> countrySummaries(const QList<RatingSnapshot> &snapshots, const QString &search);

// The storefront shown: the chosen one when set, else the first listed.
std::optional<QString> activeStorefrontCode(const std::optional<QString> &chosen,
                                            const QList<RatingCountrySummary> &summaries);

// The choice brought in line with the list: kept while some summary carries
// it, otherwise the first listed storefront, or none for an empty list.
std::optional<QString> ensuredStorefrontCode(const std::optional<QString> &chosen,
                                             const QList<RatingCountrySummary> &summaries);

// The snapshots of the shown storefront (the search does not apply), oldest
// first with equal times in the model's order, cut to the time frame.
QList<RatingSnapshot> selectedHistory(const QList<RatingSnapshot> &snapshots, const std::optional<QString> &chosen,
                                      const QList<RatingCountrySummary> &summaries, RatingTimeFrame timeFrame,
                                      const QDateTime &now);

// The sum of the counts there are; none when no summary has one.
std::optional<qint64> totalRatingCount(const QList<RatingCountrySummary> &summaries);
// The count-weighted mean of the averages that have a count; without any
// weight, the first average listed; none without averages.
std::optional<double> weightedAverageRating(const QList<RatingCountrySummary> &summaries);

// A number with exactly two fraction digits: 4.2 reads "4.20".
QString twoFractionText(double value);

// The sentence under the history, without a full stop.
QString historySummary(const QList<RatingSnapshot> &snapshots, RatingChartMetric metric);

// The value a snapshot plots for the metric, none when it has no such figure.
std::optional<double> plottedValue(const RatingSnapshot &snapshot, RatingChartMetric metric);

// A plotted value as the chart's labels and tooltip show it: counts rounded
// and grouped, averages with two fraction digits.
QString formattedValue(double value, RatingChartMetric metric);
// A y-axis label: averages with one fraction digit, counts compact.
QString axisValueText(double value, RatingChartMetric metric);
// A history table cell: the value or "—".
QString rowValueText(const RatingSnapshot &snapshot, RatingChartMetric metric);

struct RatingYDomain {
    double lower = 0;
    double upper = 1;
    bool operator==(const RatingYDomain &) const = default;
};

// The chart's y range: 0 to 5 for averages; for counts the values padded by
// 55 % of their spread (at least 8 % of the largest), never below 0.
RatingYDomain ratingYDomain(const QList<double> &values, RatingChartMetric metric);

} // namespace obrel
