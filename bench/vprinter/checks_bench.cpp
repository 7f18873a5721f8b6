// What --json --expect cost beside writing the PNGs alone: the program's own
// receipt path (PNG writer, JSON writer, comparison with approved receipts)
// on the benchmark streams. A figure to read, not a test.
#include "streams.h"

#include "core/printer.h"
#include "options.h"
#include "png_writer.h"
#include "receipt_checks.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

namespace {

using namespace vprinter::bench;
namespace fs = std::filesystem;

const fs::path& scratch()
{
    static const fs::path dir = [] {
        char templ[] = "/tmp/vprinter-checks-bench-XXXXXX";
        return fs::path(::mkdtemp(templ));
    }();
    return dir;
}

// One run of the program's receipt path over a stream; checks: --json --expect
// (or --approve when approve is set).
void print_stream(const Bytes& stream, const fs::path& out, bool checks, bool approve = false)
{
    vprinter::Options options;
    if (checks) {
        options.json = true;
        options.expect_dir = scratch() / "approved";
        options.approve = approve;
    }
    vprinter::ReceiptChecks receipt_checks(
        options, [](const std::string&) {}, [](const std::string&) {});
    if (receipt_checks.start().status != 0) std::abort();
    vprinter::PngWriter writer(out);
    vprinter::Printer printer({});
    printer.on_warning = [](const vprinter::Warning&) {};
    printer.on_receipt = [&](const vprinter::Raster& r) {
        const auto written = writer.write(r);
        if (checks) receipt_checks.receipt(writer, written, r, printer.receipt_record());
    };
    printer.feed(stream);
    printer.finish();
    receipt_checks.end();
}

Bytes stream_of(int which)
{
    switch (which) {
    case 0:
        return receipt_1m();
    case 1:
        return symbols_receipt();
    default:
        return long_text_receipt(3000);
    }
}

void BM_Receipts(benchmark::State& state)
{
    const Bytes stream = stream_of(static_cast<int>(state.range(0)));
    const bool checks = state.range(1) != 0;
    fs::remove_all(scratch() / "approved");
    print_stream(stream, scratch() / "approving", true, true);
    int run = 0;
    for (auto _ : state) {
        const fs::path out = scratch() / ("out-" + std::to_string(run++));
        print_stream(stream, out, checks);
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    fs::remove_all(scratch() / "approving");
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["maxrss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024;
    state.SetLabel(std::string(state.range(0) == 0   ? "receipt_1m"
                               : state.range(0) == 1 ? "symbols"
                                                     : "long_text") +
                   (checks ? " --json --expect" : " png alone"));
}
BENCHMARK(BM_Receipts)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
