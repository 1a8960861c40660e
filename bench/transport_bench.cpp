#include "LoopbackServer.h"
#include "Platform/HttpTransport.h"
#include "RunSync.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace obrel;
using namespace std::chrono_literals;

namespace {

void ensureTransportApplication()
{
    static int argc = 1;
    static char name[] = "obrel_bench";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        new QCoreApplication(argc, argv);
    }
}

} // namespace

// How late an idle time-out fires after the stated time: a server that sends
// the head and half the body, then nothing. The counter "late_ms" is the mean
// time past the time-out; a negative value would be a time-out that fired early.
static void BM_IdleTimeOutFiring(benchmark::State &state)
{
    ensureTransportApplication();
    const std::chrono::milliseconds timeout(state.range(0));
    test::LoopbackServer server;
    HttpTransport transport;
    HttpRequest request;
    request.url = QUrl(server.baseUrl().toString() + QStringLiteral("/stall"));
    request.timeout = timeout;
    double lateTotal = 0;
    double earliest = 1e9;
    double latest = -1e9;
    for (auto _ : state) {
        server.enqueue(test::StubResponse::misbehaving(test::Misbehaviour::stall, QByteArray(64, 'x')));
        QElapsedTimer clock;
        clock.start();
        try {
            test::runSync(transport.send(request), timeout + 10s);
        } catch (const HttpTransportError &) {
        }
        const double late = double(clock.nsecsElapsed()) / 1e6 - double(timeout.count());
        lateTotal += late;
        earliest = std::min(earliest, late);
        latest = std::max(latest, late);
    }
    state.counters["late_ms"] = lateTotal / double(state.iterations());
    state.counters["least_late_ms"] = earliest;
    state.counters["most_late_ms"] = latest;
}
BENCHMARK(BM_IdleTimeOutFiring)->Arg(1'000)->Arg(8'000)->Iterations(5)->Unit(benchmark::kMillisecond);
