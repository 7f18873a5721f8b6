
#include "core/commands/table.h"

#include "core/commands/handlers.h"

#include <array>

namespace vprinter {

namespace {

using namespace escpos;
using namespace escpos::literals;
namespace h = handlers;
constexpr auto Skipped = Listed::Skipped;

// clang-format off
constexpr Command kCommands[] = {
    {.command = "LF"_cmd, .length = 1, .handle = h::line_feed},
    {.command = "HT"_cmd, .length = 1, .handle = h::horizontal_tab},
    {.command = "CR"_cmd, .length = 1},  // line thermal printers print on LF only
    {.command = "FF"_cmd, .length = 1, .handle = h::form_feed},
    {.command = "CAN"_cmd, .length = 1, .handle = h::cancel},

    {.command = "DLE EOT"_cmd, .measure = h::realtime_length},  // answered by the program from the raw stream
    {.command = "DLE ENQ"_cmd, .length = 3},
    {.command = "DLE DC4"_cmd, .measure = h::realtime_length},  // answered by the program from the raw stream

    {.command = "ESC GS"_cmd, .listed = Skipped, .measure = h::esc_gs_length},  // other dialect's printers
    {.command = "ESC SI"_cmd, .listed = Skipped, .length = 2},  // condensed printing of other dialects
    {.command = "ESC FF"_cmd, .length = 2, .handle = h::print_page},
    {.command = "ESC SP"_cmd, .length = 3, .handle = h::right_spacing},
    {.command = "ESC !"_cmd, .length = 3, .handle = h::print_mode},
    {.command = "ESC $"_cmd, .length = 4, .handle = h::absolute_x},
    {.command = "ESC %"_cmd, .listed = Skipped, .length = 3},
    {.command = "ESC &"_cmd, .listed = Skipped, .measure = h::user_characters_length, .handle = h::user_characters},
    {.command = "ESC ("_cmd, .listed = Skipped, .measure = h::esc_parenthesis_length},
    {.command = "ESC *"_cmd, .measure = h::bit_image_length, .handle = h::bit_image},
    {.command = "ESC -"_cmd, .length = 3, .handle = h::underline},
    {.command = "ESC 2"_cmd, .length = 2, .handle = h::default_line_spacing},
    {.command = "ESC 3"_cmd, .length = 3, .handle = h::line_spacing},
    {.command = "ESC 4"_cmd, .listed = Skipped, .measure = h::italic_length},  // italic of other dialects
    {.command = "ESC 5"_cmd, .listed = Skipped, .length = 2},
    {.command = "ESC ="_cmd, .listed = Skipped, .length = 3},
    {.command = "ESC ?"_cmd, .listed = Skipped, .length = 3},
    {.command = "ESC 7"_cmd, .listed = Skipped, .length = 5},  // heating settings of other dialects
    {.command = "ESC @"_cmd, .length = 2, .handle = h::initialize},
    {.command = "ESC B"_cmd, .listed = Skipped, .length = 4},  // buzzer of other dialects
    {.command = "ESC D"_cmd, .measure = h::tab_stops_length, .handle = h::tab_stops},
    {.command = "ESC E"_cmd, .length = 3, .handle = h::emphasis},
    {.command = "ESC G"_cmd, .length = 3, .handle = h::double_strike},
    {.command = "ESC J"_cmd, .length = 3, .handle = h::feed_dots},
    {.command = "ESC K"_cmd, .listed = Skipped, .length = 3},
    {.command = "ESC L"_cmd, .length = 2, .handle = h::page_mode},
    {.command = "ESC M"_cmd, .length = 3, .handle = h::font},
    {.command = "ESC R"_cmd, .length = 3, .handle = h::international_set},
    {.command = "ESC S"_cmd, .length = 2, .handle = h::standard_mode},
    {.command = "ESC T"_cmd, .length = 3, .handle = h::direction},
    {.command = "ESC U"_cmd, .listed = Skipped, .length = 3},
    {.command = "ESC V"_cmd, .length = 3, .handle = h::rotate},
    {.command = "ESC W"_cmd, .length = 10, .handle = h::page_area},
    {.command = "ESC Z"_cmd, .measure = h::one_command_symbol_length, .handle = h::one_command_symbol},
    {.command = "ESC \\"_cmd, .length = 4, .handle = h::relative_x},
    {.command = "ESC a"_cmd, .length = 3, .handle = h::justify},
    {.command = "ESC c"_cmd, .listed = Skipped, .length = 4},
    {.command = "ESC d"_cmd, .length = 3, .handle = h::feed_lines},
    {.command = "ESC e"_cmd, .listed = Skipped, .length = 3},
    {.command = "ESC i"_cmd, .length = 2, .handle = h::cut},
    {.command = "ESC m"_cmd, .length = 2, .handle = h::cut},
    {.command = "ESC p"_cmd, .listed = Skipped, .length = 5},
    {.command = "ESC r"_cmd, .listed = Skipped, .length = 3},
    {.command = "ESC t"_cmd, .length = 3, .handle = h::code_page},
    {.command = "ESC u"_cmd, .length = 3, .handle = h::transmit_peripheral_status},
    {.command = "ESC v"_cmd, .length = 2, .handle = h::transmit_paper_status},
    {.command = "ESC {"_cmd, .length = 3, .handle = h::upside_down},

    {.command = "FS !"_cmd, .length = 3, .handle = h::cjk_print_mode},
    {.command = "FS &"_cmd, .length = 2, .handle = h::cjk_on},
    {.command = "FS ("_cmd, .listed = Skipped, .measure = h::fs_parenthesis_length},
    {.command = "FS -"_cmd, .length = 3, .handle = h::cjk_underline},
    {.command = "FS ."_cmd, .length = 2, .handle = h::cjk_off},
    {.command = "FS 2"_cmd, .listed = Skipped, .length = 76, .handle = h::user_double_byte_character},
    {.command = "FS ?"_cmd, .listed = Skipped, .length = 4},
    {.command = "FS C"_cmd, .listed = Skipped, .length = 3},
    {.command = "FS S"_cmd, .length = 4, .handle = h::cjk_spacing},
    {.command = "FS W"_cmd, .length = 3, .handle = h::cjk_quadruple},
    {.command = "FS g"_cmd, .listed = Skipped, .measure = h::user_memory_length},
    {.command = "FS p"_cmd, .length = 4, .handle = h::print_nv_image},
    {.command = "FS q"_cmd, .measure = h::define_nv_images_length, .handle = h::define_nv_images},

    {.command = "GS !"_cmd, .length = 3, .handle = h::character_size},
    {.command = "GS $"_cmd, .length = 4, .handle = h::absolute_y},
    {.command = "GS ("_cmd, .measure = h::graphics_length, .handle = h::parenthesis_functions},
    {.command = "GS *"_cmd, .measure = h::define_bit_image_length, .handle = h::define_bit_image},
    {.command = "GS /"_cmd, .length = 3, .handle = h::print_bit_image},
    {.command = "GS 8"_cmd, .measure = h::long_graphics_length, .handle = h::long_graphics},
    {.command = "GS :"_cmd, .listed = Skipped, .length = 2},
    {.command = "GS B"_cmd, .length = 3, .handle = h::reverse},
    {.command = "GS E"_cmd, .listed = Skipped, .length = 3},
    {.command = "GS H"_cmd, .length = 3, .handle = h::hri_position},
    {.command = "GS I"_cmd, .length = 3, .handle = h::transmit_printer_id},
    {.command = "GS L"_cmd, .length = 4, .handle = h::left_margin},
    {.command = "GS P"_cmd, .length = 4, .handle = h::motion_units},
    {.command = "GS T"_cmd, .listed = Skipped, .length = 3},
    {.command = "GS V"_cmd, .measure = h::cut_length, .handle = h::cut_after_feed},
    {.command = "GS W"_cmd, .length = 4, .handle = h::print_width},
    {.command = "GS Z"_cmd, .length = 3, .handle = h::select_one_command_symbology},
    {.command = "GS \\"_cmd, .length = 4, .handle = h::relative_y},
    {.command = "GS ^"_cmd, .listed = Skipped, .length = 5},
    {.command = "GS a"_cmd, .length = 3, .handle = h::automatic_status_back},
    {.command = "GS b"_cmd, .listed = Skipped, .length = 3},
    {.command = "GS c"_cmd, .listed = Skipped, .length = 2},
    {.command = "GS f"_cmd, .length = 3, .handle = h::hri_font},
    {.command = "GS g"_cmd, .listed = Skipped, .length = 5},  // maintenance counters
    {.command = "GS h"_cmd, .length = 3, .handle = h::bar_height},
    {.command = "GS j"_cmd, .listed = Skipped, .length = 3},
    {.command = "GS k"_cmd, .measure = h::barcode_length, .handle = h::barcode},
    {.command = "GS r"_cmd, .length = 3, .handle = h::transmit_status},
    {.command = "GS v"_cmd, .measure = h::raster_image_length, .handle = h::raster_image},
    {.command = "GS w"_cmd, .length = 3, .handle = h::bar_module},
    {.command = "GS z"_cmd, .listed = Skipped, .length = 5},
};
// clang-format on

constexpr std::array<std::uint8_t, 4> kPrefixes{ESC, GS, FS, DLE};

// Row 0: control bytes alone; rows 1..4: the commands after each prefix.
using Index = std::array<std::array<const Command*, 256>, kPrefixes.size() + 1>;

const Index& index()
{
    static const Index table = [] {
        Index t{};
        for (const Command& c : kCommands) {
            const auto& id = c.command;
            const int row = id.size() == 1 ? 0 : table_row(id[0]);
            t[static_cast<std::size_t>(row)][id.size() == 1 ? id[0] : id[1]] = &c;
        }
        return t;
    }();
    return table;
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

int table_row(std::uint8_t first)
{
    for (std::size_t i = 0; i < kPrefixes.size(); ++i)
        if (kPrefixes[i] == first) return static_cast<int>(i) + 1;
    return first < SP ? 0 : -1;
}

const Command* find_command(int row, std::uint8_t code)
{
    return index()[static_cast<std::size_t>(row)][code];
}

}  // namespace vprinter
