// What --json --expect cost beside writing the PNGs alone: the program's own
// receipt path (PNG writer, JSON writer, comparison with approved receipts)
// on the benchmark streams, from the start that reads the approved receipts
// to the end. A figure to read, not a test: extra_pct is the cost.
#include "streams.h"

#include "core/printer.h"
#include "options.h"
#include "pipeline/png_writer.h"
#include "pipeline/receipt_checks.h"
#include "pipeline/receipt_pipeline.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace vprinter::bench;
namespace fs = std::filesystem;

// Made at the first use, removed at exit.
const fs::path& scratch()
{
    struct Scratch {
        fs::path dir;
        Scratch()
        {
            char templ[] = "/tmp/vprinter-checks-bench-XXXXXX";
            if (!::mkdtemp(templ)) std::abort();
            dir = templ;
        }
        ~Scratch()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    };
    static const Scratch scratch;
    return scratch.dir;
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
    receipt_checks.use_writer(writer);
    auto quiet = [](const std::string&) {};
    vprinter::ReceiptPipeline pipeline(writer, {}, quiet, quiet);
    if (checks) pipeline.set_sinks({&receipt_checks});
    vprinter::Printer printer({});
    printer.on_warning = [](const vprinter::Warning&) {};
    printer.on_receipt = [&](const vprinter::Raster& r) { pipeline.cut(r, printer.receipt_record()); };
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

double thread_cpu_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration prints the stream twice, PNG alone and with the checks, so
// that both meet the same load; the figures are medians of thread CPU time.
void BM_ChecksCost(benchmark::State& state)
{
    const Bytes stream = stream_of(static_cast<int>(state.range(0)));
    fs::remove_all(scratch() / "approved");
    print_stream(stream, scratch() / "approving", true, true);
    std::vector<double> alone, checked;
    int run = 0;
    for (auto _ : state) {
        for (const bool checks : {false, true}) {
            const fs::path out = scratch() / ("out-" + std::to_string(run++));
            const double t0 = thread_cpu_ms();
            print_stream(stream, out, checks);
            (checks ? checked : alone).push_back(thread_cpu_ms() - t0);
            state.PauseTiming();
            fs::remove_all(out);
            state.ResumeTiming();
        }
    }
    fs::remove_all(scratch() / "approving");
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["png_ms"] = median(alone);
    state.counters["checks_ms"] = median(checked);
    state.counters["extra_pct"] = 100 * (median(checked) / median(alone) - 1);
    state.counters["maxrss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024;
    state.SetLabel(state.range(0) == 0 ? "receipt_1m" : state.range(0) == 1 ? "symbols" : "long_text");
}
BENCHMARK(BM_ChecksCost)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
