#include "options.h"

#include "common/address.h"

#include <escpos/head.h>

#include <charconv>
#include <optional>

namespace vprinter {
namespace {

template <typename T>
std::optional<T> parse_number(std::string_view text, T lo, T hi)
{
    T value{};
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value < lo || value > hi) return std::nullopt;
    return value;
}

ParseResult bad(std::string message)
{
    ParseResult r;
    r.status = ParseStatus::bad_usage;
    r.error = std::move(message);
    return r;
}

bool set_tcp(Options& o, std::string_view arg)
{
    const auto address = tivren::common::parse_host_port(arg);
    if (!address) return false;
    if (!address->host.empty()) o.tcp_host = address->host;
    o.tcp_port = address->port;
    return true;
}

}  // namespace

std::optional<WindowGeometry> parse_window_geometry(std::string_view text)
{
    WindowGeometry g;
    const auto plus = text.find('+');
    const std::string_view size = text.substr(0, plus);
    if (!size.empty()) {
        const auto x = size.find('x');
        if (x == std::string_view::npos) return std::nullopt;
        auto w = parse_number<int>(size.substr(0, x), 1, max_window_extent);
        auto h = parse_number<int>(size.substr(x + 1), 1, max_window_extent);
        if (!w || !h) return std::nullopt;
        g.width = *w;
        g.height = *h;
    }
    if (plus != std::string_view::npos) {
        const std::string_view place = text.substr(plus + 1);
        const auto second = place.find('+');
        if (second == std::string_view::npos) return std::nullopt;
        auto x = parse_number<int>(place.substr(0, second), 0, max_window_extent);
        auto y = parse_number<int>(place.substr(second + 1), 0, max_window_extent);
        if (!x || !y) return std::nullopt;
        g.placed = true;
        g.x = *x;
        g.y = *y;
    }
    if (g.width == 0 && !g.placed) return std::nullopt;
    return g;
}

std::string usage_line()
{
    return "Usage: tivren-vprinter (--pty [LINK] | --tcp [HOST:]PORT | --input FILE|-) [options]\n";
}

std::string model_list()
{
    std::string text;
    for (const auto& m : symbols::printer_models()) {
        text += "  " + m.name + std::string(m.name.size() < 8 ? 8 - m.name.size() : 1, ' ') +
                std::to_string(m.paper_mm) + " mm paper, " + std::to_string(m.dpi) + " dpi, " +
                std::to_string(m.paper_dots) + " dots, " + (m.autocutter ? "cutter" : "no cutter") + "\n";
    }
    return text;
}

std::string usage_text()
{
    return usage_line() + R"(

A virtual ESC/POS thermal receipt printer. Every cut receipt becomes a PNG
(black on white, one pixel per dot); its path is printed on standard output.

Input (exactly one):
  --pty [LINK]          create a pseudo-terminal, print its path, serve every
                        open of it in turn; LINK: a symlink to it (removed at exit)
  --tcp [HOST:]PORT     raw printer port, one client at a time; HOST defaults to
                        127.0.0.1; port 0 picks a free one; prints HOST:PORT
  --idle-timeout SECONDS
                        with --tcp: disconnect a client that sends nothing for
                        this long (default 300; 0: never)
  --input FILE|-        render a captured byte stream (- : standard input), exit

Output and printer:
  --out DIR             where receipts go (default ./receipts); numbering
                        continues after the receipt-NNNN.png already there
  --model NAME          the printer to be: what it answers to GS I, whether it
                        cuts, its paper and head (default TV-80); "list" lists them
  --paper 80|58|56      paper width in mm (default: the model's)
  --dpi 180|203         head resolution (default: the model's)
  --dots N              printable width in dots; at 203 dpi 576, 512 or 640 on
                        80 mm paper, 384 or 432 on 58/56 mm; at 180 dpi 512 on
                        80 mm, 360 on 58/56 mm (default: the model's if it fits
                        the paper and resolution, else the first listed)
  --state DIR           where flash (NV) images persist between runs
  --window              show the paper roll live, with state toggles
  --window-geometry WxH+X+Y
                        its size and place on the screen (WxH or +X+Y alone
                        also do), e.g. 600x700+730+0

Printer state, as answered to DLE EOT 1..4 (each option starts with it on):
  --offline             offline
  --cover-open          cover open (offline too)
  --paper-near-end      paper near its end
  --paper-out           paper out (offline too)
  --drawer-open         drawer open
  --cutter-error        autocutter error (recoverable)
  --error               unrecoverable error
  While running, lines on standard input (and on --control) change it:
    NAME on|off         e.g. "paper-out on" (NAME as the options above)
    clear               everything off
    status              print "state NAME=on|off ..." on standard output
    quit                write what is uncut and exit
  --control PATH        also read those lines from the FIFO PATH (created if
                        missing, removed at exit if created here)

Line-rate printing (with --pty or --tcp):
  --baud N              consume N/10 bytes a second, as a serial line would
  --buffer BYTES        receive buffer (default 4096); on the pty XOFF is sent
                        at 3/4 full and XON once 512 bytes below that (1/4
                        full if under 1 KiB); after XOFF at most 16 more bytes
                        are read until XON; when full, reading stops
  --dump FILE           write every byte the printer consumed to FILE
  --nv-busy PERCENT     how long a flash (NV) write keeps the printer busy, in
                        percent of 300 ms + 20 ms a KiB (default 100; 0: not busy)

Checking receipts:
  --json                write receipt-NNNN.json beside each PNG: the text,
                        symbols, images, events and warnings it holds
  --strict              any warning fails the run (exit 3 with --input)
  --expect DIR          compare each receipt with the approved one of its
                        number in DIR; a difference writes receipt-NNNN.diff.png
                        (exit 4 with --input; 5 if one was not printed, 6 if
                        one has no approved receipt)
  --approve             with --expect: make the receipts printed the approved ones
  --mask FILE           with --expect: lines "text REGEX" and "symbol REGEX":
                        content that may change, left out of the comparison
  --events FILE|-       one JSON object a line for each thing that happens:
                        clients, receipts, replies, warnings, comparisons
                        (- : standard error)
  --faults FILE         with --pty or --tcp: faults set as the stream goes on,
                        lines "after-bytes N|at-cut N|after-ms N" then
                        "NAME on|off" (a switch above), "disconnect" (--tcp)
                        or "stall MS"; counted per connection on TCP

  --help                this text

Models:
)" + model_list() +
           R"(
Exit: 0 done (SIGINT/SIGTERM write what is uncut first), 1 failure, 2 bad usage.
)";
}

