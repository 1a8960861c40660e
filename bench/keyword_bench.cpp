#include "Catalogue/KeywordMetricsCalculator.h"
#include "Catalogue/SearchResponseDTO.h"

#include <QFile>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace {

QByteArray searchBody()
{
    QFile file(QStringLiteral(OBREL_TEST_DATA_DIR "/catalogue/search-photo-editor.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

double secondsOf(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace

// The JSON library alone on a 200-result search reply: the yardstick.
static void BM_ParseSearchBodyJsonOnly(benchmark::State &state)
{
    const QByteArray body = searchBody();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(body.begin(), body.end()));
    }
}
BENCHMARK(BM_ParseSearchBodyJsonOnly)->Unit(benchmark::kMicrosecond);

// One keyword refresh's work on a reply: decode the 200 results into apps and
// score the keyword on the first 25. The counters compare the scoring alone
// with the plain parse of the same body (target: score_per_parse below 1).
static void BM_KeywordFromSearchBody(benchmark::State &state)
{
    const QByteArray body = searchBody();
    const obrel::KeywordMetricsCalculator calculator;
    std::chrono::steady_clock::duration parsing{}, decoding{}, scoring{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(nlohmann::json::parse(body.begin(), body.end()));
        const auto parsed = std::chrono::steady_clock::now();
        const QList<obrel::AppleApp> apps = obrel::SearchResponseDTO::decode(body).apps();
        const auto decoded = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(calculator.calculate(QStringLiteral("photo editor"), apps.first(25)));
        const auto scored = std::chrono::steady_clock::now();
        parsing += parsed - start;
        decoding += decoded - parsed;
        scoring += scored - decoded;
    }
    const double n = double(state.iterations());
    state.counters["parse_us"] = secondsOf(parsing) / n * 1e6;
    state.counters["decode_us"] = secondsOf(decoding) / n * 1e6;
    state.counters["score_us"] = secondsOf(scoring) / n * 1e6;
    state.counters["keyword_us"] = secondsOf(decoding + scoring) / n * 1e6;
    state.counters["score_per_parse"] = secondsOf(scoring) / secondsOf(parsing);
}
BENCHMARK(BM_KeywordFromSearchBody)->Unit(benchmark::kMicrosecond);

// Scoring a whole 200-result list (discovery may pass longer lists).
static void BM_KeywordMetrics200(benchmark::State &state)
{
    const QList<obrel::AppleApp> apps = obrel::SearchResponseDTO::decode(searchBody()).apps();
    const obrel::KeywordMetricsCalculator calculator;
    for (auto _ : state) {
        benchmark::DoNotOptimize(calculator.calculate(QStringLiteral("photo editor"), apps));
    }
}
BENCHMARK(BM_KeywordMetrics200)->Unit(benchmark::kMicrosecond);
