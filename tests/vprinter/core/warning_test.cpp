// Each kind of bad input gives its own warning code, with the text users read.
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vptest;

namespace {

struct WarningCase {
    const char* name;
    Bytes stream;
    std::vector<WarningCode> codes;
    const char* first_text;
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

Bytes repeated(const Bytes& unit, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i) append(out, unit);
    return out;
}

Bytes wide_bit_image()
{
    Bytes d = bytes(ESC, '*', 1, 600 & 0xFF, 600 >> 8);
    d.resize(d.size() + 600, 0x81);
    return d;
}

class Warnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(Warnings, SayWhichAndWhy)
{
    const Printed r = run(GetParam().stream);
    EXPECT_EQ(r.codes, GetParam().codes);
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_EQ(r.warnings.front(), GetParam().first_text);
}

using enum WarningCode;

INSTANTIATE_TEST_SUITE_P(
    Engine, Warnings,
    ::testing::Values(
        WarningCase{"UnknownEsc", bytes(ESC, 0x01), {UnknownCommand}, "unknown command ESC 0x01 skipped"},
        WarningCase{"UnknownGsV",
                    bytes(GS, 'v', 'x'),
                    {UnknownCommand, InputEndedInLine},
                    "unknown command GS v skipped"},
        WarningCase{"BitImageMode",
                    bytes(ESC, '*', 99, 0, 0),
                    {InvalidParameters},
                    "ESC * with unknown mode 99 skipped"},
        WarningCase{"CutMode", bytes(GS, 'V', 7, 0), {InvalidParameters}, "GS V with unknown mode 7 skipped"},
        WarningCase{"OtherSymbology",
                    bytes(GS, 'k', 77, 3, "ABC"),
                    {NotSupported},
                    "barcode type 77 is not supported; skipped"},
        // Types no printer defines are skipped with their data (no line of text is left to print).
        WarningCase{"UndefinedCountedSymbology",
                    bytes(GS, 'k', 85, 18, "(01)09501101530003"),
                    {NotSupported},
                    "barcode type 85 is not supported; skipped"},
        WarningCase{"UndefinedSymbologyUpToItsNul",
                    bytes(GS, 'k', 7, "0950110153", 0),
                    {NotSupported},
                    "barcode type 7 is not supported; skipped"},
        WarningCase{"UserCharacterWiderThanTheFont",
                    bytes(ESC, '&', 3, 'A', 'A', 13, std::string(39, '\x55')),
                    {InvalidParameters},
                    "ESC & character 13 dots wide, more than the font's 12; skipped"},
        WarningCase{
            "SkippedCommandNamed", bytes(ESC, 'r', 1), {NotSupported}, "ESC r not supported; skipped"},
        WarningCase{"HugeRasterImage",
                    bytes(GS, 'v', '0', 0, 0xFF, 0xFF, 0xFF, 0xFF),
                    {CommandTooLong, InputEndedInCommand},
                    "GS v 0 image too large; skipped"},
        WarningCase{"BitImageWiderThanThePaper",
                    wide_bit_image(),
                    {ImageClipped, InputEndedInLine},
                    "ESC * image wider than the paper; clipped"},
        WarningCase{"GraphicOverTheCaps",
                    bytes(GS, '(', 'L', 12, 0, 48, 83, 48, 'A', 'B', 1, 700 & 0xFF, 700 >> 8, 1, 0, 49, 0),
                    {ImageTooLarge},
                    "GS ( L graphic larger than 640x2304; skipped"},
        WarningCase{"NoFlashImage", bytes(FS, 'p', 1, 0), {NoSuchImage}, "FS p: no flash image 1"},
        WarningCase{"BadCode128",
                    bytes(GS, 'k', 73, 3, "ABC"),
                    {InvalidBarcodeData},
                    "GS k 73: invalid barcode data; nothing printed"},
        WarningCase{"WrongCheckDigit",
                    bytes(GS, 'k', 67, 13, "5901234123458"),
                    {InvalidBarcodeData},
                    "GS k 67: check digit does not match the data; nothing printed"},
        WarningCase{"SymbolWithoutData",
                    bytes(GS, '(', 'k', 3, 0, 49, 81, 48),
                    {SymbolNoData},
                    "GS ( k cn 49 fn 81: 2D symbol printed with no data stored: nothing printed"},
        WarningCase{"ByteThePageLacks",
                    bytes(ESC, 't', 16, 0x81, LF),
                    {UnprintableCharacter},
                    "byte 0x81 of code page 16 has no printable character; printed as a box"},
        WarningCase{"QrModel1",
                    bytes(GS, '(', 'k', 4, 0, 49, 65, 49, 0, GS, '(', 'k', 4, 0, 49, 80, 48, 'A', GS, '(',
                          'k', 3, 0, 49, 81, 48),
                    {SymbolSubstituted},
                    "GS ( k cn 49 fn 81: QR Code model 1 printed as model 2"},
        WarningCase{"BarcodeWithoutNul",
                    bytes(GS, 'k', 4, std::string(300, 'Q'), 0),
                    {BarcodeTooLong},
                    "GS k data longer than 255 bytes; skipped up to its NUL"},
        WarningCase{"BarcodeWiderThanThePaper",
                    bytes(GS, 'w', 6, GS, 'k', 73, 30, "{B", std::string(28, 'W')),
                    {BarcodeTooWide},
                    "barcode wider than the print area; nothing printed"},
        WarningCase{"EmptyPageArea",
                    bytes(ESC, 'L', ESC, 'W', 0, 0, 0, 0, 0, 0, 10, 0),
                    {PageAreaIgnored},
                    "ESC W with an empty area ignored"},
        WarningCase{"PageAreaPastThePaper",
                    bytes(ESC, 'L', ESC, 'W', 0xF4, 1, 0, 0, 200, 0, 30, 0),
                    {PageAreaClipped},
                    "ESC W area clipped to the paper width"},
        WarningCase{"LongFeed",
                    bytes(ESC, '3', 255, ESC, 'd', 255),
                    {FeedTooLong},
                    "paper feed of 65025 dots cut to 4000"},
        WarningCase{"CommandCutOff",
                    bytes(GS, 'v', '0'),
                    {InputEndedInCommand},
                    "input ended inside a command; its bytes were dropped"},
        WarningCase{"LineNotFed",
                    bytes("ABC"),
                    {InputEndedInLine},
                    "input ended inside a line; the line was printed"},
        WarningCase{"PageNotPrinted",
                    bytes(ESC, 'L', "A"),
                    {InputEndedInPageMode},
                    "input ended in page mode; the unprinted page is kept"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Warnings, AReceiptGetsAHundredThenOneSuppressedLine)
{
    const Printed r = run(repeated(bytes(ESC, 0x01), 150));
    ASSERT_EQ(r.codes.size(), 100u);
    EXPECT_EQ(r.codes[98], WarningCode::UnknownCommand);
    EXPECT_EQ(r.codes[99], WarningCode::TooManyWarnings);
}

TEST(Warnings, ASenderLeavingInsideACommandIsReported)
{
    vprinter::Printer p({});
    std::vector<WarningCode> codes;
    p.on_warning = [&](const vprinter::Warning& w) { codes.push_back(w.code); };
    p.feed(bytes(GS, 'v', '0', 0));
    p.reset_input();
    p.reset_input();  // nothing left to drop
    EXPECT_EQ(codes, std::vector{WarningCode::SenderGone});
}

TEST(Warnings, AnUnwritableStateFolderIsReported)
{
    const auto file = std::filesystem::temp_directory_path() / "vprinter-warning-test-file";
    std::ofstream(file) << "not a folder";
    const Printed r = run(bytes(FS, 'q', 1, 1, 0, 1, 0, Bytes(8, 0xFF)), {576, file / "state", {}});
    EXPECT_EQ(r.codes, (std::vector{WarningCode::FlashWritten, WarningCode::FlashNotSaved}));
    std::filesystem::remove(file);
}

// Handlers written for the text alone still take warnings.
TEST(Warnings, TextOnlyHandlersStillWork)
{
    vprinter::Printer p({});
    std::string text;
    p.on_warning = [&](const std::string& w) { text = w; };
    p.feed(bytes(ESC, 0x01));
    EXPECT_EQ(text, "unknown command ESC 0x01 skipped");
}

}  // namespace
