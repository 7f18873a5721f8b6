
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
    {.command = cmd::kPrintAndFeedLine, .handle = h::line_feed},
    {.command = cmd::kHorizontalTab, .handle = h::horizontal_tab},
    {.command = cmd::kCarriageReturn},  // line thermal printers print on LF only
    {.command = cmd::kPrintPageAndReturnToStandard, .handle = h::form_feed},
    {.command = cmd::kCancelPageData, .handle = h::cancel},

    // Answered by the program from the raw stream; the handlers warn of what is ignored.
    {.command = cmd::kRealTimeStatus, .handle = h::realtime_status},
    {.command = cmd::kRealTimeRequest, .handle = h::realtime_request},
    {.command = cmd::kRealTimeCommand, .handle = h::realtime_command},

    {.command = cmd::kOtherDialect, .listed = Skipped},  // other dialect's printers
    {.command = cmd::kCondensed, .listed = Skipped},  // condensed printing of other dialects
    {.command = cmd::kPrintPage, .handle = h::print_page},
    {.command = cmd::kRightSpacing, .handle = h::right_spacing},
    {.command = cmd::kPrintMode, .handle = h::print_mode},
    {.command = cmd::kAbsolutePosition, .handle = h::absolute_x},
    {.command = cmd::kUserCharacterSet, .handle = h::user_character_set},
    {.command = cmd::kDefineUserCharacters, .handle = h::user_characters},
    {.command = cmd::kEscFunctions, .listed = Ignored},
    {.command = cmd::kBitImage, .handle = h::bit_image},
    {.command = cmd::kUnderline, .handle = h::underline},
    {.command = cmd::kDefaultLineSpacing, .handle = h::default_line_spacing},
    {.command = cmd::kLineSpacing, .handle = h::line_spacing},
    {.command = cmd::kItalic, .listed = Skipped},  // italic of other dialects
    {.command = cmd::kItalicOff, .listed = Skipped},
    {.command = cmd::kSelectPeripheral, .listed = Ignored},
    {.command = cmd::kCancelUserCharacter, .handle = h::cancel_user_character},
    {.command = cmd::kHeating, .listed = Ignored},  // heating settings of other dialects
    {.command = cmd::kInitialize, .handle = h::initialize},
    {.command = cmd::kBuzzer, .listed = Ignored},  // buzzer of other dialects
    {.command = cmd::kTabStops, .handle = h::tab_stops},
    {.command = cmd::kBold, .handle = h::emphasis},
    {.command = cmd::kDoubleStrike, .handle = h::double_strike},
    {.command = cmd::kFeedDots, .handle = h::feed_dots},
    {.command = cmd::kFeedDotsBack, .listed = Skipped},
    {.command = cmd::kPageMode, .handle = h::page_mode},
    {.command = cmd::kFont, .handle = h::font},
    {.command = cmd::kInternationalSet, .handle = h::international_set},
    {.command = cmd::kStandardMode, .handle = h::standard_mode},
    {.command = cmd::kPageDirection, .handle = h::direction},
    {.command = cmd::kUnidirectional, .listed = Ignored},
    {.command = cmd::kRotate90, .handle = h::rotate},
    {.command = cmd::kPageArea, .handle = h::page_area},
    {.command = cmd::kPrintSymbol, .handle = h::one_command_symbol},
    {.command = cmd::kRelativePosition, .handle = h::relative_x},
    {.command = cmd::kJustify, .handle = h::justify},
    {.command = cmd::kPaperSensors, .listed = Ignored},
    {.command = cmd::kFeedLines, .handle = h::feed_lines},
    {.command = cmd::kFeedLinesBack, .handle = h::feed_lines_back},
    {.command = cmd::kPartialCutOnePoint, .handle = h::cut},
    {.command = cmd::kPartialCut, .handle = h::cut},
    {.command = cmd::kDrawerPulse, .listed = Ignored},
    {.command = cmd::kColour, .listed = Skipped},
    {.command = cmd::kCodePage, .handle = h::code_page},
    {.command = cmd::kPeripheralStatus, .handle = h::transmit_peripheral_status},
    {.command = cmd::kPaperStatus, .handle = h::transmit_paper_status},
    {.command = cmd::kUpsideDown, .handle = h::upside_down},

    {.command = cmd::kKanjiPrintMode, .handle = h::cjk_print_mode},
    {.command = cmd::kKanjiOn, .handle = h::cjk_on},
    {.command = cmd::kFsFunctions, .handle = h::fs_functions},
    {.command = cmd::kKanjiUnderline, .handle = h::cjk_underline},
    {.command = cmd::kKanjiOff, .handle = h::cjk_off},
    {.command = cmd::kDefineKanjiCharacter, .listed = Skipped, .handle = h::user_double_byte_character},
    {.command = cmd::kCancelKanjiCharacter, .listed = Skipped},
    {.command = cmd::kKanjiCodeSystem, .listed = Skipped},
    {.command = cmd::kKanjiSpacing, .handle = h::cjk_spacing},
    {.command = cmd::kKanjiQuadruple, .handle = h::cjk_quadruple},
    {.command = cmd::kUserMemory, .listed = Ignored},
    {.command = cmd::kPrintNvImage, .handle = h::print_nv_image},
    {.command = cmd::kDefineNvImages, .take = h::define_nv_images_length, .handle = h::define_nv_images},

    {.command = cmd::kCharacterSize, .handle = h::character_size},
    {.command = cmd::kPagePositionY, .handle = h::absolute_y},
    {.command = cmd::kFunctions, .handle = h::parenthesis_functions},
    {.command = cmd::kDefineBitImage, .handle = h::define_bit_image},
    {.command = cmd::kPrintBitImage, .handle = h::print_bit_image},
    {.command = cmd::kLongFunctions, .take = h::long_graphics_length, .handle = h::long_graphics},
    {.command = cmd::kMacro, .listed = Skipped},
    {.command = cmd::kReverse, .handle = h::reverse},
    {.command = cmd::kHeadControl, .listed = Ignored},
    {.command = cmd::kHriPosition, .handle = h::hri_position},
    {.command = cmd::kPrinterId, .handle = h::transmit_printer_id},
    {.command = cmd::kLeftMargin, .handle = h::left_margin},
    {.command = cmd::kMotionUnits, .handle = h::motion_units},
    {.command = cmd::kStartOfLine, .listed = Skipped},
    {.command = cmd::kCut, .handle = h::cut_after_feed},
    {.command = cmd::kPrintWidth, .handle = h::print_width},
    {.command = cmd::kSymbology, .handle = h::select_one_command_symbology},
    {.command = cmd::kRelativePositionY, .handle = h::relative_y},
    {.command = cmd::kExecuteMacro, .listed = Skipped},
    {.command = cmd::kAutomaticStatusBack, .handle = h::automatic_status_back},
    {.command = cmd::kSmoothing, .listed = Skipped},
    {.command = cmd::kPrintCounter, .listed = Ignored},
    {.command = cmd::kHriFont, .handle = h::hri_font},
    {.command = cmd::kMaintenanceCounter, .listed = Ignored},  // GS g 0 or 2, m nL nH
    {.command = cmd::kBarcodeHeight, .handle = h::bar_height},
    {.command = cmd::kAutomaticInkStatusBack, .listed = Ignored},
    {.command = cmd::kPrintBarcode, .take = h::barcode_length, .handle = h::barcode},
    {.command = cmd::kTransmitStatus, .handle = h::transmit_status},
    {.command = cmd::kRasterImage, .take = h::raster_image_length, .handle = h::raster_image},
    {.command = cmd::kBarcodeModuleWidth, .handle = h::bar_module},
    {.command = cmd::kOnlineRecovery, .listed = Ignored},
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
