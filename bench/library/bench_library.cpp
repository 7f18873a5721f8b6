// Figures for libtivren: status round trip over a pseudo-terminal, the bound
// of an unanswered query, and the cost and size of the sample-style calls.
//
//   tivren_bench_library --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "TivrenFuncs.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A printer on the master side of a pseudo-terminal that answers (or not)
// every DLE EOT with a healthy status byte.
class PtyPrinter {
public:
    explicit PtyPrinter(bool answers)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
        path_ = ::ptsname(master_);
        peer_ = std::thread([this, answers] {
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                unsigned char buf[64];
                const ssize_t r = ::read(master_, buf, sizeof buf);
                if (r <= 0) return;
                for (ssize_t i = 2; i < r; ++i)
                    if (answers && buf[i - 2] == 0x10 && buf[i - 1] == 0x04 &&
                        ::write(master_, "\x12", 1) != 1)
                        return;
            }
        });
    }
    ~PtyPrinter()
    {
        stop_ = true;
        peer_.join();
        ::close(master_);
    }
    const char* path() const { return path_.c_str(); }

private:
    int master_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread peer_;
};

void report_percentiles(benchmark::State& state, std::vector<double>& ms)
{
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

// Times status queries against a pty peer that answers like a healthy printer,
// or never answers at all.
void time_status_queries(benchmark::State& state, bool peer_answers)
{
    PtyPrinter printer(peer_answers);
    if (POS_Open(printer.path(), 115200, 8, 0, 0, 1) != POS_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        unsigned char status = 0;
        const auto start = Clock::now();
        const auto rc = POS_RTQueryStatus(&status);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        const bool expected =
            peer_answers ? rc == POS_SUCCESS && status == POS_STATUS_DRAWER_CLOSED : rc == POS_ERR_NO_ANSWER;
        if (!expected) state.SkipWithError("unexpected status result");
    }
    POS_Close();
    report_percentiles(state, ms);
}

void BM_StatusRoundTrip(benchmark::State& state) { time_status_queries(state, true); }
BENCHMARK(BM_StatusRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(500);

void BM_StatusNoAnswer(benchmark::State& state) { time_status_queries(state, false); }
BENCHMARK(BM_StatusNoAnswer)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Bytes one call appends to a file: port.
long bytes_of(const std::function<std::int32_t()>& call)
{
    char path[] = "/tmp/tivren-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return -1;
    ::close(fd);
    ::setenv("TIVREN_PORT_LPT9", (std::string("file:") + path).c_str(), 1);
    long size = -1;
    if (POS_Open("LPT9", 0, 0, 0, 0, 0) == POS_SUCCESS && call() == POS_SUCCESS) {
        POS_Close();
        struct stat st {};
        if (::stat(path, &st) == 0) size = static_cast<long>(st.st_size);
    }
    ::unlink(path);
    return size;
}

void encode(benchmark::State& state, const std::function<std::int32_t()>& call)
{
    state.counters["bytes"] = static_cast<double>(bytes_of(call));
    ::setenv("TIVREN_PORT_LPT9", "file:/dev/null", 1);
    if (POS_Open("LPT9", 0, 0, 0, 0, 0) != POS_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state)
        if (call() != POS_SUCCESS) state.SkipWithError("call failed");
    POS_Close();
}

const char kGbkReverse[] = "\xB7\xB4\xCF\xD4\xD7\xD6\xCC\xE5\xB4\xF2\xD3\xA1";

BENCHMARK_CAPTURE(encode, S_TextOut_title,
                  [] { return POS_S_TextOut("Lanshuo POS Printer", 50, 2, 3, 0, 0); });
BENCHMARK_CAPTURE(encode, S_TextOut_gbk_reverse,
                  [] { return POS_S_TextOut(kGbkReverse, 20, 1, 1, 3, 1024); });
BENCHMARK_CAPTURE(encode, S_SetBarcode_80mm,
                  [] { return POS_S_SetBarcode("{A*1234ABCDE*{C5678", 40, 73, 2, 50, 1, 3, 19); });
BENCHMARK_CAPTURE(encode, S_PrintBmpInFlash, [] { return POS_S_PrintBmpInFlash(1, 20, 0); });
BENCHMARK_CAPTURE(encode, PL_TextOut_model, [] { return POS_PL_TextOut("LST-7100RX", 30, 140, 1, 1, 0, 0); });
BENCHMARK_CAPTURE(encode, PL_SetBarcode,
                  [] { return POS_PL_SetBarcode("{A*123ABC*{C34567890", 40, 360, 73, 3, 50, 1, 2, 20); });
BENCHMARK_CAPTURE(encode, PL_PrintBmpInRAM, [] { return POS_PL_PrintBmpInRAM(0, 50, 450, 0); });

}  // namespace

BENCHMARK_MAIN();
