// Bad input: each call returns its code, sends nothing, and the next good call works.
#include "api_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <string>

using namespace tivren::testing;

namespace {

struct Bad {
    std::string name;
    friend void PrintTo(const Bad& c, std::ostream* os) { *os << c.name; }
    std::function<std::int32_t()> call;
    std::int32_t expected;
};

const std::string kLongText(513, 'x');
constexpr char kData[] = "{A*1234ABCDE*{C5678";  // 19 bytes

std::vector<Bad> bad_calls()
{
    constexpr auto A = POS_ERR_BAD_ARGUMENT;
    return {
        {"NullStatus", [] { return POS_RTQueryStatus(nullptr); }, A},
        {"NullText", [] { return POS_S_TextOut(nullptr, 0, 1, 1, 0, 0); }, A},
        {"NullPageText", [] { return POS_PL_TextOut(nullptr, 0, 0, 1, 1, 0, 0); }, A},
        {"NullBarcode", [] { return POS_S_SetBarcode(nullptr, 0, 73, 2, 50, 0, 0, 1); }, A},
        {"NullPageBarcode", [] { return POS_PL_SetBarcode(nullptr, 0, 0, 73, 2, 50, 0, 0, 1); }, A},
        {"NullList", [] { return POS_PreDownloadBmpsToFlash(nullptr, 1, 0); }, A},
        {"NullRamFile", [] { return POS_PreDownloadBmpToRAM(nullptr, 0); }, A},
        {"EmptyRamFile", [] { return POS_PreDownloadBmpToRAM("", 0); }, A},
        {"ListNullTooEarly",
         [] {
             const char* list[] = {"good.bmp", nullptr};
             return POS_PreDownloadBmpsToFlash(list, 2, 0);
         },
         A},
        {"ListCountZero",
         [] {
             const char* list[] = {nullptr};
             return POS_PreDownloadBmpsToFlash(list, 0, 0);
         },
         A},
        {"ListCountNegative",
         [] {
             const char* list[] = {nullptr};
             return POS_PreDownloadBmpsToFlash(list, -1, 0);
         },
         A},
        {"ListBadConversion",
         [] {
             const char* list[] = {"good.bmp", nullptr};
             return POS_PreDownloadBmpsToFlash(list, 1, 3);
         },
         A},
        {"WidthScaleZero", [] { return POS_S_TextOut("a", 0, 0, 1, 0, 0); }, A},
        {"WidthScaleNine", [] { return POS_S_TextOut("a", 0, 9, 1, 0, 0); }, A},
        {"HeightScaleZero", [] { return POS_PL_TextOut("a", 0, 0, 1, 0, 0, 0); }, A},
        {"HeightScaleNine", [] { return POS_PL_TextOut("a", 0, 0, 1, 9, 0, 0); }, A},
        {"NegativeTextX", [] { return POS_S_TextOut("a", -1, 1, 1, 0, 0); }, A},
        {"TextXPastField", [] { return POS_S_TextOut("a", 65536, 1, 1, 0, 0); }, A},
        {"NegativePageY", [] { return POS_PL_TextOut("a", 0, -5, 1, 1, 0, 0); }, A},
        {"UnknownFont", [] { return POS_S_TextOut("a", 0, 1, 1, 4, 0); }, A},
        {"UnknownStyleBit", [] { return POS_S_TextOut("a", 0, 1, 1, 0, 0x0002); }, A},
        {"NegativeStyle", [] { return POS_PL_TextOut("a", 0, 0, 1, 1, 0, -1); }, A},
        {"TextLongerThanALine", [] { return POS_S_TextOut(kLongText.c_str(), 0, 1, 1, 0, 0); }, A},
        {"PageTextLongerThanALine", [] { return POS_PL_TextOut(kLongText.c_str(), 0, 0, 1, 1, 0, 0); }, A},
        {"BarcodeUnknownType", [] { return POS_S_SetBarcode(kData, 40, 72, 2, 50, 1, 3, 19); }, A},
        {"BarcodeLengthPastTerminator", [] { return POS_S_SetBarcode(kData, 40, 73, 2, 50, 1, 3, 20); }, A},
        {"BarcodeLengthZero", [] { return POS_S_SetBarcode(kData, 40, 73, 2, 50, 1, 3, 0); }, A},
        {"BarcodeLengthNegative", [] { return POS_PL_SetBarcode(kData, 0, 0, 73, 2, 50, 1, 3, -19); }, A},
        {"BarcodeModuleTooThin", [] { return POS_S_SetBarcode(kData, 40, 73, 1, 50, 1, 3, 19); }, A},
        {"BarcodeModuleTooWide", [] { return POS_S_SetBarcode(kData, 40, 73, 7, 50, 1, 3, 19); }, A},
        {"BarcodeHeightZero", [] { return POS_S_SetBarcode(kData, 40, 73, 2, 0, 1, 3, 19); }, A},
        {"BarcodeHriFont", [] { return POS_S_SetBarcode(kData, 40, 73, 2, 50, 2, 3, 19); }, A},
        {"BarcodeHriPosition", [] { return POS_S_SetBarcode(kData, 40, 73, 2, 50, 1, 4, 19); }, A},
        {"BarcodeNegativeX", [] { return POS_S_SetBarcode(kData, -40, 73, 2, 50, 1, 3, 19); }, A},
        {"PageBarcodeNegativeY", [] { return POS_PL_SetBarcode(kData, 0, -1, 73, 2, 50, 1, 3, 19); }, A},
        {"PageBarcodeUnknownType", [] { return POS_PL_SetBarcode(kData, 0, 0, 0, 2, 50, 1, 3, 19); }, A},
        {"ModeTwo", [] { return POS_SetMode(2); }, A},
        {"MotionUnitTooLarge", [] { return POS_SetMotionUnit(256, 180); }, A},
        {"MotionUnitNegative", [] { return POS_SetMotionUnit(180, -1); }, A},
        {"RightSpacingNegative", [] { return POS_SetRightSpacing(-1); }, A},
        {"LineSpacingTooLarge", [] { return POS_SetLineSpacing(256); }, A},
        {"CutModeTwo", [] { return POS_CutPaper(2, 0); }, A},
        {"CutFeedTooLarge", [] { return POS_CutPaper(0, 256); }, A},
        {"FlashImageZero", [] { return POS_S_PrintBmpInFlash(0, 0, 0); }, A},
        {"FlashImageScaleFour", [] { return POS_S_PrintBmpInFlash(1, 0, 4); }, A},
        {"FlashImageNegativeX", [] { return POS_S_PrintBmpInFlash(1, -20, 0); }, A},
        {"AreaWidthZero", [] { return POS_PL_SetArea(0, 0, 0, 800, 1); }, A},
        {"AreaNegativeTop", [] { return POS_PL_SetArea(0, -10, 620, 800, 1); }, A},
        {"AreaDirectionFive", [] { return POS_PL_SetArea(0, 0, 620, 800, 5); }, A},
        {"RamImageHundred", [] { return POS_PL_PrintBmpInRAM(100, 0, 0, 0); }, A},
        {"RamImageScaleFour", [] { return POS_PL_PrintBmpInRAM(0, 0, 0, 4); }, A},
        {"RamImageNegativeX", [] { return POS_PL_PrintBmpInRAM(0, -1, 0, 0); }, A},
        {"DownloadRamNumberHundred", [] { return POS_PreDownloadBmpToRAM("good.bmp", 100); }, A},
        {"DownloadRamNumberNegative", [] { return POS_PreDownloadBmpToRAM("good.bmp", -1); }, A},
        {"BitmapMissing", [] { return POS_PreDownloadBmpToRAM("missing.bmp", 0); }, POS_ERR_FILE},
        {"BitmapIsAFolder", [] { return POS_PreDownloadBmpToRAM("folder.bmp", 0); }, POS_ERR_FILE},
        {"BitmapCorrupt", [] { return POS_PreDownloadBmpToRAM("corrupt.bmp", 0); }, POS_ERR_BITMAP},
        {"BitmapTooWide", [] { return POS_PreDownloadBmpToRAM("wide.bmp", 0); }, POS_ERR_BITMAP},
        {"BitmapUnknownCompression", [] { return POS_PreDownloadBmpToRAM("compressed.bmp", 0); },
         POS_ERR_BITMAP},
        {"FlashListOneMissing",
         [] {
             const char* list[] = {"good.bmp", "missing.bmp", nullptr};
             return POS_PreDownloadBmpsToFlash(list, 2, 2);
         },
         POS_ERR_FILE},
        {"FlashListOneCompressed",
         [] {
             const char* list[] = {"good.bmp", "compressed.bmp", nullptr};
             return POS_PreDownloadBmpsToFlash(list, 2, 0);
         },
         POS_ERR_BITMAP},
        {"FlashListOneTooTall",
         [] {
             const char* list[] = {"good.bmp", "tall.bmp", nullptr};
             return POS_PreDownloadBmpsToFlash(list, 2, 0);
         },
         POS_ERR_BITMAP},
        // Seven of the largest images: 1,161,216 bytes of dots, more than the
        // 1 MiB printers keep, which they would skip, keeping the old images.
        {"FlashListLargerThanPrintersKeep",
         [] {
             const char* list[] = {"huge.bmp", "huge.bmp", "huge.bmp", "huge.bmp",
                                   "huge.bmp", "huge.bmp", "huge.bmp"};
             return POS_PreDownloadBmpsToFlash(list, 7, 0);
         },
         POS_ERR_BITMAP},
    };
}

class Rejects : public FilePort, public ::testing::WithParamInterface<Bad> {};

TEST_P(Rejects, WithItsCodeSendingNothing)
{
    bitmap("good.bmp", Picture::art({"#"}));
    bitmap("wide.bmp", Picture::filled(577, 1, true));
    bitmap("tall.bmp", Picture::filled(8, 2305, true));
    bitmap("huge.bmp", Picture::filled(576, 2304, true));
    write_file(dir_ / "corrupt.bmp", "BM this is not a bitmap at all");
    std::string compressed = bmp(Picture::art({"#"}), 24, RowOrder::BottomUp);
    compressed.replace(30, 4, "\xFF\xFF\xFF\xFF");  // a compression no decoder knows
    write_file(dir_ / "compressed.bmp", compressed);
    std::filesystem::create_directory(dir_ / "folder.bmp");

    EXPECT_EQ(GetParam().call(), GetParam().expected);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(POS_FeedLine(), POS_SUCCESS);
    EXPECT_EQ(sent(), "\n");
}

INSTANTIATE_TEST_SUITE_P(BadInput, Rejects, ::testing::ValuesIn(bad_calls()),
                         [](const auto& info) { return info.param.name; });

// With no port open every operation says so (after its argument checks).
struct Closed {
    std::string name;
    friend void PrintTo(const Closed& c, std::ostream* os) { *os << c.name; }
    std::function<std::int32_t()> call;
};

std::vector<Closed> closed_calls()
{
    return {
        {"Close", [] { return POS_Close(); }},
        {"Status",
         [] {
             unsigned char s = 0;
             return POS_RTQueryStatus(&s);
         }},
        {"SetMode", [] { return POS_SetMode(0); }},
        {"MotionUnit", [] { return POS_SetMotionUnit(180, 180); }},
        {"RightSpacing", [] { return POS_SetRightSpacing(0); }},
        {"LineSpacing", [] { return POS_SetLineSpacing(24); }},
        {"FeedLine", [] { return POS_FeedLine(); }},
        {"Cut", [] { return POS_CutPaper(0, 0); }},
        {"Flash",
         [] {
             const char* l[] = {"Miss you.bmp", nullptr};
             return POS_PreDownloadBmpsToFlash(l, 1, 2);
         }},
        {"Ram", [] { return POS_PreDownloadBmpToRAM("Look.bmp", 0); }},
        {"Text", [] { return POS_S_TextOut("a", 0, 1, 1, 0, 0); }},
        {"Barcode", [] { return POS_S_SetBarcode(kData, 40, 73, 2, 50, 1, 3, 19); }},
        {"PrintFlash", [] { return POS_S_PrintBmpInFlash(1, 20, 0); }},
        {"Area", [] { return POS_PL_SetArea(10, 10, 620, 800, 1); }},
        {"Clear", [] { return POS_PL_Clear(); }},
        {"PageText", [] { return POS_PL_TextOut("a", 0, 0, 1, 1, 0, 0); }},
        {"PageBarcode", [] { return POS_PL_SetBarcode(kData, 0, 0, 73, 2, 50, 1, 3, 19); }},
        {"PrintRam", [] { return POS_PL_PrintBmpInRAM(0, 50, 450, 0); }},
        {"Print", [] { return POS_PL_Print(); }},
    };
}

class NoPort : public ::testing::TestWithParam<Closed> {};

TEST_P(NoPort, ReturnsNotOpen)
{
    POS_Close();
    EXPECT_EQ(GetParam().call(), POS_ERR_NOT_OPEN);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, NoPort, ::testing::ValuesIn(closed_calls()),
                         [](const auto& info) { return info.param.name; });

TEST(NoPort, BadArgumentsAreReportedBeforeTheMissingPort)
{
    POS_Close();
    EXPECT_EQ(POS_SetMode(7), POS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(POS_S_TextOut(nullptr, 0, 1, 1, 0, 0), POS_ERR_BAD_ARGUMENT);
}

struct BadPort {
    std::string name;
    friend void PrintTo(const BadPort& c, std::ostream* os) { *os << c.name; }
    const char* port;
    const char* override_value;  // for TIVREN_PORT_PRN, or null
};

class OpenFails : public ::testing::TestWithParam<BadPort> {};

TEST_P(OpenFails, WithMinusOneAndLeavesNoPortOpen)
{
    TempDir dir;
    ::setenv("TIVREN_PORT_LPT1", ("file:" + (dir / "out").string()).c_str(), 1);
    ASSERT_EQ(POS_Open("LPT1", 0, 0, 0, 0, 0), POS_SUCCESS);
    if (GetParam().override_value) ::setenv("TIVREN_PORT_PRN", GetParam().override_value, 1);
    EXPECT_EQ(POS_Open(GetParam().port, 9600, 8, 0, 0, 0), POS_OPEN_FAILED);
    ::unsetenv("TIVREN_PORT_PRN");
    ::unsetenv("TIVREN_PORT_LPT1");
    // The old port was closed first, as for any POS_Open.
    EXPECT_EQ(POS_FeedLine(), POS_ERR_NOT_OPEN);
    EXPECT_EQ(read_file(dir / "out"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, OpenFails,
    ::testing::Values(BadPort{"Null", nullptr, nullptr}, BadPort{"Empty", "", nullptr},
                      BadPort{"UnknownName", "PRN", nullptr}, BadPort{"ComZero", "COM0", nullptr},
                      BadPort{"NoSuchDevice", "/dev/tivren-no-such-device", nullptr},
                      BadPort{"BadOverride", "PRN", "ftp:somewhere"},
                      BadPort{"OverrideTcpWithoutPort", "PRN", "tcp:localhost"},
                      BadPort{"OverrideFileInMissingFolder", "PRN", "file:/nonexistent/x/y"},
                      BadPort{"PathUnderAFile", "/dev/null/x", nullptr}),
    [](const auto& info) { return info.param.name; });

using Boundaries = FilePort;

// Six of the largest images fit in what printers keep, and go out.
TEST_F(Boundaries, FlashListOfWhatPrintersKeepIsSent)
{
    bitmap("huge.bmp", Picture::filled(576, 2304, true));
    const char* list[] = {"huge.bmp", "huge.bmp", "huge.bmp", "huge.bmp", "huge.bmp", "huge.bmp"};
    ASSERT_EQ(POS_PreDownloadBmpsToFlash(list, 6, 0), POS_SUCCESS);
    EXPECT_EQ(sent().size(), 3u + 6u * (4u + 72u * 288u * 8u));
}

TEST_F(Boundaries, TextOfExactlyTheCapIsSent)
{
    const std::string text(512, 'y');
    EXPECT_EQ(POS_S_TextOut(text.c_str(), 0, 1, 1, 0, 0), POS_SUCCESS);
    EXPECT_EQ(sent().size(), 4 + 26 + 512u);
}

// The length argument stops the read even when no terminator follows.
TEST_F(Boundaries, BarcodeReadsNoFurtherThanItsLength)
{
    const char unterminated[3] = {'{', 'C', '1'};
    EXPECT_EQ(POS_S_SetBarcode(unterminated, 0, 73, 2, 50, 0, 0, 3), POS_SUCCESS);
    EXPECT_EQ(to_hex(sent().substr(20, 3)), "7B 43 31");
}

}  // namespace

namespace {

// A reader that leaves a FIFO would raise SIGPIPE and end the process by default.
TEST(Signals, ReaderLeavingAFifoIsAWriteErrorNotASignal)
{
    TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::setenv("TIVREN_PORT_LPT4", ("file:" + fifo.string()).c_str(), 1);
    ASSERT_EQ(POS_Open("LPT4", 0, 0, 0, 0, 0), POS_SUCCESS);
    ::unsetenv("TIVREN_PORT_LPT4");
    ::close(reader);
    EXPECT_EQ(POS_FeedLine(), POS_ERR_WRITE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    EXPECT_EQ(POS_Close(), POS_SUCCESS);
}

}  // namespace
