// Control bytes and the identifiers of commands, with their printed names.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace escpos {

inline constexpr std::uint8_t NUL = 0x00, EOT = 0x04, ENQ = 0x05, HT = 0x09, LF = 0x0A, FF = 0x0C, CR = 0x0D;
inline constexpr std::uint8_t DLE = 0x10, DC4 = 0x14, CAN = 0x18, ESC = 0x1B, FS = 0x1C, GS = 0x1D, SP = 0x20;

// The bytes that say which command follows its parameters: one control byte
// (LF), a prefix and a letter (GS k) or three bytes for the function families
// (GS ( L). Ordered and hashable through key(), so a command table can key on it.
class Command {
public:
    constexpr Command() = default;
    constexpr explicit Command(std::uint8_t a) : bytes_{a, 0, 0}, size_(1) {}
    constexpr Command(std::uint8_t a, std::uint8_t b) : bytes_{a, b, 0}, size_(2) {}
    constexpr Command(std::uint8_t a, std::uint8_t b, std::uint8_t c) : bytes_{a, b, c}, size_(3) {}

    constexpr std::size_t size() const { return size_; }
    constexpr std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    constexpr std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }
    constexpr std::uint32_t key() const
    {
        return std::uint32_t{size_} << 24 | std::uint32_t{bytes_[0]} << 16 | std::uint32_t{bytes_[1]} << 8 |
               bytes_[2];
    }
    // Whether `stream` starts with this command's bytes.
    constexpr bool starts(std::span<const std::uint8_t> stream) const
    {
        if (stream.size() < size_) return false;
        for (std::size_t i = 0; i < size_; ++i)
            if (stream[i] != bytes_[i]) return false;
        return true;
    }

    // "GS k", "ESC FF", "GS ( L", "ESC SP": control bytes by their ASCII
    // mnemonics, printable characters as themselves, other bytes as 0xNN.
    std::string name() const;

    constexpr bool operator==(const Command& o) const { return key() == o.key(); }
    constexpr auto operator<=>(const Command& o) const { return key() <=> o.key(); }

private:
    std::array<std::uint8_t, 3> bytes_{};
    std::uint8_t size_ = 0;
};

namespace detail {

inline constexpr std::array<std::string_view, 33> kMnemonics = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "SP"};

consteval std::uint8_t byte_of(std::string_view token)
{
    for (std::size_t i = 0; i < kMnemonics.size(); ++i)
        if (token == kMnemonics[i]) return static_cast<std::uint8_t>(i);
    if (token == "DEL") return 0x7F;
    if (token.size() == 1 && token[0] > 0x20 && token[0] < 0x7F) return static_cast<std::uint8_t>(token[0]);
    if (token.size() == 4 && token[0] == '0' && token[1] == 'x') {
        const auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            throw "not a hex digit";
        };
        return static_cast<std::uint8_t>(digit(token[2]) * 16 + digit(token[3]));
    }
    throw "not a byte name";
}

}  // namespace detail

