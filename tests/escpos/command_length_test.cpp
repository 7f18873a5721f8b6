// The length rules both ends cut a stream by (escpos/command_length.h): each
// form a rule tells apart, and the bytes each needs before it can tell.
#include "escpos/command_length.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace escpos;
using Bytes = std::vector<std::uint8_t>;

Bytes with(Bytes head, std::size_t count, std::uint8_t fill = 0x55)
{
    head.insert(head.end(), count, fill);
    return head;
}

Bytes joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LengthCase {
    std::string name;
    friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
    Bytes bytes;
    std::optional<std::uint64_t> length;  // nullopt: not told
};

class Lengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(Lengths, AreReadFromTheFirstBytes)
{
    const auto& c = GetParam();
    const auto n = command_length(c.bytes);
    if (c.length) {
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(*n, *c.length);
    } else {
        EXPECT_EQ(n, std::nullopt);
    }
}

// A rule never tells a length from a head of the command other than the
// whole one's, and asks for no more bytes than the command has: the engine
// buffers what it asks for and asks again.
TEST_P(Lengths, EveryHeadAsksForNoMoreThanTheCommand)
{
    const auto& c = GetParam();
    if (!c.length || *c.length < 2) return;
    for (std::size_t k = 1; k < std::min<std::uint64_t>(*c.length, c.bytes.size()); ++k) {
        const Length head = measure(std::span(c.bytes).first(k));
        if (head.is == Length::Is::Known) {
            EXPECT_EQ(head.bytes, *c.length) << k;
        } else {
            ASSERT_EQ(head.is, Length::Is::Short) << k;
            EXPECT_GT(head.bytes, k);
            EXPECT_LE(head.bytes, *c.length) << k;
        }
    }
}

const Bytes kThirtyTwoTabs = with({ESC, 'D'}, 33, 8);

