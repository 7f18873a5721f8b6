#include "escpos/command.h"

#include <cstdio>

namespace escpos {
namespace {

std::string byte_name(std::uint8_t b)
{
    if (b < detail::kMnemonics.size()) return std::string(detail::kMnemonics[b]);
    if (b == 0x7F) return "DEL";
    if (b < 0x7F) return std::string(1, static_cast<char>(b));
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", b);
    return hex;
}

struct Described {
    Command command;
    std::string_view meaning;
};

constexpr Described kDescribed[] = {
    {cmd::kPrintAndFeedLine, "print and line feed"},
    {cmd::kPrintPageAndReturnToStandard, "print the page and return to standard mode"},
    {cmd::kCancelPageData, "cancel the page data"},
    {cmd::kRealTimeStatus, "transmit real-time status"},
    {cmd::kPrintPage, "print the page"},
    {cmd::kRightSpacing, "right-side character spacing"},
    {cmd::kAbsolutePosition, "absolute print position"},
    {cmd::kUnderline, "underline"},
    {cmd::kLineSpacing, "line spacing"},
    {cmd::kInitialize, "initialize printer"},
    {cmd::kBold, "emphasized"},
    {cmd::kPageMode, "select page mode"},
    {cmd::kFont, "character font"},
    {cmd::kStandardMode, "select standard mode"},
    {cmd::kPageDirection, "page print direction"},
    {cmd::kRotate90, "90 degree rotation"},
    {cmd::kPageArea, "page print area"},
    {cmd::kUpsideDown, "upside-down printing"},
    {cmd::kBitImage, "bit image"},
    {cmd::kKanjiUnderline, "double-byte underline"},
    {cmd::kKanjiOn, "double-byte characters on"},
    {cmd::kKanjiOff, "double-byte characters off"},
    {cmd::kKanjiSpacing, "double-byte character spacing"},
    {cmd::kPrintNvImage, "print NV bit image"},
    {cmd::kDefineNvImages, "define NV bit images"},
    {cmd::kCharacterSize, "character size"},
    {cmd::kPagePositionY, "absolute vertical position in page mode"},
    {cmd::kReverse, "white/black reverse"},
    {cmd::kHriPosition, "HRI position"},
    {cmd::kLeftMargin, "left margin"},
    {cmd::kMotionUnits, "motion units"},
    {cmd::kCut, "cut paper"},
    {cmd::kHriFont, "HRI font"},
    {cmd::kBarcodeHeight, "barcode height"},
    {cmd::kPrintBarcode, "print barcode"},
    {cmd::kRasterImage, "raster bit image"},
    {cmd::kBarcodeModuleWidth, "barcode module width"},
    {cmd::kGraphics, "graphics"},
    {cmd::kGraphicsLong, "graphics, long form"},
};

}  // namespace

std::string Command::name() const
{
    std::string s;
    for (std::size_t i = 0; i < size_; ++i) {
        if (i) s += ' ';
        s += byte_name(bytes_[i]);
    }
    return s;
}

std::string_view describe(Command c)
{
    for (const auto& d : kDescribed)
        if (d.command == c) return d.meaning;
    return {};
}

}  // namespace escpos
