#include "options.h"

#include "common/address.h"
#include "exit_status.h"

#include <escpos/head.h>

#include <algorithm>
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

namespace {

using Error = std::optional<std::string>;
using Value = std::optional<std::string_view>;

Error set_source(OptionParse& p, SourceKind s)
{
    if (p.options().source != SourceKind::none) return "only one of --pty, --tcp, --input";
    p.options().source = s;
    return std::nullopt;
}

// A folder, file or path option that must not be empty.
template <std::filesystem::path Options::*member>
Error set_path(OptionParse& p, Value v, const char* message)
{
    if (!v || v->empty()) return message;
    p.options().*member = std::string(*v);
    return std::nullopt;
}

template <typename T>
Error set_number(Value v, T lo, T hi, T& out, const std::string& message)
{
    auto n = v ? parse_number<T>(*v, lo, hi) : std::nullopt;
    if (!n) return message;
    out = *n;
    return std::nullopt;
}

std::string join(const std::vector<int>& values, const char* between, const char* last)
{
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += i + 1 == values.size() ? last : between;
        text += std::to_string(values[i]);
    }
    return text;
}

// Paper widths and resolutions the heads come in, as escpos lists them.
std::vector<int> head_papers()
{
    std::vector<int> papers;
    for (const auto& h : escpos::head::kHeadWidths)
        if (std::find(papers.begin(), papers.end(), h.paper_mm) == papers.end()) papers.push_back(h.paper_mm);
    return papers;
}

std::vector<int> head_widths(int paper_mm, int dpi)
{
    std::vector<int> widths;
    for (const auto& h : escpos::head::kHeadWidths)
        if (h.paper_mm == paper_mm && h.dpi == dpi)
            for (int d : h.dots)
                if (d != 0) widths.push_back(d);
    return widths;
}

std::string dots_help()
{
    std::string text = "printable width in dots;";
    for (int dpi : escpos::head::kResolutions) {
        text += " at " + std::to_string(dpi) + " dpi";
        for (int paper : head_papers())
            if (auto widths = head_widths(paper, dpi); !widths.empty())
                text += " " + join(widths, ", ", " or ") + " on " + std::to_string(paper) + " mm,";
        text.back() = ';';
    }
    text.pop_back();
    return text + " (default: the model's if it fits the paper and resolution, else the first listed)";
}

std::vector<OptionRow> input_rows()
{
    return {
        {"pty", "[LINK]", Takes::optional_value,
         "create a pseudo-terminal, print its path, serve every open of it in turn; LINK: a symlink to "
         "it (removed at exit)",
         [](OptionParse& p, Value v) -> Error {
             if (auto error = set_source(p, SourceKind::pty)) return error;
             if (v) p.options().pty_link = std::string(*v);
             return std::nullopt;
         }},
        {"tcp", "[HOST:]PORT", Takes::value,
         "raw printer port, one client at a time; HOST defaults to 127.0.0.1; port 0 picks a free one; "
         "prints HOST:PORT",
         [](OptionParse& p, Value v) -> Error {
             if (auto error = set_source(p, SourceKind::tcp)) return error;
             if (!v || !set_tcp(p.options(), *v)) return "--tcp needs [HOST:]PORT with PORT 0..65535";
             return std::nullopt;
         }},
        {"idle-timeout", "SECONDS", Takes::value,
         "with --tcp: disconnect a client that sends nothing for this long (default 300; 0: never)",
         [](OptionParse& p, Value v) {
             return set_number(v, 0, max_idle_timeout, p.options().idle_timeout,
                               "--idle-timeout takes 0.." + std::to_string(max_idle_timeout) + " seconds");
         }},
        {"input", "FILE|-", Takes::value, "render a captured byte stream (- : standard input), exit",
         [](OptionParse& p, Value v) -> Error {
             if (auto error = set_source(p, SourceKind::input)) return error;
             if (!v || v->empty()) return "--input needs a file or -";
             p.options().input = std::string(*v);
             return std::nullopt;
         }},
    };
}

