// Figures for the engine: time to render a 1 m receipt of mixed content,
// interpreter throughput on large streams, and the peak resident memory.
#include "core/printer.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t ESC = 0x1B, GS = 0x1D, FS = 0x1C;

void put(Bytes& b, std::initializer_list<int> v)
{
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
}
void put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// One block: ten lines of styled text, a Code 128 with text below, a 256 x 128
// graphic; about 570 dots of paper.
void block(Bytes& b, int i)
{
    put(b, {ESC, 'a', 0, GS, '!', 0x00});
    put(b, "Item " + std::to_string(i) + "  Tea with milk             12.50\n");
    put(b, {GS, '!', 0x11});
    put(b, "TOTAL 125.00\n");
    put(b, {GS, '!', 0x00, ESC, 'E', 1});
    put(b, "Emphasised line of text for the receipt\n");
    put(b, {ESC, 'E', 0, ESC, '-', 1});
    put(b, "Underlined line of text for the receipt\n");
    put(b, {ESC, '-', 0, FS, '&'});
    put(b, "\xC4\xFA\xBA\xC3\xA3\xAC\xBB\xB6\xD3\xAD\xB9\xE2\xC1\xD9\xB1\xBE\xB5\xEA\n");  // GBK text
    put(b, {FS, '.', ESC, 'a', 1, GS, 'B', 1});
    put(b, " Thank you \n");
    put(b, {GS, 'B', 0, ESC, 'M', 1});
    put(b, "Font B small print line with details 0123456789\n");
    put(b, {ESC, 'M', 0, ESC, '{', 1});
    put(b, "Upside down line\n");
    put(b, {ESC, '{', 0});
    put(b, "Plain line\n");
    put(b, "Another plain line\n");
    put(b, {GS, 'h', 80, GS, 'w', 2, GS, 'H', 2, GS, 'k', 73, 12});
    put(b, "{BNo.{C");
    put(b, {12, 34, 56, 78, 90});
    // GS ( L: define 256 x 128 raster graphic under "B1", then print it.
    const int k = 256 / 8 * 128, len = 11 + k;
    put(b, {GS, '(', 'L', len & 0xFF, len >> 8, 48, 67, 48, 'B', '1', 1, 0, 1, 128, 0, 49});
    for (int j = 0; j < k; ++j) b.push_back(static_cast<std::uint8_t>((j * 37 + i) & 0xFF));
    put(b, {GS, '(', 'L', 6, 0, 48, 69, 'B', '1', 1, 1});
}

Bytes receipt_1m()
{
    Bytes b;
    put(b, {ESC, '@'});
    for (int i = 0; i < 14; ++i) block(b, i);
    put(b, {GS, 'V', 66, 0});
    return b;
}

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
