// Render time and peak memory of whole streams, each printed by a fresh
// process so that its peak resident set is its own:
//
//   vprinter_render_figures [--reps N] [FILE...]   table of the built-in streams and FILEs
//   vprinter_render_figures --write DIR            writes the built-in streams as DIR/NAME.bin
//   vprinter_render_figures --render FILE...       renders each file here, once (for a profiler)
#include "core/printer.h"

#include "streams.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace vprinter::bench;

struct Stream {
    std::string name;
    std::function<Bytes()> make;
};

const std::vector<Stream>& builtin()
{
    static const std::vector<Stream> streams = {
        {"mixed-1m", receipt_1m},
        {"symbols-10qr-10linear", symbols_receipt},
        {"text-1000-lines", [] { return long_text_receipt(1000); }},
        {"image-576x2304-x10", [] { return full_page_images(10, 1); }},
        {"image-576x2304-2x2-x400", [] { return full_page_images(400, 2); }},
        {"qr-v40-module3-x1", [] { return largest_qr(1, 3); }},
        {"qr-v40-module3-x400", [] { return largest_qr(400, 3); }},
        {"qr-v40-module16-x1", [] { return largest_qr(1, 16); }},
        {"pdf417-2000-digits-x1", [] { return largest_pdf417(1, 2000); }},
        {"pdf417-2000-digits-x400", [] { return largest_pdf417(400, 2000); }},
    };
    return streams;
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Rendered {
    double ms = 0;
    int receipts = 0;
    long dots_high = 0;
    int warnings = 0;
};

Rendered render(const Bytes& stream)
{
    Rendered r;
    vprinter::Printer p({});
    p.on_receipt = [&](const vprinter::Raster& x) {
        ++r.receipts;
        r.dots_high += x.height;
    };
    p.on_warning = [&](const std::string&) { ++r.warnings; };
    const auto t0 = std::chrono::steady_clock::now();
    p.feed(stream);
    p.finish();
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

Bytes stream_for(const std::string& name)
{
    for (const Stream& s : builtin())
        if (s.name == name) return s.make();
    return read_file(name);
}

struct Sample {
    Rendered rendered{-1};
    std::size_t bytes = 0;
    double rss_mib = 0;
};

// One render in a child: its figures as it prints them, its peak resident set
// from wait4. The parent renders nothing: a child spawned by it starts with
// the parent's peak.
Sample sample(const std::string& self, const std::string& name)
{
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = self, flag = "--child", argument = name;
    std::vector<char*> argv{program.data(), flag.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    if (spawned != 0) return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    Sample s;
    if (std::sscanf(text.c_str(), "%lf %d %ld %d %zu", &s.rendered.ms, &s.rendered.receipts,
                    &s.rendered.dots_high, &s.rendered.warnings, &s.bytes) != 5)
        return {};
    s.rss_mib = static_cast<double>(usage.ru_maxrss) / 1024;
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int table(int reps, const std::vector<std::string>& files)
{
    std::vector<std::string> names;
    for (const Stream& s : builtin()) names.push_back(s.name);
    names.insert(names.end(), files.begin(), files.end());
    const std::string self = "/proc/self/exe";
    char path[4096];
    const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
    if (n <= 0) return 1;
    const std::string exe(path, static_cast<std::size_t>(n));

    std::printf("%d runs each, every run a fresh process; medians. 'x mixed': against mixed-1m.\n", reps);
    std::printf("%-26s %9s %9s %9s %8s %8s %8s %9s\n", "stream", "bytes", "ms", "RSS MiB", "x mixed", "RSS x",
                "receipts", "dots");
    double base_ms = 0, base_rss = 0;
    int failed = 0;
    for (const std::string& name : names) {
        Sample last;
        std::vector<double> ms, rss;
        for (int i = 0; i < reps; ++i) {
            const Sample s = sample(exe, name);
            if (s.rendered.ms < 0) continue;
            last = s;
            ms.push_back(s.rendered.ms);
            rss.push_back(s.rss_mib);
        }
        if (ms.empty()) {
            std::printf("%-26s run failed\n", name.c_str());
            ++failed;
            continue;
        }
        const double m = median(ms), r = median(rss);
        if (name == "mixed-1m") base_ms = m, base_rss = r;
        const std::string shown = name.size() > 26 ? "..." + name.substr(name.size() - 23) : name;
        std::printf("%-26s %9zu %9.2f %9.1f %8.2f %8.2f %8d %9ld\n", shown.c_str(), last.bytes, m, r,
                    base_ms > 0 ? m / base_ms : 0, base_rss > 0 ? r / base_rss : 0, last.rendered.receipts,
                    last.rendered.dots_high);
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--child") {
        const Bytes stream = stream_for(args[1]);
        const Rendered r = render(stream);
        std::printf("%.3f %d %ld %d %zu\n", r.ms, r.receipts, r.dots_high, r.warnings, stream.size());
        return 0;
    }
    if (args.size() == 2 && args[0] == "--write") {
        for (const Stream& s : builtin()) {
            const Bytes b = s.make();
            std::ofstream(args[1] + "/" + s.name + ".bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        }
        return 0;
    }
    if (!args.empty() && args[0] == "--render") {
        for (std::size_t i = 1; i < args.size(); ++i) {
            const Rendered r = render(read_file(args[i]));
            std::printf("%s: %.2f ms, %d receipts, %ld dots, %d warnings\n", args[i].c_str(), r.ms,
                        r.receipts, r.dots_high, r.warnings);
        }
        return 0;
    }
    int reps = 5;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--reps" && i + 1 < args.size())
            reps = std::clamp(std::atoi(args[++i].c_str()), 1, 101);
        else
            files.push_back(args[i]);
    }
    return table(reps, files);
}