std::vector<OptionRow> output_rows()
{
    return {
        {"out", "DIR", Takes::value,
         "where receipts go (default ./receipts, made again if removed); numbering continues after the "
         "highest receipt-NNNNNNNNN.png there or ever written there",
         [](OptionParse& p, Value v) { return set_path<&Options::out_dir>(p, v, "--out needs a folder"); }},
        {"keep", "N", Takes::value, "keep only the newest N receipts in the folder, removing the oldest",
         [](OptionParse& p, Value v) {
             return set_number(v, std::size_t{1}, max_keep, p.options().keep,
                               "--keep takes 1.." + std::to_string(max_keep) + " receipts");
         }},
        {"model", "NAME", Takes::value,
         "the printer to be: what it answers to GS I, whether it cuts, its paper and head (default "
         "TV-80); \"list\" lists them",
         [](OptionParse& p, Value v) -> Error {
             if (v == "list") {
                 p.result.status = ParseStatus::list_models;
                 return std::nullopt;
             }
             auto model = v ? symbols::printer_model_named(*v) : std::nullopt;
             if (!model) return "--model takes one of the models --model list shows";
             p.options().model = *model;
             return std::nullopt;
         }},
        {"paper", join(head_papers(), "|", "|"), Takes::value, "paper width in mm (default: the model's)",
         [](OptionParse& p, Value v) -> Error {
             const auto papers = head_papers();
             auto mm = v ? parse_number<int>(*v, 1, 1000) : std::nullopt;
             if (!mm || std::find(papers.begin(), papers.end(), *mm) == papers.end())
                 return "--paper takes " + join(papers, ", ", " or ");
             p.paper_mm = mm;
             return std::nullopt;
         }},
        {"dpi",
         join(std::vector<int>(escpos::head::kResolutions.begin(), escpos::head::kResolutions.end()), "|",
              "|"),
         Takes::value, "head resolution (default: the model's)",
         [](OptionParse& p, Value v) -> Error {
             const auto& all = escpos::head::kResolutions;
             auto dpi = v ? parse_number<int>(*v, 1, 10000) : std::nullopt;
             if (!dpi || std::find(all.begin(), all.end(), *dpi) == all.end())
                 return "--dpi takes " + join(std::vector<int>(all.begin(), all.end()), ", ", " or ");
             p.dpi = dpi;
             return std::nullopt;
         }},
        {"dots", "N", Takes::value, dots_help(),
         [](OptionParse& p, Value v) -> Error {
             p.dots = v ? parse_number<int>(*v, 1, escpos::head::kWidestDots) : std::nullopt;
             if (!p.dots) return "--dots takes a head's width in dots, e.g. 576";
             return std::nullopt;
         }},
        {"state", "DIR", Takes::value, "where flash (NV) images persist between runs",
         [](OptionParse& p, Value v) {
             return set_path<&Options::state_dir>(p, v, "--state needs a folder");
         }},
        {"window", "", Takes::nothing, "show the paper roll live, with state toggles",
         [](OptionParse& p, Value) -> Error {
             p.options().window = true;
             return std::nullopt;
         }},
        {"window-geometry", "WxH+X+Y", Takes::value,
         "its size and place on the screen (WxH or +X+Y alone also do), e.g. 600x700+730+0",
         [](OptionParse& p, Value v) -> Error {
             p.options().window_geometry = v ? parse_window_geometry(*v) : std::nullopt;
             if (!p.options().window_geometry)
                 return "--window-geometry takes WxH+X+Y, WxH or +X+Y (sizes 1.." +
                        std::to_string(max_window_extent) + ", offsets from the top left)";
             return std::nullopt;
         }},
    };
}

std::vector<OptionRow> state_rows()
{
    std::vector<OptionRow> rows;
    for (const auto& flag : state_flags) {
        rows.push_back({std::string(flag.name), "", Takes::nothing, std::string(flag.help),
                        [member = flag.member](OptionParse& p, Value) -> Error {
                            p.options().state.*member = true;
                            return std::nullopt;
                        }});
    }
    return rows;
}

