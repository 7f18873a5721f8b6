// A stream prints the same however the reads cut it.
#include "support.h"

#include <gtest/gtest.h>

#include <random>

using namespace vptest;

namespace {

struct SplitCase {
    const char* name;
    Bytes stream;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

void expect_same(const Printed& a, const Printed& b, const std::string& how)
{
    ASSERT_EQ(a.receipts.size(), b.receipts.size()) << how;
    for (std::size_t i = 0; i < a.receipts.size(); ++i) {
        EXPECT_EQ(a.receipts[i].width, b.receipts[i].width) << how << ", receipt " << i;
        EXPECT_EQ(a.receipts[i].height, b.receipts[i].height) << how << ", receipt " << i;
        EXPECT_TRUE(a.receipts[i].dots == b.receipts[i].dots) << how << ", receipt " << i;
    }
    EXPECT_EQ(a.warnings, b.warnings) << how;
}

TEST_P(Split, WholeBytewiseAndRandomReadsPrintTheSame)
{
    const Bytes& s = GetParam().stream;
    const Printed whole = run(s);
    ASSERT_FALSE(whole.receipts.empty());
    EXPECT_GT(ink_count(whole.receipts.back()), 0);
    expect_same(whole, run(s, {}, 1), "byte by byte");
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        std::vector<std::size_t> sizes;
        for (std::size_t n = 0; n < s.size(); n += sizes.back()) sizes.push_back(1 + rng() % (seed * 8));
        expect_same(whole, run_pieces(s, sizes), "seed " + std::to_string(seed));
    }
}

Bytes filled(Bytes head, std::size_t n, std::uint8_t v)
{
    head.resize(head.size() + n, v);
    return head;
}

INSTANTIATE_TEST_SUITE_P(
    Reads, Split,
    ::testing::Values(
        SplitCase{"Text",
                  bytes(ESC, '@', GS, '!', 0x11, "Ab", ESC, 'E', 1, "cd", LF, ESC, 'a', 1, "mid", LF)},
        SplitCase{"Gbk", bytes(FS, '&', FS, 'S', 4, 4, "\xD6\xD0\xCE\xC4", "\xFF", "x", LF)},
        SplitCase{
            "UserMemory",
            bytes(FS, 'g', '1', 0, 0, 0, 0, 0, 5, 0, "ABCDE", FS, 'g', '2', 0, 0, 0, 0, 0, 0, 0, "X", LF)},
        // Parameters are letters, so that any read as text would print.
        SplitCase{"StatusTransmit", bytes(DLE, 4, 1, DLE, 4, 7, 'A', DLE, 4, 8, 'B', "X", LF)},
        SplitCase{"RealtimeRequest", bytes(DLE, 5, 'A', "X", LF)},
        SplitCase{"RealtimeDc4", bytes(DLE, 0x14, 1, 'A', 'B', DLE, 0x14, 2, 'C', 'D', DLE, 0x14, 7, 'E', DLE,
                                       0x14, 8, "FGHIJKL", DLE, 0x14, 9, "X", LF)},
        SplitCase{"Graphics", bytes(GS, '(', 'L', 15, 0, 48, 67, 48, 'A', 'B', 1, 16, 0, 2, 0, 49, 0xF0, 0x0F,
                                    0xAA, 0x55, GS, '(', 'L', 6, 0, 48, 69, 'A', 'B', 2, 1, GS, '8', 'L', 4,
                                    0, 0, 0, 48, 48, 'A', 'B')},
        SplitCase{"FlashImages", bytes(FS, 'q', 2, 1, 0, 1, 0, 0x80, 0x40, 0x20, 0x10, 8, 4, 2, 1, 2, 0, 1, 0,
                                       "ABCDEFGHIJKLMNOP", FS, 'p', 1, 0, FS, 'p', 2, 3)},
        SplitCase{"Barcodes",
                  bytes(GS, 'H', 2, GS, 'h', 30, GS, 'k', 73, 6, "{B1234", GS, 'k', 4, "AB12", 0, GS, 'k', 2,
                        "12345678901", 0, GS, 'k', 4, std::string(300, 'Q'), 0, "X", LF)},
        SplitCase{"BitImages", bytes(ESC, '3', 24, ESC, '*', 33, 2, 0, 0x80, 0, 1, 0xFF, 0xFF, 0xFF, ESC, '*',
                                     0, 3, 0, 0xF0, 0x0F, 0xAA, LF, GS, '*', 1, 1, "ABCDEFGH", GS, '/', 3)},
        SplitCase{"RasterImage",
                  bytes(GS, 'L', 8, 0, GS, 'v', '0', 1, 2, 0, 3, 0, 0x81, 0x3C, 0xFF, 0x00, 0x7E, 0x18)},
        SplitCase{"PageMode", bytes(ESC, 'L', ESC, 'W', 10, 0, 10, 0, 0, 1, 100, 0, ESC, 'T', 1, GS, '$', 40,
                                    0, "Page", GS, 'k', 73, 4, "{B12", ESC, FF, CAN, ESC, 'T', 0, "y", FF)},
        SplitCase{"SkippedByLength", bytes(ESC, '&', 3, 'A', 'B', 2, "AAAAAA", 1, "BBB", FS, '2', 0xFE, 0xA1,
                                           std::string(72, 'Z'), ESC, '(', 'A', 4, 0, "ABCD", GS, '(', 'k', 3,
                                           0, 49, 80, 48, "X", LF)},
        SplitCase{"OversizedSkippedByCount",
                  bytes(filled(bytes(GS, '8', 'L', 0, 0, 0x11, 0), 0x110000, 'A'),
                        filled(bytes(FS, 'q', 2, 0xFF, 3, 0x20, 1), 1023u * 288 * 8, 'A'), 1, 0, 1, 0,
                        "AAAAAAAA", "X", LF)},
        SplitCase{"CutAndFeeds",
                  bytes("A", GS, 'V', 66, 20, GS, 'P', 0, 101, ESC, 'J', 10, "B", ESC, 'd', 2, GS, 'V', 0)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
