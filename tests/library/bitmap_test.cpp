// BMP decoding and the three conversions to printer dots.
#include "bitmap.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace tivren;
using namespace tivren::testing;

namespace {

// 13 wide, so every depth has row padding and 1/4 bpp end mid-byte.
const Picture kFace = Picture::art({
    "#############",
    "#...........#",
    "#.##..#..##.#",
    "#..#.###.#..#",
    "#...........#",
    "#############",
});

std::string art(const MonoImage& m)
{
    std::string s;
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) s += m.dot(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

std::string art(const Picture& p)
{
    std::string s;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) s += p.at(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

Outcome<GrayImage> decode(const std::string& file)
{
    return decode_bmp({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
}

struct Depth {
    int bpp;
    RowOrder order;
};

class EveryDepth : public ::testing::TestWithParam<Depth> {};

TEST_P(EveryDepth, DecodesToTheSamePicture)
{
    const auto gray = decode(bmp(kFace, GetParam().bpp, GetParam().order));
    ASSERT_TRUE(gray.ok());
    EXPECT_EQ(art(to_mono(gray.value, Conversion::Threshold)), art(kFace));
}

INSTANTIATE_TEST_SUITE_P(Bmp, EveryDepth,
                         ::testing::Values(Depth{1, RowOrder::BottomUp}, Depth{1, RowOrder::TopDown},
                                           Depth{4, RowOrder::BottomUp}, Depth{4, RowOrder::TopDown},
                                           Depth{8, RowOrder::BottomUp}, Depth{8, RowOrder::TopDown},
                                           Depth{24, RowOrder::BottomUp}, Depth{24, RowOrder::TopDown},
                                           Depth{32, RowOrder::BottomUp}, Depth{32, RowOrder::TopDown}),
                         [](const auto& info) {
                             return std::to_string(info.param.bpp) + "bpp" +
                                    (info.param.order == RowOrder::TopDown ? "TopDown" : "BottomUp");
                         });

void put32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct Broken {
    std::string name;
    friend void PrintTo(const Broken& c, std::ostream* os) { *os << c.name; }
    std::string file;
};

std::vector<Broken> broken_files()
{
    const std::string good = bmp(kFace, 24, RowOrder::BottomUp);
    std::string forged_huge = good;
    put32(forged_huge, 18, 100000);
    put32(forged_huge, 22, 100000);
    std::string zero_width = good;
    put32(zero_width, 18, 0);
    std::string rle = bmp(kFace, 8, RowOrder::BottomUp);
    put32(rle, 30, 1);
    std::string bad_planes = good;
    bad_planes[26] = 2;
    return {
        {"Empty", ""},
        {"NotABitmap", "BM but nothing of a header follows"},
        {"PngSignature", "\x89PNG\r\n\x1a\n" + std::string(64, '\0')},
        {"HeaderOnly", good.substr(0, 54)},
        {"TruncatedPixels", good.substr(0, good.size() - 10)},
        {"TruncatedPalette", bmp(kFace, 8, RowOrder::BottomUp).substr(0, 300)},
        {"TooWide", bmp(Picture::filled(577, 1, true), 1, RowOrder::BottomUp)},
        {"TooTall", bmp(Picture::filled(1, 2305, true), 1, RowOrder::TopDown)},
        {"ForgedHugeHeader", forged_huge},
        {"ZeroWidth", zero_width},
        {"RunLengthEncoded", rle},
        {"BadPlanes", bad_planes},
    };
}

class Unusable : public ::testing::TestWithParam<Broken> {};

TEST_P(Unusable, IsRejectedAsABitmapError) { EXPECT_EQ(decode(GetParam().file).code, Code::Bitmap); }

INSTANTIATE_TEST_SUITE_P(Bmp, Unusable, ::testing::ValuesIn(broken_files()),
                         [](const auto& info) { return info.param.name; });

TEST(Limits, LargestAcceptedImageDecodes)
{
    const auto gray = decode(bmp(Picture::filled(576, 2304, true), 1, RowOrder::BottomUp));
    ASSERT_TRUE(gray.ok());
    EXPECT_EQ(gray.value.width, 576);
    EXPECT_EQ(gray.value.height, 2304);
}

TEST(Files, MissingFolderOversizedAndGood)
{
    TempDir dir;
    EXPECT_EQ(read_bitmap_file((dir / "missing.bmp").string()).code, Code::File);
    EXPECT_EQ(read_bitmap_file(dir.path().string()).code, Code::File);
    EXPECT_EQ(read_bitmap_file("/dev/null").code, Code::File);
    {
        write_file(dir / "huge.bmp", "BM");
        std::filesystem::resize_file(dir / "huge.bmp", kMaxBitmapFileBytes + 1);
        EXPECT_EQ(read_bitmap_file((dir / "huge.bmp").string()).code, Code::Bitmap);
    }
    write_file(dir / "face.bmp", bmp(kFace, 4, RowOrder::TopDown));
    const auto loaded = load_bitmap((dir / "face.bmp").string());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(art(to_mono(loaded.value, Conversion::Threshold)), art(kFace));
}

GrayImage uniform(int w, int h, std::uint8_t v)
{
    return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, v)};
}

double dark_share(const MonoImage& m)
{
    return std::accumulate(m.dots.begin(), m.dots.end(), 0.0) / static_cast<double>(m.dots.size());
}

struct Tone {
    std::string name;
    friend void PrintTo(const Tone& c, std::ostream* os) { *os << c.name; }
    Conversion conversion;
    std::uint8_t level;
    double expected_dark;  // share of dots that print
    double tolerance;
};

class Tones : public ::testing::TestWithParam<Tone> {};

TEST_P(Tones, PrintTheirShareOfDots)
{
    const auto m = to_mono(uniform(64, 64, GetParam().level), GetParam().conversion);
    EXPECT_NEAR(dark_share(m), GetParam().expected_dark, GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, Tones,
    ::testing::Values(Tone{"ThresholdWhite", Conversion::Threshold, 255, 0.0, 0},
                      Tone{"ThresholdBlack", Conversion::Threshold, 0, 1.0, 0},
                      Tone{"ThresholdDarkSide", Conversion::Threshold, 127, 1.0, 0},
                      Tone{"ThresholdLightSide", Conversion::Threshold, 128, 0.0, 0},
                      Tone{"OrderedWhite", Conversion::Ordered, 255, 0.0, 0},
                      Tone{"OrderedBlack", Conversion::Ordered, 0, 1.0, 0},
                      Tone{"OrderedHalf", Conversion::Ordered, 128, 0.5, 0},
                      Tone{"OrderedQuarterGrey", Conversion::Ordered, 64, 0.75, 0},
                      Tone{"DiffusionWhite", Conversion::Diffusion, 255, 0.0, 0},
                      Tone{"DiffusionBlack", Conversion::Diffusion, 0, 1.0, 0},
                      Tone{"DiffusionDarkGrey", Conversion::Diffusion, 64, 1 - 64 / 255.0, 0.02},
                      Tone{"DiffusionLightGrey", Conversion::Diffusion, 192, 1 - 192 / 255.0, 0.02}),
    [](const auto& info) { return info.param.name; });

// An ordered pattern repeats every 4 dots; each 4x4 cell of mid grey is half dark.
TEST(Ordered, SpreadsEvenlyOverEveryCell)
{
    const auto m = to_mono(uniform(8, 8, 128), Conversion::Ordered);
    for (int cy = 0; cy < 8; cy += 4)
        for (int cx = 0; cx < 8; cx += 4) {
            int dark = 0;
            for (int y = cy; y < cy + 4; ++y)
                for (int x = cx; x < cx + 4; ++x) dark += m.dot(x, y);
            EXPECT_EQ(dark, 8);
        }
    EXPECT_EQ(art(m), ".#.#.#.#\n#.#.#.#.\n.#.#.#.#\n#.#.#.#.\n.#.#.#.#\n#.#.#.#.\n.#.#.#.#\n#.#.#.#.\n");
}

}  // namespace