std::vector<OptionRow> control_rows()
{
    return {{"control", "PATH", Takes::value,
             "also read those lines from the FIFO PATH (created if missing, removed at exit if created here)",
             [](OptionParse& p, Value v) {
                 return set_path<&Options::control_fifo>(p, v, "--control needs a path");
             }}};
}

std::vector<OptionRow> http_rows()
{
    return {
        {"http", "[HOST:]PORT", Takes::value,
         "with --pty or --tcp: a web page and HTTP interface for the running printer (receipts, the "
         "receipt being printed, state, faults, events); HOST defaults to 127.0.0.1, any other needs "
         "--http-token-file; port 0 picks a free one; prints http://HOST:PORT/ after the address line",
         [](OptionParse& p, Value v) -> Error {
             const auto address = v ? tivren::common::parse_host_port(*v) : std::nullopt;
             if (!address) return "--http needs [HOST:]PORT with PORT 0..65535";
             p.options().http = true;
             if (!address->host.empty()) p.options().http_host = address->host;
             p.options().http_port = address->port;
             return std::nullopt;
         }},
        {"http-token-file", "FILE", Takes::value,
         "with --http: every request must carry the token on FILE's first line (at least 16 "
         "characters), as \"Authorization: Bearer TOKEN\" or through the page's login form",
         [](OptionParse& p, Value v) {
             return set_path<&Options::http_token_file>(p, v, "--http-token-file needs a file");
         }},
    };
}

std::vector<OptionRow> pacing_rows()
{
    return {
        {"baud", "N", Takes::value, "consume N/10 bytes a second, as a serial line would",
         [](OptionParse& p, Value v) {
             return set_number(v, min_baud, max_baud, p.options().baud,
                               "--baud takes " + std::to_string(min_baud) + ".." + std::to_string(max_baud));
         }},
        {"buffer", "BYTES", Takes::value,
         "receive buffer (default 4096); on the pty XOFF is sent at 3/4 full and XON once 512 bytes "
         "below that (1/4 full if under 1 KiB); after XOFF at most 16 more bytes are read until XON; "
         "when full, reading stops",
         [](OptionParse& p, Value v) {
             return set_number(v, min_buffer, max_buffer, p.options().buffer,
                               "--buffer takes " + std::to_string(min_buffer) + ".." +
                                   std::to_string(max_buffer) + " bytes");
         }},
        {"dump", "FILE", Takes::value, "write every byte the printer consumed to FILE",
         [](OptionParse& p, Value v) { return set_path<&Options::dump>(p, v, "--dump needs a file"); }},
        {"nv-busy", "PERCENT", Takes::value,
         "how long a flash (NV) write keeps the printer busy, in percent of 300 ms + 20 ms a KiB "
         "(default 100; 0: not busy)",
         [](OptionParse& p, Value v) {
             return set_number(v, 0, max_nv_busy_percent, p.options().nv_busy_percent,
                               "--nv-busy takes 0.." + std::to_string(max_nv_busy_percent) + " percent");
         }},
    };
}

