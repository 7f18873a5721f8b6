// BMP decoding and the three conversions to printer dots.
#include "bitmap.h"
#include "support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numeric>
#include <optional>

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

// BMP files as other programs write them: every info header size, every
// depth, palettes of three or four bytes an entry, bit fields, and the
// compressions this decoder does not take.
struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kInk{20, 60, 20};       // luminance 43
constexpr Rgb kPaper{230, 240, 200};  // luminance 232
constexpr Rgb kFiller{255, 0, 255};   // palette entries no pixel uses

struct Masks {
    std::uint32_t r, g, b, a;
};

struct Layout {
    std::string name;
    friend void PrintTo(const Layout& c, std::ostream* os) { *os << c.name; }
    std::uint32_t header;  // 12, 40, 108 or 124 bytes
    int bpp;
    std::uint32_t compression = 0;
    std::optional<Masks> masks = std::nullopt;  // bit fields: after a 40-byte header, else inside it
    RowOrder order = RowOrder::BottomUp;
    int colours = -1;      // palette entries written; -1: all 2^bpp
    int colours_used = 0;  // the header's count of them
    bool decodes = true;   // else refused as a bitmap error
    int stray_index = -1;  // if set, the top-left dot uses this palette index
};

void le(std::string& s, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// An 8-bit channel into the bits of `mask`.
std::uint32_t place(std::uint8_t v, std::uint32_t mask)
{
    if (mask == 0) return 0;
    const int low = std::countr_zero(mask), bits = std::popcount(mask);
    return (static_cast<std::uint32_t>(v) >> (8 - std::min(bits, 8))) << low & mask;
}

std::string write_bmp(const Picture& p, const Layout& l)
{
    const bool indexed = l.bpp <= 8;
    const int entries = indexed ? (l.colours < 0 ? 1 << l.bpp : l.colours) : 0;
    const int entry_bytes = l.header == 12 ? 3 : 4;
    // Ink and paper sit at different indices per depth, away from 0.
    const int ink = l.bpp == 1 ? 1 : l.bpp == 4 ? 11 : 77;
    const int paper = l.bpp == 1 ? 0 : l.bpp == 4 ? 3 : 250;
    const Masks m = l.masks.value_or(l.bpp == 16 ? Masks{0x7C00, 0x03E0, 0x001F, 0}
                                                 : Masks{0xFF0000, 0xFF00, 0xFF, 0xFF000000});
    const bool masks_after_header = l.masks && l.header == 40;
    const std::uint32_t stride = (static_cast<std::uint32_t>(p.width) * l.bpp + 31) / 32 * 4;
    const std::uint32_t offset = 14 + l.header + (masks_after_header ? 12 : 0) + entries * entry_bytes;

    std::string s = "BM";
    le(s, offset + stride * p.height, 4);
    le(s, 0, 4);
    le(s, offset, 4);
    le(s, l.header, 4);
    if (l.header == 12) {
        le(s, p.width, 2);
        le(s, p.height, 2);
        le(s, 1, 2);
        le(s, l.bpp, 2);
    } else {
        le(s, p.width, 4);
        le(s, static_cast<std::uint32_t>(l.order == RowOrder::TopDown ? -p.height : p.height), 4);
        le(s, 1, 2);
        le(s, l.bpp, 2);
        le(s, l.compression, 4);
        le(s, stride * p.height, 4);
        le(s, 2835, 4);
        le(s, 2835, 4);
        le(s, l.colours_used, 4);
        le(s, 0, 4);
        if (l.header >= 108) {
            for (auto v : {m.r, m.g, m.b, m.a}) le(s, v, 4);
            le(s, 0x73524742, 4);                     // 'sRGB'
            s.append(36 + 12, '\0');                  // end points, gamma
            if (l.header == 124) s.append(16, '\0');  // intent, profile, reserved
        }
    }
    if (masks_after_header)
        for (auto v : {m.r, m.g, m.b}) le(s, v, 4);
    for (int i = 0; i < entries; ++i) {
        const Rgb c = i == ink ? kInk : i == paper ? kPaper : kFiller;
        s.push_back(static_cast<char>(c.b));
        s.push_back(static_cast<char>(c.g));
        s.push_back(static_cast<char>(c.r));
        if (entry_bytes == 4) s.push_back('\0');
    }
    for (int i = 0; i < p.height; ++i) {
        const int y = l.order == RowOrder::TopDown ? i : p.height - 1 - i;
        std::string row(stride, '\0');
        for (int x = 0; x < p.width; ++x) {
            const bool dark = p.at(x, y);
            if (indexed) {
                const int index = x == 0 && y == 0 && l.stray_index >= 0 ? l.stray_index : dark ? ink : paper;
                const int per_byte = 8 / l.bpp;
                row[x / per_byte] =
                    static_cast<char>(row[x / per_byte] | index << (8 - l.bpp * (1 + x % per_byte)));
                continue;
            }
            const Rgb c = dark ? kInk : kPaper;
            if (l.bpp == 24) {
                row[3 * x] = static_cast<char>(c.b), row[3 * x + 1] = static_cast<char>(c.g);
                row[3 * x + 2] = static_cast<char>(c.r);
                continue;
            }
            const std::uint32_t v = place(c.r, m.r) | place(c.g, m.g) | place(c.b, m.b) | place(255, m.a);
            for (int k = 0; k < l.bpp / 8; ++k)
                row[x * (l.bpp / 8) + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
        }
        s += row;
    }
    return s;
}

std::vector<Layout> layouts()
{
    const Masks swapped{0x000000FF, 0x0000FF00, 0x00FF0000, 0};  // red low, blue high
    const Masks rgb565{0xF800, 0x07E0, 0x001F, 0};
    std::vector<Layout> v;
    for (std::uint32_t header : {12u, 40u, 108u, 124u})
        for (int bpp : {1, 4, 8, 24, 32}) {
            if (header == 12 && bpp == 32) continue;  // the core header has no 32-bit depth
            v.push_back({"Header" + std::to_string(header) + "Depth" + std::to_string(bpp), header, bpp});
        }
    const auto add = [&](Layout l) { v.push_back(std::move(l)); };
    add({"TopDown8", 40, 8, 0, {}, RowOrder::TopDown});
    add({"TopDownV5Depth4", 124, 4, 0, {}, RowOrder::TopDown});
    add({"Depth16", 40, 16});
    add({"BitFields16", 40, 16, 3, rgb565});
    add({"BitFields32AfterHeader", 40, 32, 3, swapped});
    add({"BitFields32InV4Header", 108, 32, 3, swapped});
    add({"BitFields32InV5Header", 124, 32, 3, swapped});
    add({"ShortPalette", 40, 8, 0, {}, RowOrder::BottomUp, 251, 251});
    add({"ShortCorePalette", 12, 8, 0, {}, RowOrder::BottomUp, 251});
    add({"IndexPastThePalette", 40, 8, 0, {}, RowOrder::BottomUp, 251, 251, false, 252});
    add({"IndexPastTheCorePalette", 12, 4, 0, {}, RowOrder::BottomUp, 12, 0, false, 13});
    add({"Rle8", 40, 8, 1, {}, RowOrder::BottomUp, -1, 0, false});
    add({"Rle4", 40, 4, 2, {}, RowOrder::BottomUp, -1, 0, false});
    add({"BitFieldsOnAPalette", 40, 8, 3, {}, RowOrder::BottomUp, -1, 0, false});
    add({"BitFieldsOn24", 40, 24, 3, {}, RowOrder::BottomUp, -1, 0, false});
    add({"Jpeg", 124, 24, 4, {}, RowOrder::BottomUp, -1, 0, false});
    add({"Png", 124, 24, 5, {}, RowOrder::BottomUp, -1, 0, false});
    add({"AlphaBitFields", 108, 32, 6, {}, RowOrder::BottomUp, -1, 0, false});
    add({"UnknownCompression", 40, 24, 77, {}, RowOrder::BottomUp, -1, 0, false});
    add({"NegativeCompression", 40, 24, 0xFFFFFFFF, {}, RowOrder::BottomUp, -1, 0, false});
    add({"NegativeCompressionV5", 124, 32, 0x80000000, {}, RowOrder::BottomUp, -1, 0, false});
    add({"NoPalette", 40, 1, 0, {}, RowOrder::BottomUp, 0, 0, false});
    add({"NoCorePalette", 12, 8, 0, {}, RowOrder::BottomUp, 0, 0, false});
    return v;
}

class Layouts : public ::testing::TestWithParam<Layout> {};

TEST_P(Layouts, DecodeToTheirOwnDotsOrAreRefused)
{
    const auto gray = decode(write_bmp(kFace, GetParam()));
    if (!GetParam().decodes) {
        EXPECT_EQ(gray.code, Code::Bitmap);
        return;
    }
    ASSERT_TRUE(gray.ok());
    EXPECT_EQ(art(to_mono(gray.value, Conversion::Threshold)), art(kFace));
}

INSTANTIATE_TEST_SUITE_P(Bmp, Layouts, ::testing::ValuesIn(layouts()),
                         [](const auto& info) { return info.param.name; });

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
