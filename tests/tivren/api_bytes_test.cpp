// What each operation sends, as the README tables it.
#include "api_fixture.h"

#include "escpos/command.h"

#include <functional>
#include <memory>
#include <string>

using namespace tivren::testing;
using namespace escpos::literals;

namespace {

const Picture kSmall = Picture::art({
    "#........#",
    ".#.##.##..",
    "##########",
});
const Picture kDot = Picture::art({"#"});

// The text-style block for scale (1,1), font 0, no style flags.
const std::string kPlainStyle =
    hex("1D 21 00 1B 4D 00 1C 2E 1B 45 00 1B 2D 00 1C 2D 00 1D 42 00 1B 7B 00 1B 56 00");

// The style block with each field named, for the cases that change one.
std::string style(const char* gs_excl, int font_b, bool gbk, int bold, int ul, int rev, int upside, int rot)
{
    std::string s =
        hex("1D 21") + hex(gs_excl) + hex("1B 4D") + char(font_b) + (gbk ? hex("1C 26") : hex("1C 2E"));
    s += hex("1B 45") + char(bold) + hex("1B 2D") + char(ul) + hex("1C 2D") + char(ul);
    s += hex("1D 42") + char(rev) + hex("1B 7B") + char(upside) + hex("1B 56") + char(rot);
    return s;
}

const std::string kGbkReverse = hex("B7 B4 CF D4 D7 D6 CC E5 B4 F2 D3 A1");  // 反显字体打印

struct Case {
    std::string name;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
    std::function<std::int32_t()> call;
    std::string expected;
};

std::vector<Case> cases()
{
    return {
        {"StandardMode", [] { return POS_SetMode(0); }, hex("1B 53")},
        {"PageMode", [] { return POS_SetMode(1); }, hex("1B 4C")},
        {"MotionUnit", [] { return POS_SetMotionUnit(180, 200); }, hex("1D 50 B4 C8")},
        {"RightSpacing", [] { return POS_SetRightSpacing(4); }, hex("1B 20 04 1C 53 00 04")},
        {"LineSpacing", [] { return POS_SetLineSpacing(100); }, hex("1B 33 64")},
        {"FeedLine", [] { return POS_FeedLine(); }, hex("0A")},
        {"FullCut", [] { return POS_CutPaper(0, 0); }, hex("1D 56 00")},
        {"PartialCut", [] { return POS_CutPaper(1, 0); }, hex("1D 56 01")},
        {"FeedThenPartialCut", [] { return POS_CutPaper(1, 150); }, hex("1D 56 42 96")},
        {"FeedThenFullCut", [] { return POS_CutPaper(0, 1); }, hex("1D 56 41 01")},
        {"TextScaled", [] { return POS_S_TextOut("Lanshuo POS Printer", 50, 2, 3, 0, 0); },
         style("12", 0, false, 0, 0, 0, 0, 0) + hex("1B 24 32 00") + "Lanshuo POS Printer"},
        {"TextMaxScaleFarRight", [] { return POS_S_TextOut("x", 65535, 8, 8, 0, 0); },
         style("77", 0, false, 0, 0, 0, 0, 0) + hex("1B 24 FF FF") + "x"},
        {"TextFontB", [] { return POS_S_TextOut("Barcode - Code 128", 160, 1, 1, 1, 0); },
         style("00", 1, false, 0, 0, 0, 0, 0) + hex("1B 24 A0 00") + "Barcode - Code 128"},
        {"TextReverseGbk", [] { return POS_S_TextOut(kGbkReverse.c_str(), 20, 1, 1, 3, 1024); },
         style("00", 1, true, 0, 0, 1, 0, 0) + hex("1B 24 14 00") + kGbkReverse},
        {"TextUpsideDown", [] { return POS_S_TextOut("u", 20, 1, 1, 2, 512); },
         style("00", 0, true, 0, 0, 0, 1, 0) + hex("1B 24 14 00") + "u"},
        {"TextClockwise", [] { return POS_S_TextOut("r", 20, 1, 1, 3, 4096); },
         style("00", 1, true, 0, 0, 0, 0, 1) + hex("1B 24 14 00") + "r"},
        {"TextThinUnderline", [] { return POS_S_TextOut("t", 20, 1, 1, 3, 128); },
         style("00", 1, true, 0, 1, 0, 0, 0) + hex("1B 24 14 00") + "t"},
        {"TextThickUnderline", [] { return POS_S_TextOut("t", 20, 1, 1, 3, 256); },
         style("00", 1, true, 0, 2, 0, 0, 0) + hex("1B 24 14 00") + "t"},
        {"TextBoldEverything", [] { return POS_S_TextOut("b", 0, 1, 2, 0, 0x1708); },
         style("01", 0, false, 1, 2, 1, 1, 1) + hex("1B 24 00 00") + "b"},
        {"TextEmpty", [] { return POS_S_TextOut("", 0, 1, 1, 0, 0); }, kPlainStyle + hex("1B 24 00 00")},
        {"Barcode", [] { return POS_S_SetBarcode("{A*1234ABCDE*{C5678", 40, 73, 2, 50, 1, 3, 19); },
         hex("1D 4C 28 00 1D 77 02 1D 68 32 1D 66 01 1D 48 03 1D 6B 49 13") + "{A*1234ABCDE*{C5678" +
             hex("1D 4C 00 00")},
        {"BarcodeLengthShorterThanText",
         [] { return POS_S_SetBarcode("{C1234xyz", 300, 73, 6, 255, 0, 0, 6); },
         hex("1D 4C 2C 01 1D 77 06 1D 68 FF 1D 66 00 1D 48 00 1D 6B 49 06") + "{C1234" + hex("1D 4C 00 00")},
        {"FlashImage", [] { return POS_S_PrintBmpInFlash(1, 20, 0); },
         hex("1D 4C 14 00 1C 70 01 00 1D 4C 00 00")},
        {"FlashImageQuadruple", [] { return POS_S_PrintBmpInFlash(255, 0, 3); },
         hex("1D 4C 00 00 1C 70 FF 03 1D 4C 00 00")},
        {"PageArea", [] { return POS_PL_SetArea(10, 10, 620, 800, 1); },
         hex("1B 57 0A 00 0A 00 6C 02 20 03 1B 54 00")},
        {"PageAreaLastDirection", [] { return POS_PL_SetArea(0, 0, 1, 1, 4); },
         hex("1B 57 00 00 00 00 01 00 01 00 1B 54 03")},
        {"PageAreaNoDirection", [] { return POS_PL_SetArea(1, 2, 3, 4, 0); },
         hex("1B 57 01 00 02 00 03 00 04 00")},
        {"PageClear", [] { return POS_PL_Clear(); }, hex("18")},
        {"PagePrint", [] { return POS_PL_Print(); }, hex("1B 0C")},
        {"PageText", [] { return POS_PL_TextOut("LST-7100RX", 30, 140, 1, 1, 0, 0); },
         kPlainStyle + hex("1B 24 1E 00 1D 24 8C 00") + "LST-7100RX"},
        {"PageTextStyled", [] { return POS_PL_TextOut("T", 20, 80, 2, 2, 0, 256); },
         style("11", 0, false, 0, 2, 0, 0, 0) + hex("1B 24 14 00 1D 24 50 00") + "T"},
        {"PageBarcode",
         [] { return POS_PL_SetBarcode("{A*123ABC*{C34567890", 40, 360, 73, 3, 50, 1, 2, 20); },
         hex("1D 77 03 1D 68 32 1D 66 01 1D 48 02 1B 24 28 00 1D 24 68 01 1D 6B 49 14") +
             "{A*123ABC*{C34567890"},
        {"RamImageNormal", [] { return POS_PL_PrintBmpInRAM(0, 50, 450, 0); },
         hex("1B 24 32 00 1D 24 C2 01 1D 28 4C 06 00 30 55 30 30 01 01")},
        {"RamImageDoubleWidth", [] { return POS_PL_PrintBmpInRAM(1, 410, 370, 1); },
         hex("1B 24 9A 01 1D 24 72 01 1D 28 4C 06 00 30 55 30 31 02 01")},
        {"RamImageDoubleHeight", [] { return POS_PL_PrintBmpInRAM(42, 0, 0, 2); },
         hex("1B 24 00 00 1D 24 00 00 1D 28 4C 06 00 30 55 34 32 01 02")},
        {"RamImageQuadruple", [] { return POS_PL_PrintBmpInRAM(99, 0, 0, 3); },
         hex("1B 24 00 00 1D 24 00 00 1D 28 4C 06 00 30 55 39 39 02 02")},
        // Raster rows MSB first, two bytes a row: 80 40 / 5B 00 / FF C0.
        {"DownloadToRam", [] { return POS_PreDownloadBmpToRAM("small.bmp", 7); },
         hex("1D 28 4C 11 00 30 53 30 30 37 01 0A 00 03 00 31 80 40 5B 00 FF C0")},
        // Columns top dot first: col 0 is #.# -> A0, col 1 .## -> 60; 16 columns.
        {"DownloadToFlashOne",
         [] {
             const char* list[] = {"small.bmp", nullptr};
             return POS_PreDownloadBmpsToFlash(list, 1, 0);
         },
         hex("1C 71 01 02 00 01 00 A0 60 20 60 60 20 60 60 20 A0 00 00 00 00 00 00")},
        {"DownloadToFlashTwoInOneCommand",
         [] {
             const char* list[] = {"small.bmp", "dot.bmp", nullptr};
             return POS_PreDownloadBmpsToFlash(list, 2, 0);
         },
         hex("1C 71 02 02 00 01 00 A0 60 20 60 60 20 60 60 20 A0 00 00 00 00 00 00") +
             hex("01 00 01 00 80 00 00 00 00 00 00 00")},
    };
}

class Sends : public FilePort, public ::testing::WithParamInterface<Case> {};

TEST_P(Sends, ExactlyTheTabledBytes)
{
    bitmap("small.bmp", kSmall);
    bitmap("dot.bmp", kDot);
    EXPECT_EQ(GetParam().call(), POS_SUCCESS);
    EXPECT_EQ(to_hex(sent()), to_hex(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Operations, Sends, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Page-mode barcodes are narrowed to fit their area: 203 dots an inch, the
// area in the motion unit it was set in, x in the unit of the moment. Never
// below GS w 2; a symbol that does not fit even then is refused unsent.
struct Fit {
    std::string name;
    friend void PrintTo(const Fit& c, std::ostream* os) { *os << c.name; }
    std::function<void()> setup;  // motion unit and area, if any
    const char* data;
    std::int32_t x;
    std::uint8_t expected_width;  // 0: refused
};

constexpr char kSample[] = "{A*123ABC*{C34567890";  // 17 symbols: 222 modules

std::vector<Fit> fits()
{
    const auto unit = [](int h) { ASSERT_EQ(POS_SetMotionUnit(h, h), POS_SUCCESS); };
    const auto area = [](int width, int direction) {
        ASSERT_EQ(POS_PL_SetArea(10, 10, width, 800, direction), POS_SUCCESS);
    };
    return {
        {"NoAreaSetUnchanged", [] {}, kSample, 40, 3},
        {"FitsAtThree",
         [=] {
             unit(180);
             area(620, 1);
         },
         "{B12345", 40, 3},  // 90 modules
        {"SampleNarrowedToTwo",
         [=] {
             unit(180);
             area(620, 1);
         },
         kSample, 40, 2},
        {"NarrowAreaRefusedRatherThanOne",
         [=] {
             unit(180);
             area(420, 1);
         },
         kSample, 90, 0},
        {"NarrowAreaFitsAtTwoFurtherLeft",
         [=] {
             unit(180);
             area(420, 1);
         },
         kSample, 10, 2},
        {"LongerDataRefusedWhereTheSampleFits",
         [=] {
             unit(180);
             area(420, 1);
         },
         "{A*123ABC*{C34567890ABCDEF", 10, 0},
        {"NothingFitsRefused",
         [=] {
             unit(180);
             area(420, 1);
         },
         kSample, 400, 0},
        {"UnitIsADotBeforeAnyMotionUnit", [=] { area(700, 1); }, kSample, 40, 2},
        {"MotionUnitWidensTheRoom",
         [=] {
             unit(180);
             area(700, 1);
         },
         kSample, 40, 3},
        {"AreaKeepsTheUnitItWasSetIn",
         [=] {
             unit(180);
             area(620, 1);
             unit(90);
         },
         kSample, 20, 2},
        {"DirectionZeroKeepsLeftToRight",
         [=] {
             unit(180);
             area(620, 0);
         },
         kSample, 40, 2},
        {"RotatedPageUnchanged",
         [=] {
             unit(180);
             area(420, 2);
         },
         kSample, 90, 3},
        {"NoStartSelectorUnchanged",
         [=] {
             unit(180);
             area(420, 1);
         },
         "*123ABC*34567890ABCDEF", 90, 3},
    };
}

class PageBarcodeFit : public FilePort, public ::testing::WithParamInterface<Fit> {};

TEST_P(PageBarcodeFit, SendsTheWidestModuleThatFits)
{
    const auto& c = GetParam();
    c.setup();
    const std::size_t before = sent().size();
    const auto len = static_cast<std::int32_t>(std::string_view(c.data).size());
    if (c.expected_width == 0) {
        EXPECT_EQ(POS_PL_SetBarcode(c.data, c.x, 300, 73, 3, 50, 0, 2, len), POS_ERR_BAD_ARGUMENT);
        EXPECT_EQ(sent().size(), before);
        return;
    }
    ASSERT_EQ(POS_PL_SetBarcode(c.data, c.x, 300, 73, 3, 50, 0, 2, len), POS_SUCCESS);
    const std::string expected = hex("1D 77") + char(c.expected_width) +
                                 hex("1D 68 32 1D 66 00 1D 48 02 1B 24") + char(c.x & 0xFF) + char(c.x >> 8) +
                                 hex("1D 24 2C 01 1D 6B 49") + char(len) + c.data;
    EXPECT_EQ(to_hex(sent().substr(before)), to_hex(expected));
}

INSTANTIATE_TEST_SUITE_P(Table, PageBarcodeFit, ::testing::ValuesIn(fits()),
                         [](const auto& info) { return info.param.name; });

using PageArea = FilePort;

// A new port is a new printer: what was learnt of the last one is forgotten.
TEST_F(PageArea, ReopeningForgetsIt)
{
    ASSERT_EQ(POS_SetMotionUnit(180, 180), POS_SUCCESS);
    ASSERT_EQ(POS_PL_SetArea(10, 10, 420, 800, 1), POS_SUCCESS);
    ASSERT_EQ(POS_Open("LPT1", 0, 0, 0, 0, 0), POS_SUCCESS);
    const std::size_t before = sent().size();
    ASSERT_EQ(POS_PL_SetBarcode(kSample, 90, 300, 73, 3, 50, 0, 2, 20), POS_SUCCESS);
    EXPECT_EQ(to_hex(sent().substr(before, 3)), "1D 77 03");
}

// FS q and FS p are not effective in page mode. The operations that send them
// leave page mode first: FF when placed data has not been printed (so it is
// printed, not lost), ESC S when the buffer holds nothing unprinted.
struct ModeCase {
    std::string name;
    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
    std::function<void()> before;
    std::function<std::int32_t()> call;
    std::string expected;  // what `call` sends
};

std::string sent_as(escpos::Command c) { return {c.bytes().begin(), c.bytes().end()}; }

const std::string kDiscardPage = sent_as("ESC S"_cmd);
const std::string kPrintPage = sent_as("FF"_cmd);
const std::string kFlashSmall =
    sent_as("FS q"_cmd) + hex("01 02 00 01 00 A0 60 20 60 60 20 60 60 20 A0 00 00 00 00 00 00");
const std::string kPrintLogo = sent_as("GS L"_cmd) + hex("14 00") + sent_as("FS p"_cmd) + hex("01 00") +
                               sent_as("GS L"_cmd) + hex("00 00");

std::int32_t download_small()
{
    const char* list[] = {"small.bmp", nullptr};
    return POS_PreDownloadBmpsToFlash(list, 1, 0);
}

std::vector<ModeCase> mode_cases()
{
    const auto ok = [](std::int32_t r) { ASSERT_EQ(r, POS_SUCCESS); };
    const auto page_printed_and_cut = [=] {
        ok(POS_SetMode(1));
        ok(POS_PL_SetArea(10, 10, 620, 800, 1));
        ok(POS_PL_TextOut("page", 20, 80, 1, 1, 0, 0));
        ok(POS_PL_Print());
        ok(POS_PL_Clear());
        ok(POS_CutPaper(1, 150));
    };
    return {
        {"StandardModeSendsItAlone", [=] { ok(POS_SetMode(0)); }, download_small, kFlashSmall},
        {"AfterAPrintedPageDiscardsNothingUnprinted", page_printed_and_cut, download_small,
         kDiscardPage + kFlashSmall},
        {"UnprintedPageIsPrintedNotLost",
         [=] {
             ok(POS_SetMode(1));
             ok(POS_PL_TextOut("page", 20, 80, 1, 1, 0, 0));
         },
         download_small, kPrintPage + kFlashSmall},
        {"PrintedButNotClearedIsNotPrintedTwice",
         [=] {
             ok(POS_SetMode(1));
             ok(POS_PL_TextOut("page", 20, 80, 1, 1, 0, 0));
             ok(POS_PL_Print());
         },
         download_small, kDiscardPage + kFlashSmall},
        {"PlacedAfterThePrintIsPrinted",
         [=] {
             ok(POS_SetMode(1));
             ok(POS_PL_Print());
             ok(POS_PL_PrintBmpInRAM(0, 50, 450, 0));
         },
         download_small, kPrintPage + kFlashSmall},
        {"FlashLogoLeavesToo", page_printed_and_cut, [] { return POS_S_PrintBmpInFlash(1, 20, 0); },
         kDiscardPage + kPrintLogo},
        {"LeftOnce",
         [=] {
             ok(POS_SetMode(1));
             ok(download_small());
         },
         download_small, kFlashSmall},
        {"BackInStandardMode",
         [=] {
             page_printed_and_cut();
             ok(POS_SetMode(0));
         },
         [] { return POS_S_PrintBmpInFlash(1, 20, 0); }, kPrintLogo},
        {"RamImagesStayInPageMode", page_printed_and_cut,
         [] { return POS_PreDownloadBmpToRAM("dot.bmp", 0); },
         hex("1D 28 4C 0C 00 30 53 30 30 30 01 01 00 01 00 31 80")},
        {"ANewPortIsNotInPageMode",
         [=] {
             ok(POS_SetMode(1));
             ok(POS_Open("LPT1", 0, 0, 0, 0, 0));
         },
         download_small, kFlashSmall},
        {"FailedDownloadSendsNothing", [=] { ok(POS_SetMode(1)); },
         [] {
             const char* list[] = {"missing.bmp", nullptr};
             return POS_PreDownloadBmpsToFlash(list, 1, 0) == POS_ERR_FILE ? download_small() : -1;
         },
         kDiscardPage + kFlashSmall},
        {"BadFlashLogoSendsNothing", [=] { ok(POS_SetMode(1)); },
         [] { return POS_S_PrintBmpInFlash(0, 20, 0) == POS_ERR_BAD_ARGUMENT ? download_small() : -1; },
         kDiscardPage + kFlashSmall},
    };
}

class PageModeLeft : public FilePort, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(PageModeLeft, BeforeCommandsOnlyStandardModeTakes)
{
    bitmap("small.bmp", kSmall);
    bitmap("dot.bmp", kDot);
    GetParam().before();
    const std::size_t before = sent().size();
    EXPECT_EQ(GetParam().call(), POS_SUCCESS);
    EXPECT_EQ(to_hex(sent().substr(before)), to_hex(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Sequences, PageModeLeft, ::testing::ValuesIn(mode_cases()),
                         [](const auto& info) { return info.param.name; });

using FlashList = FilePort;

// The list is read for `count` names and no further: an array of exactly that
// many, on the heap so a sanitizer build sees any read past it.
TEST_F(FlashList, ReadsExactlyCountNames)
{
    bitmap("small.bmp", kSmall);
    bitmap("dot.bmp", kDot);
    const auto list = std::make_unique<const char*[]>(2);
    list[0] = "small.bmp";
    list[1] = "dot.bmp";
    ASSERT_EQ(POS_PreDownloadBmpsToFlash(list.get(), 2, 0), POS_SUCCESS);
    EXPECT_EQ(to_hex(sent().substr(0, 3)), "1C 71 02");
}

using LargeImage = FilePort;

TEST_F(LargeImage, RamImageOverSixtyFourKiBUsesTheLongForm)
{
    bitmap("wide.bmp", Picture::filled(576, 1000, true));
    ASSERT_EQ(POS_PreDownloadBmpToRAM("wide.bmp", 12), POS_SUCCESS);
    const std::string s = sent();
    const std::size_t params = 11 + 72 * 1000;
    ASSERT_EQ(s.size(), 7 + params);
    EXPECT_EQ(to_hex(s.substr(0, 19)), "1D 38 4C 4B 19 01 00 30 53 30 31 32 01 40 02 E8 03 31 FF");
    EXPECT_EQ(s.find_first_not_of('\xFF', 18), std::string::npos);
}

TEST_F(LargeImage, LargestImagesFitTheFlashFields)
{
    bitmap("max.bmp", Picture::filled(576, 2304, false));
    const char* list[] = {"max.bmp", nullptr};
    ASSERT_EQ(POS_PreDownloadBmpsToFlash(list, 1, 1), POS_SUCCESS);
    const std::string s = sent();
    EXPECT_EQ(to_hex(s.substr(0, 7)), "1C 71 01 48 00 20 01");  // x 72, y 288
    EXPECT_EQ(s.size(), 7u + 576 * 2304 / 8);
}

// The program names its bitmaps bare; they are found in the working directory.
TEST_F(LargeImage, BareNameFoundInWorkingDirectoryAndPathsUsedAsGiven)
{
    bitmap("Look.bmp", kDot);
    EXPECT_EQ(POS_PreDownloadBmpToRAM("Look.bmp", 0), POS_SUCCESS);
    EXPECT_EQ(POS_PreDownloadBmpToRAM((dir_ / "Look.bmp").c_str(), 1), POS_SUCCESS);
    EXPECT_EQ(POS_PreDownloadBmpToRAM("./Look.bmp", 2), POS_SUCCESS);
    EXPECT_EQ(sent().size(), 3u * (5 + 11 + 1));
}

TEST(FileAppend, ReopeningAppendsRatherThanTruncates)
{
    TempDir dir;
    ::setenv("TIVREN_PORT_COM7", ("file:" + (dir / "out").string()).c_str(), 1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(POS_Open("com7", 9600, 8, 0, 0, 0), POS_SUCCESS);  // names are case-blind
        EXPECT_EQ(POS_FeedLine(), POS_SUCCESS);
        EXPECT_EQ(POS_Close(), POS_SUCCESS);
    }
    ::unsetenv("TIVREN_PORT_COM7");
    EXPECT_EQ(read_file(dir / "out"), "\n\n");
}

}  // namespace