std::vector<OptionRow> check_rows()
{
    auto flag = [](bool Options::*member) {
        return [member](OptionParse& p, Value) -> Error {
            p.options().*member = true;
            return std::nullopt;
        };
    };
    return {
        {"json", "", Takes::nothing,
         "write receipt-NNNNNNNNN.json beside each PNG: the text, symbols, images, events and warnings it "
         "holds",
         flag(&Options::json)},
        {"strict", "", Takes::nothing, "any warning fails the run (exit 3 with --input)",
         flag(&Options::strict)},
        {"expect", "DIR", Takes::value,
         "compare each receipt with the approved one of its number in DIR; a difference writes "
         "receipt-NNNNNNNNN.diff.png (exit 4 with --input; 5 if one was not printed, 6 if one has no "
         "approved receipt)",
         [](OptionParse& p, Value v) {
             return set_path<&Options::expect_dir>(p, v, "--expect needs a folder");
         }},
        {"approve", "", Takes::nothing, "with --expect: make the receipts printed the approved ones",
         flag(&Options::approve)},
        {"mask", "FILE", Takes::value,
         "with --expect: lines \"text REGEX\" and \"symbol REGEX\": content that may change, left out of "
         "the comparison",
         [](OptionParse& p, Value v) { return set_path<&Options::mask_file>(p, v, "--mask needs a file"); }},
        {"events", "FILE|-", Takes::value,
         "one JSON object a line for each thing that happens: clients, receipts, replies, warnings, "
         "comparisons (- : standard error)",
         [](OptionParse& p, Value v) { return set_path<&Options::events>(p, v, "--events needs a file"); }},
        {"faults", "FILE", Takes::value,
         "with --pty or --tcp: faults set as the stream goes on, lines \"after-bytes N|at-cut N|after-ms "
         "N\" then \"NAME on|off\" (a switch above), \"disconnect\" (--tcp) or \"stall MS\"; counted per "
         "connection on TCP",
         [](OptionParse& p, Value v) { return set_path<&Options::faults>(p, v, "--faults needs a file"); }},
    };
}

// Words of text on lines of at most width columns, each line after indent.
std::string wrap(std::string_view text, std::size_t indent, std::size_t width, std::size_t first_used)
{
    std::string out;
    std::size_t used = first_used;
    bool line_empty = true;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (!line_empty && used + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            used = indent;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++used;
        }
        out += word;
        used += word.size();
        line_empty = false;
    }
    return out;
}

std::string describe_row(const OptionRow& row)
{
    constexpr std::size_t help_column = 24;
    constexpr std::size_t width = 80;
    std::string head = "  --" + row.name + (row.value.empty() ? "" : " " + row.value);
    if (head.size() + 2 > help_column)
        head += "\n" + std::string(help_column, ' ');
    else
        head += std::string(help_column - head.size(), ' ');
    return head + wrap(row.help, help_column, width, help_column) + "\n";
}

}  // namespace

const std::vector<OptionSection>& option_sections()
{
    static const std::vector<OptionSection> sections{
        {"Input (exactly one):", input_rows(), ""},
        {"Output and printer:", output_rows(), ""},
        {"Printer state, as answered to DLE EOT 1..4 (each option starts with it on):", state_rows(),
         R"(  While running, lines on standard input (and on --control) change it:
    NAME on|off         e.g. "paper-out on" (NAME as the options above)
    clear               everything off
    status              print "state NAME=on|off ..." on standard output
    quit                write what is uncut and exit
)"},
        {"", control_rows(), ""},
        {"Line-rate printing (with --pty or --tcp):", pacing_rows(), ""},
        {"Checking receipts:", check_rows(), ""},
        {"Web page (with --pty or --tcp):", http_rows(), ""},
    };
    return sections;
}

std::string usage_text()
{
    std::string text = usage_line() + R"(

A virtual ESC/POS thermal receipt printer. Every cut receipt becomes a PNG
(black on white, one pixel per dot); its path is printed on standard output.
)";
    for (const auto& section : option_sections()) {
        // A section without a heading goes on from the one before.
        if (!section.heading.empty()) text += "\n" + section.heading + "\n";
        for (const auto& row : section.rows) text += describe_row(row);
        text += section.after;
    }
    text += "\n  --help                this text\n\nModels:\n" + model_list() +
            "\nExit status (when several apply, the first listed):\n";
    for (const auto& row : exit_statuses) {
        text += "  " + std::to_string(static_cast<int>(row.status)) + "  " + std::string(row.meaning);
        if (row.status == ExitStatus::ok) text += " (SIGINT/SIGTERM write what is uncut first)";
        text += "\n";
    }
    return text;
}

