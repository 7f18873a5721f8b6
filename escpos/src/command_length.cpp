#include "escpos/command_length.h"

#include <algorithm>
#include <array>

namespace escpos {

std::size_t form::realtime_command_parameters(std::uint8_t fn)
{
    switch (fn) {
    case 1:  // drawer pulse: m t
    case 2:  // power-off: a n
        return 2;
    case 3:  // the buzzer: a n r t1 t2
        return 5;
    case 7:  // basic status
        return 1;
    case 8:  // clear the buffers
        return 7;
    default:
        return 0;
    }
}

namespace {

using Bytes = std::span<const std::uint8_t>;
using Is = Length::Is;

constexpr Length known(std::uint64_t n) { return {Is::Known, n}; }
constexpr Length short_of(std::uint64_t n) { return {Is::Short, n}; }
constexpr Length unknown() { return {}; }

std::uint64_t u16(Bytes s, std::size_t i) { return s[i] | std::uint64_t{s[i + 1]} << 8; }

// DLE EOT n (n 7 and 8 carry one more byte) and DLE DC4 fn with its parameters.
Length realtime(Bytes s)
{
    if (s.size() < 3) return short_of(3);
    if (s[1] == EOT) return known(s[2] == 7 || s[2] == 8 ? 4 : 3);
    return known(3 + form::realtime_command_parameters(s[2]));
}

// ESC 4 is italic on in some dialects and ESC 4 n (0 off, 1 on) in others.
Length italic(Bytes s)
{
    if (s.size() < 3) return short_of(3);
    return known(s[2] <= 1 ? 3 : 2);
}

// ESC (, FS ( and GS (: a function byte, then pL pH count the bytes after them.
Length counted_functions(Bytes s)
{
    if (s.size() < 5) return short_of(5);
    return known(5 + u16(s, 3));
}

// ESC GS of the other dialect whose printers take it: alignment (a n), code
// page (t n), and the QR Code (y) and PDF417 (x) settings (S), data (D) and print (P).
Length other_dialect(Bytes s)
{
    if (s.size() < 3) return short_of(3);
    const std::uint8_t sub = s[2];
    if (sub == 'a' || sub == 't') return known(4);
    if (sub != 'x' && sub != 'y') return unknown();
    if (s.size() < 4) return short_of(4);
    switch (s[3]) {
    case 'P':
        return known(4);
    case 'S':
        if (s.size() < 5) return short_of(5);
        return known(sub == 'x' && s[4] == '0' ? 8 : 6);  // x S 0 n p1 p2
    case 'D':                                             // y D 1 m nL nH d...; x D nL nH d...
        if (sub == 'y') return s.size() < 8 ? short_of(8) : known(8 + u16(s, 6));
        return s.size() < 6 ? short_of(6) : known(6 + u16(s, 4));
    default:
        return unknown();
    }
}

// ESC & y c1 c2 [x d1...d(y*x)]...
Length user_characters(Bytes s)
{
    if (s.size() < 5) return short_of(5);
    if (!form::user_characters(s[2], s[3], s[4])) return known(5);
    std::size_t off = 5;
    for (int c = s[3]; c <= s[4]; ++c) {
        if (s.size() < off + 1) return short_of(off + 1);
        off += 1 + std::size_t{s[2]} * s[off];
    }
    return known(off);
}

// ESC * m nL nH d: 1 or 3 bytes a column.
Length bit_image(Bytes s)
{
    if (s.size() < 5) return short_of(5);
    if (!form::bit_image_mode(s[2])) return known(5);
    return known(5 + u16(s, 3) * (s[2] >= 32 ? 3 : 1));
}

// Up to 32 positions ending with a NUL; further bytes are ordinary data.
Length tab_stops(Bytes s)
{
    for (std::size_t i = 2;; ++i) {
        if (s.size() < i + 1) return short_of(i + 1);
        if (s[i] == NUL) return known(i + 1);
        if (i - 2 == 32) return known(i);
    }
}

// ESC Z m n k dL dH d1...dn
Length one_command_symbol(Bytes s)
{
    if (s.size() < 7) return short_of(7);
    return known(7 + u16(s, 5));
}

// FS g 1 (write, with a length) and FS g 2 (read).
Length user_memory(Bytes s)
{
    if (s.size() < 3) return short_of(3);
    if (s[2] == '1') return s.size() < 10 ? short_of(10) : known(10 + u16(s, 8));
    if (s[2] == '2') return known(10);
    return unknown();
}

// FS q n [xL xH yL yH d(x*y*8)]...
Length nv_images(Bytes s)
{
    if (s.size() < 3) return short_of(3);
    std::uint64_t end = 3;
    for (std::uint32_t image = 0; image < s[2]; ++image) {
        if (s.size() < end + 4) return {Is::Short, end + 4, image};
        const auto at = static_cast<std::size_t>(end);
        end += 4 + u16(s, at) * u16(s, at + 2) * 8;
    }
    return {Is::Known, end, s[2]};
}

// GS * x y d(x*y*8)
Length define_bit_image(Bytes s)
{
    if (s.size() < 4) return short_of(4);
    return known(4 + std::uint64_t{s[2]} * s[3] * 8);
}

// GS 8 L p1 p2 p3 p4 ...
Length long_functions(Bytes s)
{
    if (s.size() < 3) return short_of(3);
    if (s[2] != 'L') return unknown();
    if (s.size() < 7) return short_of(7);
    return known(7 + (u16(s, 3) | u16(s, 5) << 16));
}

// GS V m [n]
Length cut(Bytes s)
{
    if (s.size() < 3) return short_of(3);
    return known(form::cuts_at_once(s[2]) ? 3 : 4);
}

// GS k m d... NUL, or GS k m n d1...dn
Length barcode(Bytes s)
{
    if (s.size() < 3) return short_of(3);
    const std::uint8_t m = s[2];
    if (form::barcode_counted(m)) return s.size() < 4 ? short_of(4) : known(4 + std::uint64_t{s[3]});
    const auto nul = std::find(s.begin() + 3, s.end(), NUL);
    if (nul == s.end()) return short_of(s.size() + 1);
    return known(static_cast<std::uint64_t>(nul - s.begin()) + 1);
}

// GS v 0 m xL xH yL yH d
Length raster_image(Bytes s)
{
    if (s.size() < 3) return short_of(3);
    if (s[2] != '0') return unknown();
    if (s.size() < 8) return short_of(8);
    return known(8 + u16(s, 4) * u16(s, 6));
}

// clang-format off
constexpr LengthRule kRules[] = {
    {cmd::kPrintAndFeedLine, 1}, {cmd::kHorizontalTab, 1}, {cmd::kCarriageReturn, 1},
    {cmd::kPrintPageAndReturnToStandard, 1}, {cmd::kCancelPageData, 1},

    {cmd::kRealTimeStatus, 0, realtime}, {cmd::kRealTimeRequest, 3}, {cmd::kRealTimeCommand, 0, realtime},

    {cmd::kOtherDialect, 0, other_dialect}, {cmd::kCondensed, 2}, {cmd::kPrintPage, 2},
    {cmd::kRightSpacing, 3}, {cmd::kPrintMode, 3}, {cmd::kAbsolutePosition, 4},
    {cmd::kUserCharacterSet, 3}, {cmd::kDefineUserCharacters, 0, user_characters},
    {cmd::kEscFunctions, 0, counted_functions}, {cmd::kBitImage, 0, bit_image}, {cmd::kUnderline, 3},
    {cmd::kDefaultLineSpacing, 2}, {cmd::kLineSpacing, 3}, {cmd::kItalic, 0, italic}, {cmd::kItalicOff, 2},
    {cmd::kSelectPeripheral, 3}, {cmd::kCancelUserCharacter, 3}, {cmd::kHeating, 5}, {cmd::kInitialize, 2},
    {cmd::kBuzzer, 4}, {cmd::kTabStops, 0, tab_stops}, {cmd::kBold, 3}, {cmd::kDoubleStrike, 3},
    {cmd::kFeedDots, 3}, {cmd::kFeedDotsBack, 3}, {cmd::kPageMode, 2}, {cmd::kFont, 3},
    {cmd::kInternationalSet, 3}, {cmd::kStandardMode, 2}, {cmd::kPageDirection, 3},
    {cmd::kUnidirectional, 3}, {cmd::kRotate90, 3}, {cmd::kPageArea, 10},
    {cmd::kPrintSymbol, 0, one_command_symbol}, {cmd::kRelativePosition, 4}, {cmd::kJustify, 3},
    {cmd::kPaperSensors, 4}, {cmd::kFeedLines, 3}, {cmd::kFeedLinesBack, 3}, {cmd::kPartialCutOnePoint, 2},
    {cmd::kPartialCut, 2}, {cmd::kDrawerPulse, 5}, {cmd::kColour, 3}, {cmd::kCodePage, 3},
    {cmd::kPeripheralStatus, 3}, {cmd::kPaperStatus, 2}, {cmd::kUpsideDown, 3},

    {cmd::kKanjiPrintMode, 3}, {cmd::kKanjiOn, 2}, {cmd::kFsFunctions, 0, counted_functions},
    {cmd::kKanjiUnderline, 3}, {cmd::kKanjiOff, 2}, {cmd::kDefineKanjiCharacter, 76},
    {cmd::kCancelKanjiCharacter, 4}, {cmd::kKanjiCodeSystem, 3}, {cmd::kKanjiSpacing, 4},
    {cmd::kKanjiQuadruple, 3}, {cmd::kUserMemory, 0, user_memory}, {cmd::kPrintNvImage, 4},
    {cmd::kDefineNvImages, 0, nv_images},

    {cmd::kCharacterSize, 3}, {cmd::kPagePositionY, 4}, {cmd::kFunctions, 0, counted_functions},
    {cmd::kDefineBitImage, 0, define_bit_image}, {cmd::kPrintBitImage, 3},
    {cmd::kLongFunctions, 0, long_functions}, {cmd::kMacro, 2}, {cmd::kReverse, 3}, {cmd::kHeadControl, 3},
    {cmd::kHriPosition, 3}, {cmd::kPrinterId, 3}, {cmd::kLeftMargin, 4}, {cmd::kMotionUnits, 4},
    {cmd::kStartOfLine, 3}, {cmd::kCut, 0, cut}, {cmd::kPrintWidth, 4}, {cmd::kSymbology, 3},
    {cmd::kRelativePositionY, 4}, {cmd::kExecuteMacro, 5}, {cmd::kAutomaticStatusBack, 3},
    {cmd::kSmoothing, 3}, {cmd::kPrintCounter, 2}, {cmd::kHriFont, 3},
    {cmd::kMaintenanceCounter, 6},  // GS g 0 or 2, m nL nH
    {cmd::kBarcodeHeight, 3}, {cmd::kAutomaticInkStatusBack, 3}, {cmd::kPrintBarcode, 0, barcode},
    {cmd::kTransmitStatus, 3}, {cmd::kRasterImage, 0, raster_image}, {cmd::kBarcodeModuleWidth, 3},
    {cmd::kOnlineRecovery, 5},
};
// clang-format on

constexpr std::array<std::uint8_t, 4> kPrefixes{ESC, GS, FS, DLE};

// Row 0: control bytes alone; rows 1..4: the commands after each prefix.
int row_of(std::uint8_t first)
{
    const auto* p = std::find(kPrefixes.begin(), kPrefixes.end(), first);
    return p == kPrefixes.end() ? 0 : static_cast<int>(p - kPrefixes.begin()) + 1;
}

using Index = std::array<std::array<const LengthRule*, 256>, kPrefixes.size() + 1>;

const Index& index()
{
    static const Index table = [] {
        Index t{};
        for (const LengthRule& r : kRules) {
            const Command& c = r.command;
            t[static_cast<std::size_t>(c.size() == 1 ? 0 : row_of(c[0]))][c.size() == 1 ? c[0] : c[1]] = &r;
        }
        return t;
    }();
    return table;
}

}  // namespace

std::span<const LengthRule> length_rules() { return kRules; }

const LengthRule* length_rule(Bytes s)
{
    if (s.empty()) return nullptr;
    const int row = row_of(s[0]);
    if (row > 0 && s.size() < 2) return nullptr;
    return index()[static_cast<std::size_t>(row)][row == 0 ? s[0] : s[1]];
}

Length measure(Bytes s)
{
    if (s.empty()) return short_of(1);
    if (row_of(s[0]) > 0 && s.size() < 2) return short_of(2);
    const LengthRule* rule = length_rule(s);
    if (!rule) return unknown();
    return rule->measure ? rule->measure(s) : known(rule->fixed);
}

std::optional<std::size_t> command_length(Bytes s)
{
    if (s.empty()) return std::nullopt;
    if (row_of(s[0]) == 0) return 1;  // text, LF, FF, CAN...
    const Length n = measure(s);
    if (n.is != Is::Known || static_cast<std::size_t>(n.bytes) != n.bytes) return std::nullopt;
    return static_cast<std::size_t>(n.bytes);
}

std::optional<std::size_t> missing_after_cut(Bytes s, std::size_t taken)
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
