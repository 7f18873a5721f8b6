#include "core/command_table.h"

#include "core/commands.h"
#include "core/engine.h"
#include "core/handlers.h"

#include <array>
#include <cstdio>

namespace vprinter {

namespace {

using namespace bytes;
namespace h = handlers;
constexpr auto Skipped = Listed::Skipped;

// clang-format off
constexpr Command kCommands[] = {
    {.prefix = 0, .code = LF, .length = 1, .handle = h::line_feed},
    {.prefix = 0, .code = HT, .length = 1, .handle = h::horizontal_tab},
    {.prefix = 0, .code = CR, .length = 1},  // line thermal printers print on LF only
    {.prefix = 0, .code = FF, .length = 1, .handle = h::form_feed},
    {.prefix = 0, .code = CAN, .length = 1, .handle = h::cancel},

    {.prefix = DLE, .code = EOT, .measure = h::realtime_length},  // answered by the program from the raw stream
    {.prefix = DLE, .code = ENQ, .length = 3},
    {.prefix = DLE, .code = DC4, .measure = h::realtime_length},

    {.prefix = ESC, .code = FF, .length = 2, .handle = h::print_page},
    {.prefix = ESC, .code = SP, .length = 3, .handle = h::right_spacing},
    {.prefix = ESC, .code = '!', .length = 3, .handle = h::print_mode},
    {.prefix = ESC, .code = '$', .length = 4, .handle = h::absolute_x},
    {.prefix = ESC, .code = '%', .listed = Skipped, .length = 3},
    {.prefix = ESC, .code = '&', .listed = Skipped, .measure = h::user_characters_length, .handle = h::user_characters},
    {.prefix = ESC, .code = '(', .listed = Skipped, .measure = h::esc_parenthesis_length},
    {.prefix = ESC, .code = '*', .measure = h::bit_image_length, .handle = h::bit_image},
    {.prefix = ESC, .code = '-', .length = 3, .handle = h::underline},
    {.prefix = ESC, .code = '2', .length = 2, .handle = h::default_line_spacing},
    {.prefix = ESC, .code = '3', .length = 3, .handle = h::line_spacing},
    {.prefix = ESC, .code = '=', .listed = Skipped, .length = 3},
    {.prefix = ESC, .code = '?', .listed = Skipped, .length = 3},
    {.prefix = ESC, .code = '@', .length = 2, .handle = h::initialize},
    {.prefix = ESC, .code = 'D', .measure = h::tab_stops_length, .handle = h::tab_stops},
    {.prefix = ESC, .code = 'E', .length = 3, .handle = h::emphasis},
    {.prefix = ESC, .code = 'G', .length = 3, .handle = h::double_strike},
    {.prefix = ESC, .code = 'J', .length = 3, .handle = h::feed_dots},
    {.prefix = ESC, .code = 'K', .listed = Skipped, .length = 3},
    {.prefix = ESC, .code = 'L', .length = 2, .handle = h::page_mode},
    {.prefix = ESC, .code = 'M', .length = 3, .handle = h::font},
    {.prefix = ESC, .code = 'R', .length = 3},  // code page 437 only
    {.prefix = ESC, .code = 'S', .length = 2, .handle = h::standard_mode},
    {.prefix = ESC, .code = 'T', .length = 3, .handle = h::direction},
    {.prefix = ESC, .code = 'U', .listed = Skipped, .length = 3},
    {.prefix = ESC, .code = 'V', .length = 3, .handle = h::rotate},
    {.prefix = ESC, .code = 'W', .length = 10, .handle = h::page_area},
    {.prefix = ESC, .code = '\\', .length = 4, .handle = h::relative_x},
    {.prefix = ESC, .code = 'a', .length = 3, .handle = h::justify},
    {.prefix = ESC, .code = 'c', .listed = Skipped, .length = 4},
    {.prefix = ESC, .code = 'd', .length = 3, .handle = h::feed_lines},
    {.prefix = ESC, .code = 'e', .listed = Skipped, .length = 3},
    {.prefix = ESC, .code = 'i', .length = 2, .handle = h::cut},
    {.prefix = ESC, .code = 'm', .length = 2, .handle = h::cut},
    {.prefix = ESC, .code = 'p', .listed = Skipped, .length = 5},
    {.prefix = ESC, .code = 'r', .listed = Skipped, .length = 3},
    {.prefix = ESC, .code = 't', .length = 3},  // code page 437 only
    {.prefix = ESC, .code = 'u', .listed = Skipped, .length = 3},
    {.prefix = ESC, .code = 'v', .listed = Skipped, .length = 2},
    {.prefix = ESC, .code = '{', .length = 3, .handle = h::upside_down},

    {.prefix = FS, .code = '!', .length = 3, .handle = h::cjk_print_mode},
    {.prefix = FS, .code = '&', .length = 2, .handle = h::cjk_on},
    {.prefix = FS, .code = '(', .listed = Skipped, .measure = h::fs_parenthesis_length},
    {.prefix = FS, .code = '-', .length = 3, .handle = h::cjk_underline},
    {.prefix = FS, .code = '.', .length = 2, .handle = h::cjk_off},
    {.prefix = FS, .code = '2', .listed = Skipped, .length = 76, .handle = h::user_double_byte_character},
    {.prefix = FS, .code = '?', .listed = Skipped, .length = 4},
    {.prefix = FS, .code = 'C', .listed = Skipped, .length = 3},
    {.prefix = FS, .code = 'S', .length = 4, .handle = h::cjk_spacing},
    {.prefix = FS, .code = 'W', .length = 3, .handle = h::cjk_quadruple},
    {.prefix = FS, .code = 'g', .listed = Skipped, .measure = h::user_memory_length},
    {.prefix = FS, .code = 'p', .length = 4, .handle = h::print_nv_image},
    {.prefix = FS, .code = 'q', .measure = h::define_nv_images_length, .handle = h::define_nv_images},

    {.prefix = GS, .code = '!', .length = 3, .handle = h::character_size},
    {.prefix = GS, .code = '$', .length = 4, .handle = h::absolute_y},
    {.prefix = GS, .code = '(', .measure = h::graphics_length, .handle = h::graphics},
    {.prefix = GS, .code = '*', .measure = h::define_bit_image_length, .handle = h::define_bit_image},
    {.prefix = GS, .code = '/', .length = 3, .handle = h::print_bit_image},
    {.prefix = GS, .code = '8', .measure = h::long_graphics_length, .handle = h::long_graphics},
    {.prefix = GS, .code = ':', .listed = Skipped, .length = 2},
    {.prefix = GS, .code = 'B', .length = 3, .handle = h::reverse},
    {.prefix = GS, .code = 'E', .listed = Skipped, .length = 3},
    {.prefix = GS, .code = 'H', .length = 3, .handle = h::hri_position},
    {.prefix = GS, .code = 'I', .listed = Skipped, .length = 3},
    {.prefix = GS, .code = 'L', .length = 4, .handle = h::left_margin},
    {.prefix = GS, .code = 'P', .length = 4, .handle = h::motion_units},
    {.prefix = GS, .code = 'T', .listed = Skipped, .length = 3},
    {.prefix = GS, .code = 'V', .measure = h::cut_length, .handle = h::cut_after_feed},
    {.prefix = GS, .code = 'W', .length = 4, .handle = h::print_width},
    {.prefix = GS, .code = '\\', .length = 4, .handle = h::relative_y},
    {.prefix = GS, .code = '^', .listed = Skipped, .length = 5},
    {.prefix = GS, .code = 'a', .listed = Skipped, .length = 3},
    {.prefix = GS, .code = 'b', .listed = Skipped, .length = 3},
    {.prefix = GS, .code = 'c', .listed = Skipped, .length = 2},
    {.prefix = GS, .code = 'f', .length = 3, .handle = h::hri_font},
    {.prefix = GS, .code = 'h', .length = 3, .handle = h::bar_height},
    {.prefix = GS, .code = 'j', .listed = Skipped, .length = 3},
    {.prefix = GS, .code = 'k', .measure = h::barcode_length, .handle = h::barcode},
    {.prefix = GS, .code = 'r', .listed = Skipped, .length = 3},
    {.prefix = GS, .code = 'v', .measure = h::raster_image_length, .handle = h::raster_image},
    {.prefix = GS, .code = 'w', .length = 3, .handle = h::bar_module},
    {.prefix = GS, .code = 'z', .listed = Skipped, .length = 5},
};
// clang-format on

constexpr std::array<std::uint8_t, 4> kPrefixes{ESC, GS, FS, DLE};

int prefix_index(std::uint8_t b)
{
    for (std::size_t i = 0; i < kPrefixes.size(); ++i)
        if (kPrefixes[i] == b) return static_cast<int>(i) + 1;
    return b < SP ? 0 : -1;
}

// Row 0: control bytes alone; rows 1..4: the commands after each prefix.
using Index = std::array<std::array<const Command*, 256>, kPrefixes.size() + 1>;

const Index& index()
{
    static const Index table = [] {
        Index t{};
        for (const Command& c : kCommands) t[static_cast<std::size_t>(prefix_index(c.prefix))][c.code] = &c;
        return t;
    }();
    return table;
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

namespace {

std::string prefix_name(std::uint8_t prefix)
{
    return prefix == ESC ? "ESC " : prefix == GS ? "GS " : prefix == FS ? "FS " : prefix == DLE ? "DLE " : "";
}

std::string hex(std::uint8_t code)
{
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", code);
    return s;
}

// As warnings have always named them: printable codes as they are, the rest in hex.
std::string unknown_name(std::uint8_t prefix, std::uint8_t code)
{
    return prefix_name(prefix) +
           (code > 0x20 && code < 0x7F ? std::string(1, static_cast<char>(code)) : hex(code));
}

}  // namespace

std::string command_name(std::uint8_t prefix, std::uint8_t code)
{
    static constexpr std::array<std::pair<std::uint8_t, const char*>, 9> kMnemonics{{
        {HT, "HT"},
        {LF, "LF"},
        {FF, "FF"},
        {CR, "CR"},
        {CAN, "CAN"},
        {SP, "SP"},
        {EOT, "EOT"},
        {ENQ, "ENQ"},
        {DC4, "DC4"},
    }};
    const std::string s = prefix_name(prefix);
    if (code > 0x20 && code < 0x7F) return s + static_cast<char>(code);
    for (const auto& [byte, mnemonic] : kMnemonics)
        if (byte == code) return s + mnemonic;
    return s + hex(code);
}

Step Engine::parse(Bytes b)
{
    const int row = prefix_index(b[0]);
    if (row < 0) return handlers::text(*this, b);
    if (row > 0 && b.size() < 2) return more(2);
    const Command* cmd = index()[static_cast<std::size_t>(row)][row == 0 ? b[0] : b[1]];
    if (!cmd) {
        if (row > 0)
            warn(WarningCode::UnknownCommand, "unknown command " + unknown_name(b[0], b[1]) + " skipped");
        return done(row == 0 ? 1 : 2);  // other control bytes do nothing
    }
    const Step step = cmd->measure ? cmd->measure(*this, b) : whole(b, cmd->length);
    if (step.used && !step.skipped && cmd->handle) cmd->handle(*this, b.first(step.used));
    return step;
}

}  // namespace vprinter