INSTANTIATE_TEST_SUITE_P(
    Table, Lengths,
    ::testing::Values(
        LengthCase{"Text", {'A', 'B'}, 1}, LengthCase{"PrefixAlone", {ESC}, std::nullopt},
        LengthCase{"UnknownCommand", {ESC, 0xFE, 1, 2}, std::nullopt},
        LengthCase{"PageArea", with({ESC, 'W'}, 8), 10}, LengthCase{"RealTimeStatus", {DLE, EOT, 1}, 3},
        LengthCase{"RealTimeStatusWithAByteMore", {DLE, EOT, 7, 1}, 4},
        LengthCase{"RealTimeDrawerPulse", {DLE, DC4, 1, 0, 1}, 5},
        LengthCase{"RealTimeClearBuffers", {DLE, DC4, 8, 1, 3, 20, 1, 6, 2, 8}, 10},
        LengthCase{"RealTimeUnknownFunction", {DLE, DC4, 99}, 3},
        LengthCase{"OtherDialectAlignment", {ESC, GS, 'a', 1}, 4},
        LengthCase{"OtherDialectQrCodeData", {ESC, GS, 'y', 'D', 1, 0, 3, 0, 'a', 'b', 'c'}, 11},
        LengthCase{"OtherDialectPdf417Size", {ESC, GS, 'x', 'S', '0', 1, 2, 3}, 8},
        LengthCase{"OtherDialectUnknown", {ESC, GS, 'q', 1}, std::nullopt},
        // Two characters 1 and 2 columns wide, 3 bytes a column.
        LengthCase{"UserCharacters", joined(with({ESC, '&', 3, 'A', 'B', 1}, 3), with({2}, 6)), 16},
        LengthCase{"UserCharactersOfAnotherHeight", with({ESC, '&', 2, 'A', 'B'}, 9), 5},
        LengthCase{"EscFunction", {ESC, '(', 'A', 2, 0, 1, 2}, 7},
        LengthCase{"BitImage24Dots", with({ESC, '*', 33, 2, 0}, 6), 11},
        LengthCase{"BitImageUnknownMode", with({ESC, '*', 2, 2, 0}, 2), 5},
        LengthCase{"ItalicWithItsParameter", {ESC, '4', 1}, 3}, LengthCase{"ItalicAlone", {ESC, '4', 'A'}, 2},
        LengthCase{"TabStops", {ESC, 'D', 8, 16, 0}, 5},
        // The 33rd position is ordinary data.
        LengthCase{"ThirtyTwoTabStops", kThirtyTwoTabs, 34},
        LengthCase{"OneCommandSymbol", {ESC, 'Z', 0, 0, 0, 2, 0, 'a', 'b'}, 9},
        LengthCase{"UserMemoryWrite", with({FS, 'g', '1', 0, 0, 0, 0, 0, 3, 0}, 3), 13},
        LengthCase{"UserMemoryRead", {FS, 'g', '2', 0, 0, 0, 0, 0, 0, 0}, 10},
        LengthCase{"UserMemoryUnknown", {FS, 'g', '3'}, std::nullopt},
        LengthCase{"TwoFlashImages", joined(with({FS, 'q', 2, 1, 0, 1, 0}, 8), with({1, 0, 2, 0}, 16)), 35},
        LengthCase{"FlashImagesBeforeTheSecondHeader", with({FS, 'q', 2, 1, 0, 1, 0}, 8), std::nullopt},
        LengthCase{"DownloadedBitImage", with({GS, '*', 1, 1}, 8), 12},
        LengthCase{"GraphicsFunction", {GS, '(', 'L', 2, 0, 48, 49}, 7},
        LengthCase{"LongGraphicsFunction", {GS, '8', 'L', 1, 0, 0, 0, 48}, 8},
        LengthCase{"LongGraphicsAtItsLargest", {GS, '8', 'L', 0xFF, 0xFF, 0xFF, 0xFF}, 7 + 0xFFFFFFFFull},
        LengthCase{"LongFunctionUnknown", {GS, '8', 'X', 1, 0, 0, 0}, std::nullopt},
        LengthCase{"CutAtOnce", {GS, 'V', 49}, 3}, LengthCase{"CutAfterAFeed", {GS, 'V', 66, 10}, 4},
        // Modes other than cutting at once carry their feed byte.
        LengthCase{"CutOtherMode", {GS, 'V', 2, 0}, 4},
        LengthCase{"BarcodeNulEnded", {GS, 'k', 4, '1', '2', 0}, 6},
        LengthCase{"BarcodeBeforeItsNul", {GS, 'k', 4, '1', '2'}, std::nullopt},
        LengthCase{"BarcodeCounted", {GS, 'k', 73, 3, '{', 'B', '1'}, 7},
        // A type no printer defines still has its form, by its range.
        LengthCase{"BarcodeTypeBetweenTheForms", {GS, 'k', 7, '1', 0}, 5},
        LengthCase{"BarcodeTypeBetweenTheFormsBeforeItsNul", {GS, 'k', 64, '1'}, std::nullopt},
        LengthCase{"BarcodeTypeAfterTheCounted", {GS, 'k', 80, 1, '1'}, 5},
        LengthCase{"BarcodeTypeAfterTheCountedBeforeItsData", {GS, 'k', 85, 18, '(', '0'}, 22},
        LengthCase{"BarcodeLastType", {GS, 'k', 255, 0}, 4},
        LengthCase{"RasterImage", with({GS, 'v', '0', 0, 2, 0, 3, 0}, 6), 14},
        LengthCase{"RasterImageHeaderOnly", {GS, 'v', '0', 0, 2, 0, 3, 0}, 14},
        LengthCase{"RasterUnknownFunction", {GS, 'v', '1', 0, 2, 0, 3, 0}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The engine skips the images past the size it keeps by what the rule read.
TEST(FlashImageLengths, TellTheImagesRead)
{
    const Bytes before_second = with({FS, 'q', 2, 1, 0, 1, 0}, 8);
    const Length first = measure(before_second);
    EXPECT_EQ(first.is, Length::Is::Short);
    EXPECT_EQ(first.bytes, 3u + 12 + 4);
    EXPECT_EQ(first.images, 1u);

    const Length both = measure(joined(before_second, {1, 0, 2, 0}));
    EXPECT_EQ(both.is, Length::Is::Known);
    EXPECT_EQ(both.bytes, 35u);
    EXPECT_EQ(both.images, 2u);
}

}  // namespace