// The command a name stands for, checked when compiled: command("GS ( L").
consteval Command command(std::string_view name)
{
    std::array<std::uint8_t, 3> b{};
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < name.size()) {
        if (name[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = name.find(' ', i);
        if (end == std::string_view::npos) end = name.size();
        if (n == b.size()) throw "a command has at most three bytes";
        b[n++] = detail::byte_of(name.substr(i, end - i));
        i = end;
    }
    if (n == 1) return Command(b[0]);
    if (n == 2) return Command(b[0], b[1]);
    if (n == 3) return Command(b[0], b[1], b[2]);
    throw "empty command name";
}

namespace literals {
consteval Command operator""_cmd(const char* s, std::size_t n) { return command(std::string_view(s, n)); }
}  // namespace literals

// Every command this tree sends or reads, named by what it does: the one
// spelling of a command for the library's encoder and the engine's table.
// A control byte alone or a prefix and a code; the families within GS ( and
// GS 8 are named by their third byte below.
namespace cmd {
// clang-format off
inline constexpr Command kPrintAndFeedLine = command("LF");  // print the line and feed one line
inline constexpr Command kHorizontalTab = command("HT");  // move to the next tab stop
inline constexpr Command kCarriageReturn = command("CR");  // carriage return
inline constexpr Command kPrintPageAndReturnToStandard = command("FF");  // print the page and return to standard mode
inline constexpr Command kCancelPageData = command("CAN");  // cancel the page data
inline constexpr Command kRealTimeStatus = command("DLE EOT");  // transmit real-time status
inline constexpr Command kRealTimeRequest = command("DLE ENQ");  // real-time request to the printer
inline constexpr Command kRealTimeCommand = command("DLE DC4");  // real-time commands (drawer pulse, power-off, buffer clear)
inline constexpr Command kOtherDialect = command("ESC GS");  // the other dialect's ESC GS commands
inline constexpr Command kCondensed = command("ESC SI");  // condensed printing of other dialects
inline constexpr Command kPrintPage = command("ESC FF");  // print the page in page mode
inline constexpr Command kRightSpacing = command("ESC SP");  // right-side character spacing
inline constexpr Command kPrintMode = command("ESC !");  // print modes at once
inline constexpr Command kAbsolutePosition = command("ESC $");  // absolute print position
inline constexpr Command kUserCharacterSet = command("ESC %");  // select or cancel the user-defined character set
inline constexpr Command kDefineUserCharacters = command("ESC &");  // define user-defined characters
inline constexpr Command kEscFunctions = command("ESC (");  // ESC ( functions (beeper and the like)
inline constexpr Command kBitImage = command("ESC *");  // bit image
inline constexpr Command kUnderline = command("ESC -");  // underline
inline constexpr Command kDefaultLineSpacing = command("ESC 2");  // default line spacing
inline constexpr Command kLineSpacing = command("ESC 3");  // line spacing
inline constexpr Command kItalic = command("ESC 4");  // italic of other dialects
inline constexpr Command kItalicOff = command("ESC 5");  // italic off of other dialects
inline constexpr Command kSelectPeripheral = command("ESC =");  // select the peripheral device
inline constexpr Command kCancelUserCharacter = command("ESC ?");  // cancel a user-defined character
inline constexpr Command kHeating = command("ESC 7");  // heating settings of other dialects
inline constexpr Command kInitialize = command("ESC @");  // initialize printer
inline constexpr Command kBuzzer = command("ESC B");  // buzzer of other dialects
inline constexpr Command kTabStops = command("ESC D");  // horizontal tab positions
inline constexpr Command kBold = command("ESC E");  // emphasized
inline constexpr Command kDoubleStrike = command("ESC G");  // double-strike
inline constexpr Command kFeedDots = command("ESC J");  // print and feed n motion units
inline constexpr Command kFeedDotsBack = command("ESC K");  // print and reverse feed n motion units
inline constexpr Command kPageMode = command("ESC L");  // select page mode
inline constexpr Command kFont = command("ESC M");  // character font
inline constexpr Command kInternationalSet = command("ESC R");  // international character set
inline constexpr Command kStandardMode = command("ESC S");  // select standard mode
inline constexpr Command kPageDirection = command("ESC T");  // page print direction
inline constexpr Command kUnidirectional = command("ESC U");  // unidirectional printing
inline constexpr Command kRotate90 = command("ESC V");  // 90 degree rotation
inline constexpr Command kPageArea = command("ESC W");  // page print area
inline constexpr Command kPrintSymbol = command("ESC Z");  // a 2D symbol in one command, of other dialects
inline constexpr Command kRelativePosition = command("ESC \\");  // relative print position
inline constexpr Command kJustify = command("ESC a");  // justification
inline constexpr Command kPaperSensors = command("ESC c");  // paper sensors and panel buttons
inline constexpr Command kFeedLines = command("ESC d");  // print and feed n lines
inline constexpr Command kFeedLinesBack = command("ESC e");  // print and reverse feed n lines
inline constexpr Command kPartialCutOnePoint = command("ESC i");  // partial cut, one point left
inline constexpr Command kPartialCut = command("ESC m");  // partial cut, three points left
inline constexpr Command kDrawerPulse = command("ESC p");  // drawer kick-out pulse
inline constexpr Command kColour = command("ESC r");  // print colour
inline constexpr Command kCodePage = command("ESC t");  // character code table
inline constexpr Command kPeripheralStatus = command("ESC u");  // transmit peripheral device status
inline constexpr Command kPaperStatus = command("ESC v");  // transmit paper sensor status
inline constexpr Command kUpsideDown = command("ESC {");  // upside-down printing
inline constexpr Command kKanjiPrintMode = command("FS !");  // double-byte print modes
inline constexpr Command kKanjiOn = command("FS &");  // double-byte characters on
inline constexpr Command kFsFunctions = command("FS (");  // FS ( functions (character encoding and the like)
inline constexpr Command kKanjiUnderline = command("FS -");  // double-byte underline
inline constexpr Command kKanjiOff = command("FS .");  // double-byte characters off
inline constexpr Command kDefineKanjiCharacter = command("FS 2");  // define a user-defined double-byte character
inline constexpr Command kCancelKanjiCharacter = command("FS ?");  // cancel a user-defined double-byte character
inline constexpr Command kKanjiCodeSystem = command("FS C");  // double-byte code system
inline constexpr Command kKanjiSpacing = command("FS S");  // double-byte character spacing
inline constexpr Command kKanjiQuadruple = command("FS W");  // double-byte quadruple size
inline constexpr Command kUserMemory = command("FS g");  // user memory of other dialects
inline constexpr Command kPrintNvImage = command("FS p");  // print NV bit image
inline constexpr Command kDefineNvImages = command("FS q");  // define NV bit images
inline constexpr Command kCharacterSize = command("GS !");  // character size
inline constexpr Command kPagePositionY = command("GS $");  // absolute vertical position in page mode
inline constexpr Command kFunctions = command("GS (");  // GS ( functions: graphics (GS ( L), symbols (GS ( k) and settings
inline constexpr Command kDefineBitImage = command("GS *");  // define downloaded bit image
inline constexpr Command kPrintBitImage = command("GS /");  // print downloaded bit image
inline constexpr Command kLongFunctions = command("GS 8");  // GS 8 functions: graphics with long parameters (GS 8 L)
inline constexpr Command kMacro = command("GS :");  // start or end macro definition
inline constexpr Command kReverse = command("GS B");  // white/black reverse
inline constexpr Command kHeadControl = command("GS E");  // print density and speed
inline constexpr Command kHriPosition = command("GS H");  // HRI position
inline constexpr Command kPrinterId = command("GS I");  // transmit printer ID
inline constexpr Command kLeftMargin = command("GS L");  // left margin
inline constexpr Command kMotionUnits = command("GS P");  // motion units
inline constexpr Command kStartOfLine = command("GS T");  // print position to the start of the line
inline constexpr Command kCut = command("GS V");  // cut paper
inline constexpr Command kPrintWidth = command("GS W");  // print area width
inline constexpr Command kSymbology = command("GS Z");  // 2D symbology of ESC Z
inline constexpr Command kRelativePositionY = command("GS \\");  // relative vertical position in page mode
inline constexpr Command kExecuteMacro = command("GS ^");  // execute macro
inline constexpr Command kAutomaticStatusBack = command("GS a");  // automatic status back
inline constexpr Command kSmoothing = command("GS b");  // smoothing
inline constexpr Command kPrintCounter = command("GS c");  // print counter
inline constexpr Command kHriFont = command("GS f");  // HRI font
inline constexpr Command kMaintenanceCounter = command("GS g");  // maintenance counters
inline constexpr Command kBarcodeHeight = command("GS h");  // barcode height
inline constexpr Command kAutomaticInkStatusBack = command("GS j");  // automatic ink status back
inline constexpr Command kPrintBarcode = command("GS k");  // print barcode
inline constexpr Command kTransmitStatus = command("GS r");  // transmit status
inline constexpr Command kRasterImage = command("GS v");  // raster bit image
inline constexpr Command kBarcodeModuleWidth = command("GS w");  // barcode module width
inline constexpr Command kOnlineRecovery = command("GS z");  // online recovery wait time
// The function families within GS ( and GS 8, by their third byte.
inline constexpr Command kGraphics = command("GS ( L");      // graphics functions
inline constexpr Command kGraphicsLong = command("GS 8 L");  // graphics functions, long form
inline constexpr Command kSymbol = command("GS ( k");        // 2D symbol functions
// clang-format on
}  // namespace cmd

// GS ( L and GS 8 L: m = 48 and the function numbers (fn 0 to 4 may also be
// sent as 48 to 52).
namespace graphics {
inline constexpr std::uint8_t kM = 48;
inline constexpr std::uint8_t kNvCapacity = 48;         // transmit the NV graphics capacity
inline constexpr std::uint8_t kDotDensity = 49;         // set the reference dot density
inline constexpr std::uint8_t kPrintBuffer = 50;        // print the graphic in the print buffer
inline constexpr std::uint8_t kNvRemaining = 51;        // transmit the NV graphics space left
inline constexpr std::uint8_t kDownloadRemaining = 52;  // transmit the download graphics space left
inline constexpr std::uint8_t kNvKeys = 64;             // transmit the NV graphics key list
inline constexpr std::uint8_t kDeleteAllNv = 65;
inline constexpr std::uint8_t kDeleteNv = 66;
inline constexpr std::uint8_t kDefineNv = 67;        // NV graphics, raster: kept in flash
inline constexpr std::uint8_t kDefineNvColumn = 68;  // NV graphics, column format
inline constexpr std::uint8_t kPrintNv = 69;         // not effective in page mode
inline constexpr std::uint8_t kDownloadKeys = 80;    // transmit the download graphics key list
inline constexpr std::uint8_t kDeleteAllDownload = 81;
inline constexpr std::uint8_t kDeleteDownload = 82;
inline constexpr std::uint8_t kDefineDownload = 83;        // download graphics, raster: volatile
inline constexpr std::uint8_t kDefineDownloadColumn = 84;  // download graphics, column format
inline constexpr std::uint8_t kPrintDownload = 85;         // stored in the page buffer in page mode
inline constexpr std::uint8_t kStoreBuffer = 112;          // store a graphic in the print buffer, raster
inline constexpr std::uint8_t kStoreBufferColumn = 113;  // store a graphic in the print buffer, column format
inline constexpr std::uint8_t kTonesMonochrome = 1;      // b
inline constexpr std::uint8_t kColour1 = 49;             // c
// pL pH count the bytes after them; larger parameter blocks take GS 8 L.
inline constexpr std::size_t kMaxShortParams = 65535;
}  // namespace graphics

}  // namespace escpos

template <>
struct std::hash<escpos::Command> {
    std::size_t operator()(const escpos::Command& c) const noexcept
    {
        return std::hash<std::uint32_t>{}(c.key());
    }
};
