// The command line of tivren-vprinter.
#pragma once

#include "core/printer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vprinter {

// The printer-state switches, by the name used on the command line and on the
// control channel.
struct StateFlag {
    std::string_view name;
    bool PrinterState::*member;
    std::string_view help;
};
inline constexpr std::array<StateFlag, 7> state_flags{{
    {"offline", &PrinterState::offline, "offline"},
    {"cover-open", &PrinterState::cover_open, "cover open (offline too)"},
    {"paper-near-end", &PrinterState::paper_near_end, "paper near its end"},
    {"paper-out", &PrinterState::paper_out, "paper out (offline too)"},
    {"drawer-open", &PrinterState::drawer_open, "drawer open"},
    {"cutter-error", &PrinterState::cutter_error, "autocutter error (recoverable)"},
    {"error", &PrinterState::error, "unrecoverable error"},
}};

enum class SourceKind { none, pty, tcp, input };

// --window-geometry WxH+X+Y, X11 style; the size and the position may each be
// left out.
struct WindowGeometry {
    int width = 0;  // 0: the window's own size
    int height = 0;
    bool placed = false;
    int x = 0;
    int y = 0;
    bool operator==(const WindowGeometry&) const = default;
};
inline constexpr int max_window_extent = 16384;

struct Options {
    SourceKind source = SourceKind::none;
    std::string pty_link;  // empty: no symlink
    std::string tcp_host = "127.0.0.1";
    std::uint16_t tcp_port = 0;  // 0: any free port (printed at start)
    std::string input;           // a path, or "-" for standard input
    std::filesystem::path out_dir = "receipts";
    // Receipts kept in out_dir, the newest (0: all).
    std::size_t keep = 0;
    // --model, and the head it sets unless --paper, --dpi or --dots say otherwise.
    symbols::PrinterModel model;
    int paper_mm = 80;
    int dpi = 203;
    int paper_dots = 576;
    std::filesystem::path state_dir;
    PrinterState state;
    std::filesystem::path control_fifo;
    int baud = 0;  // 0: as fast as bytes come
    std::size_t buffer = 4096;
    std::filesystem::path dump;
    // A TCP client that sends nothing for this long is disconnected (0: never).
    int idle_timeout = 300;
    // How long a flash write keeps the printer busy, in percent of the model.
    int nv_busy_percent = 100;
    bool window = false;
    std::optional<WindowGeometry> window_geometry;
    // Checking receipts (README.md, "Testing receipts in CI").
    bool json = false;
    bool strict = false;
    std::filesystem::path expect_dir;
    bool approve = false;
    std::filesystem::path mask_file;
    std::filesystem::path events;  // "-": standard error
    std::filesystem::path faults;
    // --http: the web page and HTTP interface, and the token it asks for.
    bool http = false;
    std::string http_host = "127.0.0.1";
    std::uint16_t http_port = 0;
    std::filesystem::path http_token_file;
};

inline constexpr int min_baud = 50;
inline constexpr int max_baud = 4'000'000;
inline constexpr std::size_t min_buffer = 16;
inline constexpr std::size_t max_buffer = 16u << 20;
inline constexpr int max_idle_timeout = 86400;
inline constexpr std::size_t max_keep = 999'999'999;
inline constexpr int max_nv_busy_percent = 1000;

enum class ParseStatus { run, help, list_models, bad_usage };

struct ParseResult {
    ParseStatus status = ParseStatus::run;
    Options options;
    std::string error;  // for bad_usage
};

// One row of the command line: how the option is written, what it takes, its
// help, and what it does to the options being parsed.
struct OptionParse {
    ParseResult& result;
    // The options given so far, by name.
    std::set<std::string, std::less<>> given;
    std::optional<int> paper_mm, dpi, dots;
    Options& options() { return result.options; }
};
enum class Takes { nothing, value, optional_value };
struct OptionRow {
    std::string name;   // without the leading "--"
    std::string value;  // how --help shows the value ("" for none)
    Takes takes = Takes::nothing;
    std::string help;  // prose; --help wraps it
    // Returns a usage error, or nothing when the option is taken; value is
    // empty when none was given.
    std::function<std::optional<std::string>(OptionParse&, std::optional<std::string_view> value)> apply;
};
// A part of --help: a heading, its rows, and prose after them.
struct OptionSection {
    std::string heading;
    std::vector<OptionRow> rows;
    std::string after;
};
// Every option, in the order --help lists them.
const std::vector<OptionSection>& option_sections();

// args excludes the program name.
ParseResult parse_options(std::span<const std::string_view> args);
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);
std::string usage_text();
// One line a model: name, paper, resolution, width, cutter (--model list).
std::string model_list();
// The usage's first line, for a usage error.
std::string usage_line();

}  // namespace vprinter
