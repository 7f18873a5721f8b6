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

// The commands this tree sends or reads, named by what they do.
namespace cmd {
inline constexpr Command kPrintAndFeedLine = command("LF");
inline constexpr Command kPrintPageAndReturnToStandard = command("FF");
inline constexpr Command kCancelPageData = command("CAN");
inline constexpr Command kRealTimeStatus = command("DLE EOT");
inline constexpr Command kPrintPage = command("ESC FF");
inline constexpr Command kRightSpacing = command("ESC SP");
inline constexpr Command kAbsolutePosition = command("ESC $");
inline constexpr Command kUnderline = command("ESC -");
inline constexpr Command kLineSpacing = command("ESC 3");
inline constexpr Command kInitialize = command("ESC @");
inline constexpr Command kBold = command("ESC E");
inline constexpr Command kPageMode = command("ESC L");
inline constexpr Command kFont = command("ESC M");
inline constexpr Command kStandardMode = command("ESC S");
inline constexpr Command kPageDirection = command("ESC T");
inline constexpr Command kRotate90 = command("ESC V");
inline constexpr Command kPageArea = command("ESC W");
inline constexpr Command kUpsideDown = command("ESC {");
inline constexpr Command kBitImage = command("ESC *");
inline constexpr Command kKanjiUnderline = command("FS -");
inline constexpr Command kKanjiOn = command("FS &");
inline constexpr Command kKanjiOff = command("FS .");
inline constexpr Command kKanjiSpacing = command("FS S");
inline constexpr Command kPrintNvImage = command("FS p");
inline constexpr Command kDefineNvImages = command("FS q");
inline constexpr Command kCharacterSize = command("GS !");
inline constexpr Command kPagePositionY = command("GS $");
inline constexpr Command kReverse = command("GS B");
inline constexpr Command kHriPosition = command("GS H");
inline constexpr Command kLeftMargin = command("GS L");
inline constexpr Command kMotionUnits = command("GS P");
inline constexpr Command kCut = command("GS V");
inline constexpr Command kHriFont = command("GS f");
inline constexpr Command kBarcodeHeight = command("GS h");
inline constexpr Command kPrintBarcode = command("GS k");
inline constexpr Command kRasterImage = command("GS v");
inline constexpr Command kBarcodeModuleWidth = command("GS w");
inline constexpr Command kGraphics = command("GS ( L");
inline constexpr Command kGraphicsLong = command("GS 8 L");
}  // namespace cmd

// What a command does, for warnings and logs; empty when not one of cmd::.
std::string_view describe(Command c);

// GS ( L and GS 8 L: m = 48 and the function numbers this tree uses.
namespace graphics {
inline constexpr std::uint8_t kM = 48;
inline constexpr std::uint8_t kDefineNv = 67;        // NV graphics, raster: kept in flash
inline constexpr std::uint8_t kPrintNv = 69;         // not effective in page mode
inline constexpr std::uint8_t kDefineDownload = 83;  // download graphics, raster: volatile
inline constexpr std::uint8_t kPrintDownload = 85;   // stored in the page buffer in page mode
inline constexpr std::uint8_t kTonesMonochrome = 1;  // b
inline constexpr std::uint8_t kColour1 = 49;         // c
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