ParseResult parse_options(std::span<const std::string_view> args)
{
    ParseResult r;
    Options& o = r.options;
    auto set_source = [&](Source s) {
        if (o.source != Source::none) return false;
        o.source = s;
        return true;
    };
    bool baud_given = false;
    bool buffer_given = false;
    bool dump_given = false;
    bool idle_given = false;
    std::optional<int> paper_mm, dpi, dots;
    bool nv_busy_given = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool has_next = i + 1 < args.size();
        auto value = [&]() -> std::optional<std::string_view> {
            if (!has_next) return std::nullopt;
            return args[++i];
        };

        if (arg == "--help" || arg == "-h") {
            r.status = ParseStatus::help;
            return r;
        }
        bool matched_flag = false;
        for (const auto& flag : state_flags) {
            if (arg.size() == flag.name.size() + 2 && arg.starts_with("--") && arg.substr(2) == flag.name) {
                o.state.*flag.member = true;
                matched_flag = true;
            }
        }
        if (matched_flag) continue;

        if (arg == "--pty") {
            if (!set_source(Source::pty)) return bad("only one of --pty, --tcp, --input");
            if (has_next && !args[i + 1].starts_with("-")) o.pty_link = std::string(args[++i]);
        } else if (arg == "--tcp") {
            if (!set_source(Source::tcp)) return bad("only one of --pty, --tcp, --input");
            auto v = value();
            if (!v || !set_tcp(o, *v)) return bad("--tcp needs [HOST:]PORT with PORT 0..65535");
        } else if (arg == "--input") {
            if (!set_source(Source::input)) return bad("only one of --pty, --tcp, --input");
            auto v = value();
            if (!v || v->empty()) return bad("--input needs a file or -");
            o.input = std::string(*v);
        } else if (arg == "--out") {
            auto v = value();
            if (!v || v->empty()) return bad("--out needs a folder");
            o.out_dir = std::string(*v);
        } else if (arg == "--model") {
            auto v = value();
            if (v == "list") {
                r.status = ParseStatus::list_models;
                return r;
            }
            auto model = v ? symbols::printer_model_named(*v) : std::nullopt;
            if (!model) return bad("--model takes one of the models --model list shows");
            o.model = *model;
        } else if (arg == "--paper") {
            auto v = value();
            if (v != "80" && v != "58" && v != "56") return bad("--paper takes 80, 58 or 56");
            paper_mm = *parse_number<int>(*v, 56, 80);
        } else if (arg == "--dpi") {
            auto v = value();
            if (v != "180" && v != "203") return bad("--dpi takes 180 or 203");
            dpi = *parse_number<int>(*v, 180, 203);
        } else if (arg == "--dots") {
            auto v = value();
            dots = v ? parse_number<int>(*v, 1, escpos::head::kWidestDots) : std::nullopt;
            if (!dots) return bad("--dots takes a head's width in dots, e.g. 576");
        } else if (arg == "--state") {
            auto v = value();
            if (!v || v->empty()) return bad("--state needs a folder");
            o.state_dir = std::string(*v);
        } else if (arg == "--control") {
            auto v = value();
            if (!v || v->empty()) return bad("--control needs a path");
            o.control_fifo = std::string(*v);
        } else if (arg == "--baud") {
            auto v = value();
            auto n = v ? parse_number<int>(*v, min_baud, max_baud) : std::nullopt;
            if (!n) return bad("--baud takes " + std::to_string(min_baud) + ".." + std::to_string(max_baud));
            o.baud = *n;
            baud_given = true;
        } else if (arg == "--buffer") {
            auto v = value();
            auto n = v ? parse_number<std::size_t>(*v, min_buffer, max_buffer) : std::nullopt;
            if (!n)
                return bad("--buffer takes " + std::to_string(min_buffer) + ".." +
                           std::to_string(max_buffer) + " bytes");
            o.buffer = *n;
            buffer_given = true;
        } else if (arg == "--dump") {
            auto v = value();
            if (!v || v->empty()) return bad("--dump needs a file");
            o.dump = std::string(*v);
            dump_given = true;
        } else if (arg == "--idle-timeout") {
            auto v = value();
            auto n = v ? parse_number<int>(*v, 0, max_idle_timeout) : std::nullopt;
            if (!n) return bad("--idle-timeout takes 0.." + std::to_string(max_idle_timeout) + " seconds");
            o.idle_timeout = *n;
            idle_given = true;
        } else if (arg == "--nv-busy") {
            auto v = value();
            auto n = v ? parse_number<int>(*v, 0, max_nv_busy_percent) : std::nullopt;
            if (!n) return bad("--nv-busy takes 0.." + std::to_string(max_nv_busy_percent) + " percent");
            o.nv_busy_percent = *n;
            nv_busy_given = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--strict") {
            o.strict = true;
        } else if (arg == "--approve") {
            o.approve = true;
        } else if (arg == "--expect" || arg == "--mask" || arg == "--events" || arg == "--faults") {
            auto v = value();
            if (!v || v->empty())
                return bad(std::string(arg) + (arg == "--expect" ? " needs a folder" : " needs a file"));
            (arg == "--expect"   ? o.expect_dir
             : arg == "--mask"   ? o.mask_file
             : arg == "--events" ? o.events
                                 : o.faults) = std::string(*v);
        } else if (arg == "--window") {
            o.window = true;
        } else if (arg == "--window-geometry") {
            auto v = value();
            o.window_geometry = v ? parse_window_geometry(*v) : std::nullopt;
            if (!o.window_geometry)
                return bad("--window-geometry takes WxH+X+Y, WxH or +X+Y (sizes 1.." +
                           std::to_string(max_window_extent) + ", offsets from the top left)");
        } else {
            return bad("unknown option: " + std::string(arg));
        }
    }

    if (o.source == Source::none) return bad("one of --pty, --tcp, --input is needed");
    if (o.source == Source::input && (baud_given || buffer_given || dump_given))
        return bad("--baud, --buffer and --dump need --pty or --tcp");
    if (buffer_given && !baud_given) return bad("--buffer needs --baud");
    if (o.window_geometry && !o.window) return bad("--window-geometry needs --window");
    if (o.source == Source::input && !o.control_fifo.empty()) return bad("--control needs --pty or --tcp");
    if (idle_given && o.source != Source::tcp) return bad("--idle-timeout needs --tcp");
    if (o.approve && o.expect_dir.empty()) return bad("--approve needs --expect DIR");
    if (!o.mask_file.empty() && o.expect_dir.empty()) return bad("--mask needs --expect DIR");
    if (!o.faults.empty() && o.source != Source::pty && o.source != Source::tcp)
        return bad("--faults needs --pty or --tcp");

    // An explicit option wins over the model; the model's width stays when
    // it fits what was chosen.
    o.paper_mm = paper_mm.value_or(o.model.paper_mm);
    o.dpi = dpi.value_or(o.model.dpi);
    namespace head = escpos::head;
    if (dots)
        o.paper_dots = *dots;
    else if (head::head_exists(o.paper_mm, o.dpi, o.model.paper_dots))
        o.paper_dots = o.model.paper_dots;
    else
        o.paper_dots = head::usual_dots(o.paper_mm, o.dpi);
    if (!head::head_exists(o.paper_mm, o.dpi, o.paper_dots)) {
        std::string widths;
        for (const auto& h : head::kHeadWidths)
            if (h.paper_mm == o.paper_mm && h.dpi == o.dpi)
                for (int d : h.dots)
                    if (d != 0) widths += (widths.empty() ? "" : ", ") + std::to_string(d);
        return bad("--dots " + std::to_string(o.paper_dots) + " does not fit " + std::to_string(o.paper_mm) +
                   " mm paper at " + std::to_string(o.dpi) + " dpi; it takes " + widths);
    }
    if (nv_busy_given && o.source == Source::input) return bad("--nv-busy needs --pty or --tcp");
    return r;
}

}  // namespace vprinter
