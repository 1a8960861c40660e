#include "Ratings/RatingLineChart.h"
#include "Ratings/RatingValues.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace obrel;

namespace {

// A year of daily captures in every storefront, oldest first as the model
// holds them: 85 × 365 snapshots.
QList<RatingSnapshot> yearOfSnapshots()
{
    const QDateTime start(QDate(2025, 12, 12), QTime(9, 0), Qt::UTC);
    QList<RatingSnapshot> snapshots;
    snapshots.reserve(365 * Storefront::all().size());
    for (int day = 0; day < 365; ++day) {
        qint64 n = 0;
        for (const Storefront &storefront : Storefront::all()) {
            RatingSnapshot s;
            s.id = QUuid::createUuid();
            s.storefront = storefront;
            s.capturedAt = start.addDays(day).addSecs(n * 7);
            s.ratingCount = 1000 + day * (++n % 13);
            s.averageRating = 3.5 + double(n % 15) / 10;
            snapshots.append(s);
        }
    }
    return snapshots;
}

} // namespace

// What the ratings view recomputes on each redraw: the summaries (with and
// without a search) and the chosen storefront's history cut to 90 days.
// Goal: well inside one frame (16 ms).
static void BM_RatingsDerivations(benchmark::State &state)
{
    const QList<RatingSnapshot> snapshots = yearOfSnapshots();
    const QString search = state.range(0) ? QStringLiteral("un") : QString();
    const QDateTime now(QDate(2026, 12, 12), QTime(12, 0), Qt::UTC);
    for (auto _ : state) {
        const auto summaries = countrySummaries(snapshots, search);
        const auto history =
            selectedHistory(snapshots, std::nullopt, summaries, RatingTimeFrame::quarter, now);
        benchmark::DoNotOptimize(history.size());
    }
    state.SetLabel(search.isEmpty() ? "no search" : "search \"un\"");
}
BENCHMARK(BM_RatingsDerivations)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Drawing the chart of a year of one storefront's history. Goal: one frame.
static void BM_RatingChartPaint(benchmark::State &state)
{
    QList<RatingSnapshot> history;
    for (const RatingSnapshot &s : yearOfSnapshots()) {
        if (s.storefront.code == QLatin1String("US")) {
            history.append(s);
        }
    }
    RatingLineChart chart;
    chart.resize(900, 420);
    chart.setHistory(history, RatingChartMetric::count);
    chart.hoverAt(chart.pointFor(history[200]));
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        chart.render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_RatingChartPaint)->Unit(benchmark::kMillisecond);
