// Where text lands: positions, scales, styles, line feeds, wrapping and the
// rotations, checked on ink bounding boxes of the printed receipt.
#include "support.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string_view>
#include <thread>

using namespace vptest;

namespace {

struct Range {
    int lo, hi;  // inclusive
};

struct PlacementCase {
    const char* name;
    Bytes stream;
    Range x0, x1, height;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, InkLandsWhereTheCommandsSay)
{
    const auto& c = GetParam();
    const Printed r = run(c.stream);
    ASSERT_EQ(r.receipts.size(), 1u);
    const Box b = ink_box(r.receipts[0]);
    ASSERT_FALSE(b.empty);
    EXPECT_GE(b.x0, c.x0.lo);
    EXPECT_LE(b.x0, c.x0.hi);
    EXPECT_GE(b.x1, c.x1.lo);
    EXPECT_LE(b.x1, c.x1.hi);
    EXPECT_GE(b.height(), c.height.lo);
    EXPECT_LE(b.height(), c.height.hi);
}

const std::string kZhong = "\xD6\xD0";  // GBK for U+4E2D

Bytes blank_columns(int cols)  // ESC * 8-dot single density: each column 2 dots wide
{
    Bytes d = bytes(ESC, '*', 0, cols & 0xFF, cols >> 8);
    d.resize(d.size() + static_cast<std::size_t>(cols), 0);
    return d;
}

Bytes blank_raster(int width_bytes)
{
    Bytes d = bytes(GS, 'v', '0', 0, width_bytes, 0, 1, 0);
    d.resize(d.size() + static_cast<std::size_t>(width_bytes), 0);
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Text, Placement,
    ::testing::Values(
        PlacementCase{"FontA", bytes("H", LF), {0, 3}, {8, 12}, {14, 20}},
        PlacementCase{"FontB", bytes(ESC, 'M', 1, "H", LF), {0, 2}, {6, 9}, {9, 14}},
        PlacementCase{"EscBangFontB", bytes(ESC, '!', 1, "H", LF), {0, 2}, {6, 9}, {9, 14}},
        PlacementCase{"DoubleBoth", bytes(GS, '!', 0x11, "H", LF), {0, 6}, {16, 24}, {28, 40}},
        PlacementCase{"EscBangDoubleWidth", bytes(ESC, '!', 0x20, "H", LF), {0, 6}, {16, 24}, {14, 20}},
        PlacementCase{"Times8", bytes(GS, '!', 0x77, "H", LF), {0, 24}, {64, 96}, {112, 160}},
        PlacementCase{"Centered", bytes(ESC, 'a', 1, "H", LF), {282, 286}, {290, 294}, {14, 20}},
        PlacementCase{"Right", bytes(ESC, 'a', 2, "H", LF), {564, 568}, {572, 576}, {14, 20}},
        PlacementCase{"AbsolutePosition", bytes(ESC, '$', 100, 0, "H", LF), {100, 103}, {108, 112}, {14, 20}},
        PlacementCase{"MotionUnits",
                      bytes(GS, 'P', 180, 180, ESC, '$', 90, 0, "H", LF),
                      {101, 104},
                      {109, 113},
                      {14, 20}},
        PlacementCase{"LeftMargin", bytes(GS, 'L', 50, 0, "H", LF), {50, 53}, {58, 62}, {14, 20}},
        PlacementCase{"LeftMarginInUnits",
                      bytes(GS, 'P', 180, 180, GS, 'L', 90, 0, "H", LF),
                      {101, 104},
                      {109, 113},
                      {14, 20}},
        PlacementCase{"RightSpacing", bytes(ESC, ' ', 12, "HH", LF), {0, 3}, {32, 36}, {14, 20}},
        PlacementCase{
            "RightSpacingScales", bytes(GS, '!', 0x10, ESC, ' ', 6, "HH", LF), {0, 6}, {52, 60}, {14, 20}},
        PlacementCase{"DefaultTab", bytes(HT, "H", LF), {96, 99}, {104, 108}, {14, 20}},
        PlacementCase{
            "SetTabs", bytes(ESC, 'D', 4, 10, 0, HT, "H", HT, "H", LF), {48, 51}, {128, 132}, {14, 20}},
        PlacementCase{"RelativePosition", bytes("H", ESC, '\\', 20, 0, "H", LF), {0, 3}, {40, 44}, {14, 20}},
        // Blank images 600 dots wide, twice: the position stops at the line's end, and moves back from there.
        PlacementCase{"PositionStopsAtTheLineEnd",
                      bytes(blank_columns(300), blank_columns(300), ESC, '\\', 0x9C, 0xFF, "H", LF),
                      {477, 481},
                      {485, 489},
                      {14, 20}},
        PlacementCase{"PagePositionStopsAtTheAreaEnd",
                      bytes(ESC, 'L', GS, '$', 50, 0, blank_raster(72), blank_raster(72), ESC, '\\', 0x9C,
                            0xFF, "H", FF),
                      {477, 481},
                      {485, 489},
                      {14, 20}},
        PlacementCase{"RightInPrintArea",
                      bytes(GS, 'L', 100, 0, GS, 'W', 200, 0, ESC, 'a', 2, "H", LF),
                      {288, 292},
                      {296, 300},
                      {14, 20}},
        PlacementCase{"Gbk", bytes(FS, '&', kZhong, LF), {0, 4}, {20, 24}, {18, 24}},
        PlacementCase{
            "GbkSpacing", bytes(FS, '&', FS, 'S', 6, 6, kZhong, kZhong, LF), {6, 10}, {60, 66}, {18, 24}},
        PlacementCase{"GbkOutsideChineseMode", bytes(kZhong, LF), {0, 12}, {14, 24}, {1, 24}},
        PlacementCase{
            "ChineseModeCancelled", bytes(FS, '&', FS, '.', kZhong, LF), {0, 12}, {14, 24}, {1, 24}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FeedCase {
    const char* name;
    Bytes stream;
    int height;
};

class Feed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(Feed, ReceiptIsAsLongAsTheFeeds)
{
    const Printed r = run(GetParam().stream);
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(r.receipts[0].height, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(
    Text, Feed,
    ::testing::Values(FeedCase{"LineOfText", bytes("A", LF), 34}, FeedCase{"EmptyLine", bytes(LF), 34},
                      FeedCase{"ContentTallerThanSpacing", bytes(ESC, '3', 10, "A", LF), 24},
                      FeedCase{"SpacingTallerThanContent", bytes(ESC, '3', 60, "A", LF), 60},
                      FeedCase{"DoubleHeightNoSpacing", bytes(GS, '!', 1, ESC, '3', 0, "A", LF), 48},
                      FeedCase{"FontBNoSpacing", bytes(ESC, 'M', 1, ESC, '3', 0, "A", LF), 17},
                      FeedCase{"DefaultSpacingAgain", bytes(ESC, '3', 0, ESC, '2', "A", LF), 34},
                      FeedCase{"FeedDots", bytes(ESC, 'J', 100), 100},
                      FeedCase{"FeedWithLine", bytes("A", ESC, 'J', 0), 24},
                      FeedCase{"FeedLines", bytes(ESC, 'd', 3), 102},
                      FeedCase{"FeedInMotionUnits", bytes(GS, 'P', 0, 101, ESC, 'J', 50), 100},
                      FeedCase{"SpacingInMotionUnits", bytes(GS, 'P', 0, 180, ESC, '3', 180, LF), 203},
                      FeedCase{"CarriageReturnDoesNotFeed", bytes("A", 0x0D, 0x0D, LF), 34},
                      FeedCase{"FeedAndCut", bytes("A", LF, GS, 'V', 65, 100), 134},
                      FeedCase{"CutOnTextPrintsTheLine", bytes("A", GS, 'V', 0), 24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Text, WrapsACharacterThatDoesNotFitToTheNextLine)
{
    const Printed r = run(bytes(std::string(49, 'A'), LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    const Raster& p = r.receipts[0];
    EXPECT_EQ(p.height, 68);
    EXPECT_GT(ink_box(p, 0, 34).x1, 564);
    const Box second = ink_box(p, 34, 68);
    EXPECT_LE(second.x1, 12);

    const Printed narrow = run(bytes(GS, 'W', 120, 0, std::string(11, 'A'), LF));
    ASSERT_EQ(narrow.receipts.size(), 1u);
    EXPECT_EQ(narrow.receipts[0].height, 68);
    EXPECT_LE(ink_box(narrow.receipts[0], 0, 34).x1, 120);
}

TEST(Text, UpsideDownTurnsTheWholeLineHalfAround)
{
    const Raster normal = run(bytes(ESC, '3', 0, "Ag_", LF)).receipts.at(0);
    const Raster turned = run(bytes(ESC, '3', 0, ESC, '{', 1, "Ag_", LF)).receipts.at(0);
    ASSERT_EQ(normal.height, 24);
    ASSERT_EQ(turned.height, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 576; ++x)
            ASSERT_EQ(turned.ink(x, y), normal.ink(575 - x, 23 - y)) << x << "," << y;
}

TEST(Text, UpsideDownTakesEffectAtTheStartOfALine)
{
    const Raster p = run(bytes(ESC, '3', 0, "A", ESC, '{', 1, "A", LF, "A", LF)).receipts.at(0);
    EXPECT_LT(ink_box(p, 0, 24).x1, 30);    // first line stays upright
    EXPECT_GT(ink_box(p, 24, 48).x0, 540);  // the next one is turned
}

TEST(Text, UpsideDownStillAppliesAfterAPositionWithNoDataYet)
{
    const Raster p =
        run(bytes(ESC, '3', 0, ESC, '$', 20, 0, ESC, '{', 1, "A", LF, ESC, '{', 0, "A", LF)).receipts.at(0);
    EXPECT_GT(ink_box(p, 0, 24).x0, 520);  // turned: lands at the right, mirrored from x 20
    EXPECT_LT(ink_box(p, 24, 48).x1, 30);  // upright again
}

TEST(Text, NinetyDegreeRotationTurnsEachCharacterClockwise)
{
    const Raster normal = run(bytes(ESC, '3', 0, "F", LF)).receipts.at(0);
    const Raster rotated = run(bytes(ESC, '3', 0, ESC, 'V', 1, "F", LF)).receipts.at(0);
    ASSERT_EQ(rotated.height, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x) ASSERT_EQ(rotated.ink(x, y), normal.ink(y, 23 - x)) << x << "," << y;
}

TEST(Text, EmphasisWidensStrokesByOneDot)
{
    const Box normal = ink_box(run(bytes("H", LF)).receipts.at(0));
    const Box bold = ink_box(run(bytes(ESC, 'E', 1, "H", LF)).receipts.at(0));
    EXPECT_EQ(bold.x0, normal.x0);
    EXPECT_EQ(bold.x1, normal.x1 + 1);
}

TEST(Text, UnderlineReverseAndDoubleByteUnderline)
{
    const Raster one = run(bytes(ESC, '-', 1, " ", LF)).receipts.at(0);
    EXPECT_EQ(art(one, 0, 21, 13, 3), ".............\n.............\n############.\n");
    const Raster two = run(bytes(ESC, '-', 2, " ", LF)).receipts.at(0);
    EXPECT_EQ(art(two, 0, 21, 13, 3), ".............\n############.\n############.\n");
    const Raster cjk = run(bytes(FS, '&', FS, '-', 1, "\xA1\xA1", LF)).receipts.at(0);  // ideographic space
    EXPECT_EQ(ink_box(cjk).width(), 24);
    EXPECT_EQ(ink_box(cjk).height(), 1);

    const Raster plain = run(bytes("H", LF)).receipts.at(0);
    const Raster reversed = run(bytes(GS, 'B', 1, "H", LF)).receipts.at(0);
    const Box box = ink_box(reversed);
    EXPECT_EQ(box.x0, 0);
    EXPECT_EQ(box.width(), 12);
    EXPECT_EQ(box.height(), 24);
    EXPECT_EQ(ink_count(reversed), 12 * 24 - ink_count(plain));
}

TEST(Text, SplitAtEveryByteItPrintsTheSame)
{
    const Bytes s =
        bytes(ESC, '@', GS, 'P', 180, 180, ESC, '$', 30, 0, GS, '!', 0x11, "Ab", FS, '&', kZhong, FS, '.',
              ESC, 'J', 40, ESC, '*', 33, 3, 0, 0xFF, 0, 0xFF, 0x0F, 0xF0, 0x0F, 0xAA, 0x55, 0xAA, LF, GS,
              'v', '0', 0, 1, 0, 2, 0, 0xF0, 0x0F, GS, 'k', 73, 4, "{B12", GS, 'V', 66, 3);
    const Printed whole = run(s);
    const Printed bytewise = run(s, {}, 1);
    ASSERT_EQ(whole.receipts.size(), 1u);
    ASSERT_EQ(bytewise.receipts.size(), 1u);
    EXPECT_EQ(whole.receipts[0].height, bytewise.receipts[0].height);
    EXPECT_EQ(whole.receipts[0].dots, bytewise.receipts[0].dots);
    EXPECT_TRUE(whole.warnings.empty());
}

TEST(Text, ResetDiscardsTheBufferedLineAndRestoresDefaults)
{
    const Printed r = run(bytes(GS, '!', 0x11, ESC, 'a', 1, "XX", ESC, '@', "H", LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    const Box b = ink_box(r.receipts[0]);
    EXPECT_LE(b.x1, 12);
    EXPECT_LE(b.height(), 20);
}

// Character cells are shared by every printer of the process, and dot
// buffers pass from one printer to the next: neither may carry one printer's
// dots into another's receipt.
Bytes downloaded_a(std::uint8_t pattern)
{
    return bytes(ESC, '&', 3, 'A', 'A', 12, std::string(36, static_cast<char>(pattern)));
}

TEST(Cells, EachPrinterPrintsTheCharacterItDownloaded)
{
    // Printers made one after another may well sit at the same address.
    for (const std::uint8_t pattern : {0xFF, 0x55, 0x0F, 0x55, 0xFF}) {
        SCOPED_TRACE(pattern);
        const Raster r = run(bytes(downloaded_a(pattern), ESC, '%', 1, "A", LF)).receipts.at(0);
        EXPECT_EQ(ink_count(r), std::popcount(pattern) * 36);
    }
    const Raster redefined =
        run(bytes(downloaded_a(0xFF), ESC, '%', 1, "A", downloaded_a(0x01), "A", LF)).receipts.at(0);
    EXPECT_EQ(ink_count(redefined), (8 + 1) * 36);
}

struct DirtyCase {
    const char* name;
    Bytes dirty;  // inks a buffer all over
    Bytes check;  // prints one H on a buffer that may be the same
};

TEST(Cells, AReceiptHoldsNoDotsOfAnEarlierPrinter)
{
    const long h = ink_count(run(bytes("H", LF)).receipts.at(0));
    const Bytes black = bytes(GS, 'v', '0', 0, 72, 0, 200, 0, std::string(72 * 200, '\xFF'));
    const DirtyCase cases[] = {
        {"roll", bytes(black, ESC, 'J', 255), bytes(ESC, 'J', 255, "H", LF)},
        {"page", bytes(ESC, 'L', black, FF), bytes(ESC, 'L', "H", FF)},
        {"line", bytes(GS, '!', 0x77, GS, 'B', 1, "      ", LF), bytes("H", LF)},
    };
    for (const DirtyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(ink_count(run(c.dirty).receipts.at(0)), 20000);
        const Printed r = run(c.check);
        ASSERT_EQ(r.receipts.size(), 1u);
        EXPECT_EQ(ink_count(r.receipts[0]), h);
    }
}

// The receipts' dots as hashes: thousands of receipts stay small.
std::vector<std::size_t> receipt_hashes(const Bytes& stream)
{
    std::vector<std::size_t> out;
    vprinter::Printer p({});
    p.on_receipt = [&](const Raster& r) {
        const std::string_view dots(reinterpret_cast<const char*>(r.dots.data()), r.dots.size());
        out.push_back(std::hash<std::string_view>{}(dots) ^ static_cast<std::size_t>(r.height));
    };
    p.feed(stream);
    p.finish();
    return out;
}

TEST(Cells, PrintersOnThreadsPrintAsEachAlone)
{
    // More distinct cells than the process keeps, so that threads drop cells
    // while others print them.
    Bytes s;
    for (int spacing = 0; spacing < 256; ++spacing) {
        append(s, bytes(ESC, ' ', spacing, GS, 'B', spacing & 1));
        for (const int style : {0, 8, 128, 136}) append(s, bytes(ESC, '!', style, "ABCDEF"));
        append(s, bytes(GS, 'V', 0));
    }
    const std::vector<std::size_t> alone = receipt_hashes(s);
    ASSERT_EQ(alone.size(), 256u);
    std::vector<std::vector<std::size_t>> together(4);
    {
        std::vector<std::jthread> threads;
        for (auto& out : together) threads.emplace_back([&out, &s] { out = receipt_hashes(s); });
    }
    for (const auto& out : together) EXPECT_EQ(out, alone);
}

}  // namespace
