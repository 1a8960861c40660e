/*
 * Times two small value operations, one decimal price step and the parsing of one timestamp, with
 * the inputs prepared before the loops.
 */
#include "Model/Decimal.h"
#include "Model/Instant.h"

#include <benchmark/benchmark.h>

using obrel::Decimal;

// Price calculation does a multiply, a divide and a rounding per storefront.
static void BM_DecimalPriceStep(benchmark::State &state)
{
    const Decimal base = *Decimal::parse(u"4.99");
    const Decimal factor = *Decimal::parse(u"0.734512");
    const Decimal usFactor = *Decimal::parse(u"1.02");
    for (auto _ : state) {
        // Here 4.99 × 0.734512 is 3.66521488, divided by 1.02 about 3.5933, and rounded 3.59.
        benchmark::DoNotOptimize((base * factor / usFactor).rounded(2));
    }
}
BENCHMARK(BM_DecimalPriceStep);

static void BM_ParseInstant(benchmark::State &state)
{
    const QString text = QStringLiteral("2025-03-04T05:06:07.123Z");
    for (auto _ : state) {
        benchmark::DoNotOptimize(obrel::parseInstant(text));
    }
}
BENCHMARK(BM_ParseInstant);
