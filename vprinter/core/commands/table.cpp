
#include "core/commands/table.h"

#include "core/commands/handlers.h"

#include <array>

namespace vprinter {

namespace {

using namespace escpos;
namespace h = handlers;
constexpr auto Skipped = Listed::Skipped;
constexpr auto Ignored = Listed::Ignored;

// clang-format off
constexpr Command kCommands[] = {
    {.command = cmd::kPrintAndFeedLine, .length = 1, .handle = h::line_feed},
    {.command = cmd::kHorizontalTab, .length = 1, .handle = h::horizontal_tab},
    {.command = cmd::kCarriageReturn, .length = 1},  // line thermal printers print on LF only
    {.command = cmd::kPrintPageAndReturnToStandard, .length = 1, .handle = h::form_feed},
    {.command = cmd::kCancelPageData, .length = 1, .handle = h::cancel},

    {.command = cmd::kRealTimeStatus, .measure = h::realtime_length},  // answered by the program from the raw stream
    {.command = cmd::kRealTimeRequest, .length = 3},
    {.command = cmd::kRealTimeCommand, .measure = h::realtime_length},  // answered by the program from the raw stream

    {.command = cmd::kOtherDialect, .listed = Skipped, .measure = h::esc_gs_length},  // other dialect's printers
    {.command = cmd::kCondensed, .listed = Skipped, .length = 2},  // condensed printing of other dialects
    {.command = cmd::kPrintPage, .length = 2, .handle = h::print_page},
    {.command = cmd::kRightSpacing, .length = 3, .handle = h::right_spacing},
    {.command = cmd::kPrintMode, .length = 3, .handle = h::print_mode},
    {.command = cmd::kAbsolutePosition, .length = 4, .handle = h::absolute_x},
    {.command = cmd::kUserCharacterSet, .length = 3, .handle = h::user_character_set},
    {.command = cmd::kDefineUserCharacters, .measure = h::user_characters_length, .handle = h::user_characters},
    {.command = cmd::kEscFunctions, .listed = Ignored, .measure = h::esc_parenthesis_length},
    {.command = cmd::kBitImage, .measure = h::bit_image_length, .handle = h::bit_image},
    {.command = cmd::kUnderline, .length = 3, .handle = h::underline},
    {.command = cmd::kDefaultLineSpacing, .length = 2, .handle = h::default_line_spacing},
    {.command = cmd::kLineSpacing, .length = 3, .handle = h::line_spacing},
    {.command = cmd::kItalic, .listed = Skipped, .measure = h::italic_length},  // italic of other dialects
    {.command = cmd::kItalicOff, .listed = Skipped, .length = 2},
    {.command = cmd::kSelectPeripheral, .listed = Ignored, .length = 3},
    {.command = cmd::kCancelUserCharacter, .length = 3, .handle = h::cancel_user_character},
    {.command = cmd::kHeating, .listed = Ignored, .length = 5},  // heating settings of other dialects
    {.command = cmd::kInitialize, .length = 2, .handle = h::initialize},
    {.command = cmd::kBuzzer, .listed = Ignored, .length = 4},  // buzzer of other dialects
    {.command = cmd::kTabStops, .measure = h::tab_stops_length, .handle = h::tab_stops},
    {.command = cmd::kBold, .length = 3, .handle = h::emphasis},
    {.command = cmd::kDoubleStrike, .length = 3, .handle = h::double_strike},
    {.command = cmd::kFeedDots, .length = 3, .handle = h::feed_dots},
    {.command = cmd::kFeedDotsBack, .listed = Skipped, .length = 3},
    {.command = cmd::kPageMode, .length = 2, .handle = h::page_mode},
    {.command = cmd::kFont, .length = 3, .handle = h::font},
    {.command = cmd::kInternationalSet, .length = 3, .handle = h::international_set},
    {.command = cmd::kStandardMode, .length = 2, .handle = h::standard_mode},
    {.command = cmd::kPageDirection, .length = 3, .handle = h::direction},
    {.command = cmd::kUnidirectional, .listed = Ignored, .length = 3},
    {.command = cmd::kRotate90, .length = 3, .handle = h::rotate},
    {.command = cmd::kPageArea, .length = 10, .handle = h::page_area},
    {.command = cmd::kPrintSymbol, .measure = h::one_command_symbol_length, .handle = h::one_command_symbol},
    {.command = cmd::kRelativePosition, .length = 4, .handle = h::relative_x},
    {.command = cmd::kJustify, .length = 3, .handle = h::justify},
    {.command = cmd::kPaperSensors, .listed = Ignored, .length = 4},
    {.command = cmd::kFeedLines, .length = 3, .handle = h::feed_lines},
    {.command = cmd::kFeedLinesBack, .length = 3, .handle = h::feed_lines_back},
    {.command = cmd::kPartialCutOnePoint, .length = 2, .handle = h::cut},
    {.command = cmd::kPartialCut, .length = 2, .handle = h::cut},
    {.command = cmd::kDrawerPulse, .listed = Ignored, .length = 5},
    {.command = cmd::kColour, .listed = Skipped, .length = 3},
    {.command = cmd::kCodePage, .length = 3, .handle = h::code_page},
    {.command = cmd::kPeripheralStatus, .length = 3, .handle = h::transmit_peripheral_status},
    {.command = cmd::kPaperStatus, .length = 2, .handle = h::transmit_paper_status},
    {.command = cmd::kUpsideDown, .length = 3, .handle = h::upside_down},

    {.command = cmd::kKanjiPrintMode, .length = 3, .handle = h::cjk_print_mode},
    {.command = cmd::kKanjiOn, .length = 2, .handle = h::cjk_on},
    {.command = cmd::kFsFunctions, .measure = h::fs_parenthesis_length, .handle = h::fs_functions},
    {.command = cmd::kKanjiUnderline, .length = 3, .handle = h::cjk_underline},
    {.command = cmd::kKanjiOff, .length = 2, .handle = h::cjk_off},
    {.command = cmd::kDefineKanjiCharacter, .listed = Skipped, .length = 76, .handle = h::user_double_byte_character},
    {.command = cmd::kCancelKanjiCharacter, .listed = Skipped, .length = 4},
    {.command = cmd::kKanjiCodeSystem, .listed = Skipped, .length = 3},
    {.command = cmd::kKanjiSpacing, .length = 4, .handle = h::cjk_spacing},
    {.command = cmd::kKanjiQuadruple, .length = 3, .handle = h::cjk_quadruple},
    {.command = cmd::kUserMemory, .listed = Ignored, .measure = h::user_memory_length},
    {.command = cmd::kPrintNvImage, .length = 4, .handle = h::print_nv_image},
    {.command = cmd::kDefineNvImages, .measure = h::define_nv_images_length, .handle = h::define_nv_images},

    {.command = cmd::kCharacterSize, .length = 3, .handle = h::character_size},
    {.command = cmd::kPagePositionY, .length = 4, .handle = h::absolute_y},
    {.command = cmd::kFunctions, .measure = h::graphics_length, .handle = h::parenthesis_functions},
    {.command = cmd::kDefineBitImage, .measure = h::define_bit_image_length, .handle = h::define_bit_image},
    {.command = cmd::kPrintBitImage, .length = 3, .handle = h::print_bit_image},
    {.command = cmd::kLongFunctions, .measure = h::long_graphics_length, .handle = h::long_graphics},
    {.command = cmd::kMacro, .listed = Skipped, .length = 2},
    {.command = cmd::kReverse, .length = 3, .handle = h::reverse},
    {.command = cmd::kHeadControl, .listed = Ignored, .length = 3},
    {.command = cmd::kHriPosition, .length = 3, .handle = h::hri_position},
    {.command = cmd::kPrinterId, .length = 3, .handle = h::transmit_printer_id},
    {.command = cmd::kLeftMargin, .length = 4, .handle = h::left_margin},
    {.command = cmd::kMotionUnits, .length = 4, .handle = h::motion_units},
    {.command = cmd::kStartOfLine, .listed = Skipped, .length = 3},
    {.command = cmd::kCut, .measure = h::cut_length, .handle = h::cut_after_feed},
    {.command = cmd::kPrintWidth, .length = 4, .handle = h::print_width},
    {.command = cmd::kSymbology, .length = 3, .handle = h::select_one_command_symbology},
    {.command = cmd::kRelativePositionY, .length = 4, .handle = h::relative_y},
    {.command = cmd::kExecuteMacro, .listed = Skipped, .length = 5},
    {.command = cmd::kAutomaticStatusBack, .length = 3, .handle = h::automatic_status_back},
    {.command = cmd::kSmoothing, .listed = Skipped, .length = 3},
    {.command = cmd::kPrintCounter, .listed = Ignored, .length = 2},
    {.command = cmd::kHriFont, .length = 3, .handle = h::hri_font},
    {.command = cmd::kMaintenanceCounter, .listed = Ignored, .length = 6},  // GS g 0 or 2, m nL nH
    {.command = cmd::kBarcodeHeight, .length = 3, .handle = h::bar_height},
    {.command = cmd::kAutomaticInkStatusBack, .listed = Ignored, .length = 3},
    {.command = cmd::kPrintBarcode, .measure = h::barcode_length, .handle = h::barcode},
    {.command = cmd::kTransmitStatus, .length = 3, .handle = h::transmit_status},
    {.command = cmd::kRasterImage, .measure = h::raster_image_length, .handle = h::raster_image},
    {.command = cmd::kBarcodeModuleWidth, .length = 3, .handle = h::bar_module},
    {.command = cmd::kOnlineRecovery, .listed = Ignored, .length = 5},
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
