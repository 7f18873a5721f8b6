#include "escpos/command_length.h"

#include "escpos/command.h"

namespace escpos {
namespace {

using Length = std::optional<std::size_t>;

// Commands whose whole length is fixed, parameters included.
struct Fixed {
    Command command;
    std::size_t length;
};
constexpr Fixed kFixed[] = {
    {cmd::kInitialize, 2},
    {cmd::kPageMode, 2},
    {cmd::kStandardMode, 2},
    {cmd::kDefaultLineSpacing, 2},
    {cmd::kPrintPage, 2},
    {cmd::kRightSpacing, 3},
    {cmd::kUnderline, 3},
    {cmd::kLineSpacing, 3},
    {cmd::kBold, 3},
    {cmd::kFont, 3},
    {cmd::kPageDirection, 3},
    {cmd::kRotate90, 3},
    {cmd::kUpsideDown, 3},
    {cmd::kPrintMode, 3},
    {cmd::kJustify, 3},
    {cmd::kCodePage, 3},
    {cmd::kInternationalSet, 3},
    {cmd::kFeedDots, 3},
    {cmd::kFeedLines, 3},
    {cmd::kDoubleStrike, 3},
    {cmd::kAbsolutePosition, 4},
    {cmd::kRelativePosition, 4},
    {cmd::kPageArea, 10},
    {cmd::kKanjiOn, 2},
    {cmd::kKanjiOff, 2},
    {cmd::kKanjiUnderline, 3},
    {cmd::kKanjiPrintMode, 3},
    {cmd::kKanjiCodeSystem, 3},
    {cmd::kKanjiSpacing, 4},
    {cmd::kPrintNvImage, 4},
    {cmd::kCharacterSize, 3},
    {cmd::kReverse, 3},
    {cmd::kHriPosition, 3},
    {cmd::kHriFont, 3},
    {cmd::kBarcodeHeight, 3},
    {cmd::kBarcodeModuleWidth, 3},
    {cmd::kPrintBitImage, 3},
    {cmd::kAutomaticStatusBack, 3},
    {cmd::kPagePositionY, 4},
    {cmd::kRelativePositionY, 4},
    {cmd::kLeftMargin, 4},
    {cmd::kMotionUnits, 4},
    {cmd::kPrintWidth, 4},
};

std::size_t at(std::span<const std::uint8_t> s, std::size_t i) { return s[i]; }

Length variable(std::span<const std::uint8_t> s)
{
    const auto need = [&](std::size_t n) { return s.size() >= n; };
    if (cmd::kRealTimeStatus.starts(s)) {  // DLE EOT n; n 7 and 8 carry one more byte
        if (!need(3)) return std::nullopt;
        return s[2] == 7 || s[2] == 8 ? 4 : 3;
    }
    if (cmd::kCut.starts(s)) {
        if (!need(3)) return std::nullopt;
        // Function A cuts at once; B, C and D carry a feed amount; other modes are not known here.
        const std::uint8_t m = s[2];
        if (m == 0 || m == 1 || m == 48 || m == 49) return 3;
        if (m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104) return 4;
        return std::nullopt;
    }
    if (cmd::kPrintBarcode.starts(s)) {
        if (!need(3)) return std::nullopt;
        if (s[2] >= 65) {
            if (!need(4)) return std::nullopt;
            return 4 + at(s, 3);
        }
        for (std::size_t i = 3; i < s.size(); ++i)  // function A: up to NUL
            if (s[i] == NUL) return i + 1;
        return std::nullopt;
    }
    if (cmd::kRasterImage.starts(s)) {  // GS v 0 m xL xH yL yH d
        if (!need(8)) return std::nullopt;
        return 8 + (at(s, 4) + 256 * at(s, 5)) * (at(s, 6) + 256 * at(s, 7));
    }
    if (cmd::kFunctions.starts(s)) {  // GS ( X pL pH ...
        if (!need(5)) return std::nullopt;
        return 5 + at(s, 3) + 256 * at(s, 4);
    }
    if (cmd::kGraphicsLong.starts(s)) {  // GS 8 L p1 p2 p3 p4 ...
        if (!need(7)) return std::nullopt;
        return 7 + at(s, 3) + (at(s, 4) << 8) + (at(s, 5) << 16) + (at(s, 6) << 24);
    }
    if (cmd::kBitImage.starts(s)) {  // ESC * m nL nH d: 1 or 3 bytes a column
        if (!need(5)) return std::nullopt;
        const std::uint8_t m = s[2];
        if (m != 0 && m != 1 && m != 32 && m != 33) return std::nullopt;  // a mode not known here
        return 5 + (at(s, 3) + 256 * at(s, 4)) * (m >= 32 ? 3 : 1);
    }
    if (cmd::kDefineNvImages.starts(s)) {  // FS q n [xL xH yL yH d(x*y*8)]...
        if (!need(3)) return std::nullopt;
        std::size_t end = 3;
        for (std::size_t image = 0; image < s[2]; ++image) {
            if (!need(end + 4)) return std::nullopt;
            end += 4 + (at(s, end) + 256 * at(s, end + 1)) * (at(s, end + 2) + 256 * at(s, end + 3)) * 8;
        }
        return end;
    }
    return std::nullopt;
}

}  // namespace

Length command_length(std::span<const std::uint8_t> s)
{
    if (s.empty()) return std::nullopt;
    const std::uint8_t b = s[0];
    if (b != ESC && b != FS && b != GS && b != DLE) return 1;  // text, LF, FF, CAN...
    if (s.size() < 2) return std::nullopt;
    for (const Fixed& f : kFixed)
        if (f.command.starts(s)) return f.length;
    return variable(s);
}

Length missing_after_cut(std::span<const std::uint8_t> s, std::size_t taken)
{
    std::size_t pos = 0;
    while (pos < taken && pos < s.size()) {
        const auto n = command_length(s.subspan(pos));
        if (!n) return std::nullopt;
        if (pos + *n > taken) return pos + *n - taken;
        pos += *n;
    }
    return 0;
}

}  // namespace escpos
