// Figures for the engine: time to render a 1 m receipt of mixed content,
// interpreter throughput on large streams, and the peak resident memory.
#include "core/printer.h"

#include "streams.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace vprinter::bench;

Bytes text_stream(std::size_t size)
{
    Bytes b;
    const std::string line = "0123456789 The quick brown fox jumps over the dog\n";
    int lines = 0;
    while (b.size() < size) {
        put(b, line);
        if (++lines % 200 == 0) put(b, {GS, 'V', 0});
    }
    return b;
}

void BM_Receipt1m(benchmark::State& state)
{
    const Bytes r = receipt_1m();
    vprinter::Printer p({});
    int height = 0;
    p.on_receipt = [&](const vprinter::Raster& x) { height = x.height; };
    for (auto _ : state) {
        p.feed(r);
        benchmark::DoNotOptimize(height);
    }
    state.counters["receipt_dots"] = height;
    state.counters["stream_KiB"] = static_cast<double>(r.size()) / 1024;
}
BENCHMARK(BM_Receipt1m)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ThroughputText(benchmark::State& state)
{
    const Bytes s = text_stream(8u << 20);
    vprinter::Printer p({});
    for (auto _ : state) p.feed(s);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ThroughputText)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_ThroughputMixed(benchmark::State& state)
{
    Bytes s;
    const Bytes r = receipt_1m();
    while (s.size() < (8u << 20)) s.insert(s.end(), r.begin(), r.end());
    vprinter::Printer p({});
    for (auto _ : state) p.feed(s);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["maxrss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024;
}
BENCHMARK(BM_ThroughputMixed)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