namespace {

const OptionRow* find_row(std::string_view arg)
{
    if (!arg.starts_with("--")) return nullptr;
    for (const auto& section : option_sections())
        for (const auto& row : section.rows)
            if (arg.substr(2) == row.name) return &row;
    return nullptr;
}

// What one option needs of the others, checked once all are read.
Error check_combinations(OptionParse& p)
{
    const Options& o = p.options();
    auto given = [&](std::string_view name) { return p.given.contains(name); };
    if (o.source == SourceKind::none) return "one of --pty, --tcp, --input is needed";
    if (o.source == SourceKind::input && (given("baud") || given("buffer") || given("dump")))
        return "--baud, --buffer and --dump need --pty or --tcp";
    if (given("buffer") && !given("baud")) return "--buffer needs --baud";
    if (o.window_geometry && !o.window) return "--window-geometry needs --window";
    if (o.source == SourceKind::input && !o.control_fifo.empty()) return "--control needs --pty or --tcp";
    if (given("idle-timeout") && o.source != SourceKind::tcp) return "--idle-timeout needs --tcp";
    if (o.approve && o.expect_dir.empty()) return "--approve needs --expect DIR";
    if (!o.mask_file.empty() && o.expect_dir.empty()) return "--mask needs --expect DIR";
    if (!o.faults.empty() && o.source != SourceKind::pty && o.source != SourceKind::tcp)
        return "--faults needs --pty or --tcp";
    if (o.http && o.source != SourceKind::pty && o.source != SourceKind::tcp)
        return "--http needs --pty or --tcp";
    if (!o.http_token_file.empty() && !o.http) return "--http-token-file needs --http";
    if (o.http && o.http_token_file.empty() && !tivren::common::loopback_host(o.http_host))
        return "--http " + o.http_host + " is reachable from other machines: give --http-token-file FILE";
    return std::nullopt;
}

// An explicit option wins over the model; the model's width stays when it
// fits what was chosen.
Error settle_head(OptionParse& p)
{
    Options& o = p.options();
    o.paper_mm = p.paper_mm.value_or(o.model.paper_mm);
    o.dpi = p.dpi.value_or(o.model.dpi);
    namespace head = escpos::head;
    if (p.dots)
        o.paper_dots = *p.dots;
    else if (head::head_exists(o.paper_mm, o.dpi, o.model.paper_dots))
        o.paper_dots = o.model.paper_dots;
    else
        o.paper_dots = head::usual_dots(o.paper_mm, o.dpi);
    if (!head::head_exists(o.paper_mm, o.dpi, o.paper_dots)) {
        std::vector<int> widths = head_widths(o.paper_mm, o.dpi);
        std::string list;
        for (int d : widths) list += (list.empty() ? "" : ", ") + std::to_string(d);
        return "--dots " + std::to_string(o.paper_dots) + " does not fit " + std::to_string(o.paper_mm) +
               " mm paper at " + std::to_string(o.dpi) + " dpi; it takes " + list;
    }
    if (p.given.contains("nv-busy") && o.source == SourceKind::input) return "--nv-busy needs --pty or --tcp";
    return std::nullopt;
}

}  // namespace

ParseResult parse_options(std::span<const std::string_view> args)
{
    ParseResult r;
    OptionParse p{r, {}, {}, {}, {}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            r.status = ParseStatus::help;
            return r;
        }
        const OptionRow* row = find_row(arg);
        if (!row) return bad("unknown option: " + std::string(arg));
        Value value;
        const bool has_next = i + 1 < args.size();
        if (row->takes == Takes::value && has_next) value = args[++i];
        if (row->takes == Takes::optional_value && has_next && !args[i + 1].starts_with("-"))
            value = args[++i];
        p.given.insert(row->name);
        if (auto error = row->apply(p, value)) return bad(std::move(*error));
        if (r.status != ParseStatus::run) return r;
    }
    if (auto error = check_combinations(p)) return bad(std::move(*error));
    if (auto error = settle_head(p)) return bad(std::move(*error));
    return r;
}

}  // namespace vprinter
