#include "escpos/raster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace escpos::raster;
using Bytes = std::vector<std::uint8_t>;

Dots art(std::initializer_list<std::string> rows)
{
    Dots d;
    d.height = static_cast<int>(rows.size());
    d.width = static_cast<int>(rows.begin()->size());
    for (const auto& r : rows)
        for (char c : r) d.dots.push_back(c == '#');
    return d;
}

struct PackCase {
    const char* name;
    Dots image;
    Bytes rows;     // pack_rows
    Bytes columns;  // pack_columns over the image padded to whole bytes down
};

class Packing : public ::testing::TestWithParam<PackCase> {};

TEST_P(Packing, BothWays)
{
    const auto& c = GetParam();
    EXPECT_EQ(pack_rows(c.image), c.rows);
    const int padded = static_cast<int>(column_bytes(c.image.height)) * 8;
    EXPECT_EQ(pack_columns(c.image, c.image.width, padded), c.columns);

    const auto rows = unpack_rows(c.rows, c.image.width, c.image.height);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->dots, c.image.dots);
    const auto columns = unpack_columns(c.columns, c.image.width, c.image.height);
    ASSERT_TRUE(columns);
    EXPECT_EQ(columns->dots, c.image.dots);
}

INSTANTIATE_TEST_SUITE_P(
    Images, Packing,
    ::testing::Values(
        PackCase{"OneDot", art({"#"}), {0x80}, {0x80}},
        PackCase{"LeftmostIsMsb",
                 art({"#.......#",  //
                      ".#......."}),
                 {0x80, 0x80, 0x40, 0x00},
                 {0x80, 0x40, 0, 0, 0, 0, 0, 0, 0x80}},
        PackCase{"NineRowsTakeTwoBytesAColumn",
                 art({"#.", ".#", "..", "..", "..", "..", "..", "#.", "##"}),
                 {0x80, 0x40, 0, 0, 0, 0, 0, 0x80, 0xC0},
                 {0x81, 0x80, 0x40, 0x80}},
        PackCase{"FullByte", art({"########"}), {0xFF}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackColumns, PadsAndTakesAStripe)
{
    const Dots img = art({"#.",  //
                          ".#",  //
                          "##"});
    // FS q pads to whole bytes across too: four columns, the last two white.
    EXPECT_EQ(pack_columns(img, 4, 8), (Bytes{0xA0, 0x60, 0x00, 0x00}));
    // A 24-dot stripe is three bytes a column.
    EXPECT_EQ(pack_columns(img, 2, 24), (Bytes{0xA0, 0, 0, 0x60, 0, 0}));
    // The stripe from row 1 down.
    EXPECT_EQ(pack_columns(img, 2, 8, 1), (Bytes{0x40, 0xC0}));
    // A stripe below the image is white.
    EXPECT_EQ(pack_columns(img, 2, 8, 8), (Bytes{0x00, 0x00}));
}

struct RefusedCase {
    const char* name;
    Bytes packed;
    int width;
    int height;
};

class Unpacking : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Unpacking, RefusesWhatDoesNotFit)
{
    const auto& c = GetParam();
    EXPECT_FALSE(unpack_rows(c.packed, c.width, c.height));
    EXPECT_FALSE(unpack_columns(c.packed, c.width, c.height));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Unpacking,
                         ::testing::Values(RefusedCase{"ZeroWidth", {0xFF}, 0, 1},
                                           RefusedCase{"ZeroHeight", {0xFF}, 1, 0},
                                           RefusedCase{"Negative", {0xFF}, -8, 1},
                                           RefusedCase{"OneByteShort", Bytes(5), 9, 3},
                                           RefusedCase{"Empty", {}, 1, 1},
                                           RefusedCase{"HugeClaimFewBytes", Bytes(16), 65535, 65535}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Packing, RefusesAViewWithTooFewDots)
{
    const Bytes three(3, 1);
    EXPECT_TRUE(pack_rows(DotsView(2, 2, three)).empty());
    EXPECT_TRUE(pack_columns(DotsView(2, 2, three), 2, 8).empty());
    EXPECT_TRUE(pack_columns(DotsView(1, 3, three), 0, 8).empty());
    EXPECT_TRUE(pack_columns(DotsView(1, 3, three), 1, 8, -1).empty());
}

TEST(Unpacking, ReadsNothingPastTheLayout)
{
    // Bits past the width and bytes past the layout are ignored.
    const auto d = unpack_rows(Bytes{0xFF, 0xFF, 0xAA}, 3, 2);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dots, (Bytes{1, 1, 1, 1, 1, 1}));
}

}  // namespace
