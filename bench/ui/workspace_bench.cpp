/*
 * Times one filter-and-sort pass over a generated list of 5,000 keywords, for five sort options,
 * each with and without filters. The list is built before the timed loop and is not changed by it,
 * so each pass starts from the same input. The number of keywords that pass goes out as a counter,
 * which shows how much was left to sort.
 */
#include "Workspace/KeywordFilters.h"

#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <random>

using namespace obrel;

namespace {

// 5,000 keywords over a few storefronts, most measured, some not yet.
QList<TrackedKeyword> keywordLibrary(int count)
{
    static const char *words[] = {"photo", "editor", "calm", "focus", "budget", "habit", "sleep", "timer",
                                  "notes", "scanner", "yoga", "music", "planner", "tracker", "diet", "run"};
    static const char *codes[] = {"US", "DE", "GB", "FR", "JP"};
    static const char *insights[] = {"Sweet Spot", "Hidden Gem", "Good Target", "High Competition", "Low Volume",
                                     "Avoid", "Moderate"};
    // The fixed seed gives the same sequence of draws on each run, so timings compare like with
    // like; only the ids differ.
    std::mt19937 random(7);
    const QDateTime base(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
    QList<TrackedKeyword> keywords;
    keywords.reserve(count);
    for (int i = 0; i < count; ++i) {
        TrackedKeyword k;
        k.id = QUuid::createUuid();
        k.text = QString::fromLatin1(words[random() % 16]) + QLatin1Char(' ') + QString::fromLatin1(words[random() % 16])
                 + QLatin1Char(' ') + QString::number(i);
        k.notes = i % 7 == 0 ? QStringLiteral("Seasonal: check before the holidays") : QString();
        k.storefront = Storefront::forCode(QString::fromLatin1(codes[random() % 5]));
        k.updatedAt = base.addSecs(qint64(random() % 100000));
        // Every tenth keyword, from index 0 on, gets no snapshot: 500 of 5,000. Filter and sort
        // must therefore cope with missing scores.
        if (i % 10 != 0) {
            KeywordSnapshot s;
            s.estimatedPopularity = int(random() % 101);
            s.estimatedDifficulty = int(random() % 101);
            // About a third of the measured keywords stay without a position; the others get 1 to
            // 200.
            if (random() % 3 != 0) {
                s.position = int(random() % 200) + 1;
            }
            s.classification = QString::fromLatin1(insights[random() % 7]);
            k.latestSnapshot = s;
        }
        keywords.append(k);
    }
    return keywords;
}

} // namespace

// What the table recomputes after a change of the search, the filters or the
// sort: filter 5,000 keywords and stably sort what passes. Goal: one frame (16 ms).
static void BM_FilterAndSortKeywords(benchmark::State &state)
{
    const QList<TrackedKeyword> keywords = keywordLibrary(5000);
    // The argument is cast unchecked, so the values 0 to 4 registered below must stay valid sort
    // options.
    const auto option = KeywordSortOption(state.range(0));
    const bool filtered = state.range(1) != 0;
    KeywordFilters filters;
    QString search;
    if (filtered) {
        filters.storefrontCodes = {QStringLiteral("US"), QStringLiteral("DE"), QStringLiteral("GB")};
        filters.maximumDifficulty = 80;
        search = QStringLiteral("o");
    }
    qsizetype rows = 0;
    for (auto _ : state) {
        const QList<int> visible = visibleKeywordIndexes(keywords, search, filters, option);
        rows = visible.size();
        benchmark::DoNotOptimize(visible.data());
    }
    state.counters["rows"] = double(rows);
    state.SetLabel(rawValue(option).toStdString() + (filtered ? " filtered" : " all"));
}
// Five sort options times two filter states make ten runs.
BENCHMARK(BM_FilterAndSortKeywords)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
