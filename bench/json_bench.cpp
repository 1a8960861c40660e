#include "Connect/AppStoreConnectDocuments.h"
#include "Model/Json.h"

#include "CollidingKeys.h"

#include <QByteArray>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

// A reply whose one object has `keys` members (about 730 KB at 50,000), with
// the members a document decoder looks for at its end.
QByteArray wideReply(int keys)
{
    QByteArray body = "{";
    for (int i = 0; i < keys; ++i) {
        body += "\"member" + QByteArray::number(i) + "\":\"value\",";
    }
    body += R"("data":[{"type":"apps","id":"1","attributes":{"name":"A","bundleId":"a"}}],"links":{"self":"x"}})";
    return body;
}

} // namespace

// The JSON library alone, with its sorted-map objects: the yardstick.
static void BM_ParseWideReply_PlainJson(benchmark::State &state)
{
    const QByteArray body = wideReply(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(body.begin(), body.end()));
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ParseWideReply_PlainJson)->Arg(50'000)->Unit(benchmark::kMillisecond);

// Our reading of an outside reply: nesting check, parse into ordered objects.
static void BM_ParseWideReply(benchmark::State &state)
{
    const QByteArray body = wideReply(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(obrel::json::parse(body));
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ParseWideReply)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The same reply read by a client: parsed and decoded as an App Store Connect
// document.
static void BM_DecodeWideReplyAsDocument(benchmark::State &state)
{
    const QByteArray body = wideReply(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(obrel::ascdocs::decodeDocument<obrel::ascdocs::AppListResponse>(body));
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_DecodeWideReplyAsDocument)->Arg(50'000)->Unit(benchmark::kMillisecond);

// Exact-number parsing (stored records, purchasing-power data) on the same text.
static void BM_ParseExactWideReply(benchmark::State &state)
{
    const QByteArray body = wideReply(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(obrel::json::parseExact(body));
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ParseExactWideReply)->Arg(50'000)->Unit(benchmark::kMillisecond);

// An object of 50,000 members whose 16-byte keys all share one std::hash value
// (about 1.2 MB with their escapes), against 50,000 ordinary keys of the same
// length: the object index must not care which.
static void BM_ParseCollidingKeys(benchmark::State &state)
{
    const QByteArray body = obrel::test::objectWithKeys(obrel::test::collidingKeys(int(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(obrel::json::parse(body));
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ParseCollidingKeys)->Arg(50'000)->Unit(benchmark::kMillisecond);

static void BM_ParseOrdinaryKeys(benchmark::State &state)
{
    QList<QByteArray> keys;
    for (int i = 0; i < state.range(0); ++i) {
        keys.append("member" + QByteArray::number(i).rightJustified(10, '0'));
    }
    const QByteArray body = obrel::test::objectWithKeys(keys);
    for (auto _ : state) {
        benchmark::DoNotOptimize(obrel::json::parse(body));
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ParseOrdinaryKeys)->Arg(50'000)->Unit(benchmark::kMillisecond);
