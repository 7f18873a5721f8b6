// Streams the interpreter fuzzer found slow (seconds each: a large symbol
// encoded again at every print, big images scaled into copies after the
// receipt was full), and the drawing paths made fast for them, which must
// print exactly what they printed before.
#include "core/caps.h"
#include "fuzz_heads.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace vptest;

namespace {

constexpr int kReceiptCap = vprinter::limits::kReceiptMaxDots;

template <class... A>
Bytes gs_k(int cn, int fn, const A&... parameters)
{
    const Bytes p = bytes(parameters...);
    const std::size_t n = p.size() + 2;
    return bytes(GS, '(', 'k', static_cast<int>(n & 0xFF), static_cast<int>(n >> 8), cn, fn, p);
}

std::string digits(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + (i * 7 + i / 10) % 10);
    return s;
}

// Rows [y0, y0 + h) of r.
Bytes rows(const Raster& r, int y0, int h)
{
    return {r.dots.begin() + static_cast<std::ptrdiff_t>(y0) * r.width,
            r.dots.begin() + static_cast<std::ptrdiff_t>(y0 + h) * r.width};
}

// Asymmetric dots, so that a flip, a shift or a wrong scale shows.
Bytes pattern(std::size_t n)
{
    Bytes d;
    for (std::size_t i = 0; i < n; ++i) d.push_back(static_cast<std::uint8_t>((i * 151 + 17) ^ (i >> 3)));
    return d;
}

bool source_dot(const Bytes& data, int row_bytes, int x, int y)
{
    return (data[static_cast<std::size_t>(y * row_bytes + x / 8)] >> (7 - x % 8)) & 1;
}

// The source scaled by sx x sy, nearest neighbour, as ASCII art of the
// receipt's top-left w x h.
std::string expected_art(const Bytes& data, int row_bytes, int rows_n, int sx, int sy, int w, int h)
{
    std::string s;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool in = x / sx < row_bytes * 8 && y / sy < rows_n;
            s += in && source_dot(data, row_bytes, x / sx, y / sy) ? '#' : '.';
        }
        s += '\n';
    }
    return s;
}

// ------------------------------------------------------- repeated symbols

struct RepeatedSymbol {
    const char* name;
    Bytes setup;  // settings and stored data
    Bytes print;  // one print of the symbol
};

class RepeatedSymbols : public ::testing::TestWithParam<RepeatedSymbol> {};

// Printed until the receipt is full: every copy the same, the receipt stops at its cap.
TEST_P(RepeatedSymbols, EveryCopyIsTheSameAndTheReceiptStopsAtItsCap)
{
    const auto& c = GetParam();
    const Raster one = run(bytes(c.setup, c.print)).receipts.at(0);
    ASSERT_GT(one.height, 0);
    Bytes stream = c.setup;
    const int copies = kReceiptCap / one.height + 40;
    for (int i = 0; i < copies; ++i) append(stream, c.print);
    const Printed r = run(stream);
    ASSERT_EQ(r.receipts.size(), 1u);
    const Raster& p = r.receipts[0];
    EXPECT_EQ(p.height, kReceiptCap);
    EXPECT_EQ(std::count(r.codes.begin(), r.codes.end(), WarningCode::ReceiptTooLong), 1);
    for (int k : {0, 1, kReceiptCap / one.height - 1})
        EXPECT_EQ(rows(p, k * one.height, one.height), one.dots) << "copy " << k;
    const int tail = kReceiptCap % one.height;
    EXPECT_EQ(rows(p, kReceiptCap - tail, tail), rows(one, 0, tail));
}

INSTANTIATE_TEST_SUITE_P(
    SlowStreams, RepeatedSymbols,
    ::testing::Values(RepeatedSymbol{"QrVersion40", bytes(gs_k(49, 67, 3), gs_k(49, 80, 48, digits(7089))),
                                     gs_k(49, 81, 48)},
                      RepeatedSymbol{"Pdf417ByRatio", bytes(gs_k(48, 67, 2), gs_k(48, 80, 48, digits(800))),
                                     gs_k(48, 81, 48)},
                      RepeatedSymbol{"DataMatrix", bytes(gs_k(54, 80, 48, digits(1000))), gs_k(54, 81, 48)}),
    [](const auto& info) { return info.param.name; });

// A remembered encoding is used only for the same data and settings.
TEST(SlowStreams, SymbolChangesWithItsSettingsAndDataAndComesBack)
{
    const Bytes low = gs_k(49, 69, 48), high = gs_k(49, 69, 51), print = gs_k(49, 81, 48);
    const Bytes a = gs_k(49, 80, 48, digits(300)), b = gs_k(49, 80, 48, digits(301));
    const auto symbol = [](const Bytes& stream) { return run(bytes(stream, GS, 'V', 0)).receipts.at(0); };
    const Raster fresh_low = symbol(bytes(low, a, print)), fresh_high = symbol(bytes(high, a, print));
    const Raster fresh_b = symbol(bytes(low, b, print));
    ASSERT_NE(fresh_low.dots, fresh_high.dots);
    ASSERT_NE(fresh_low.dots, fresh_b.dots);

    // One printer: low, high, low again, other data, the first data again.
    const Printed r = run(bytes(low, a, print, GS, 'V', 0, high, print, GS, 'V', 0, low, print, GS, 'V', 0, b,
                                print, GS, 'V', 0, a, print, GS, 'V', 0));
    ASSERT_EQ(r.receipts.size(), 5u);
    EXPECT_EQ(r.receipts[0].dots, fresh_low.dots);
    EXPECT_EQ(r.receipts[1].dots, fresh_high.dots);
    EXPECT_EQ(r.receipts[2].dots, fresh_low.dots);
    EXPECT_EQ(r.receipts[3].dots, fresh_b.dots);
    EXPECT_EQ(r.receipts[4].dots, fresh_low.dots);

    // The module size scales the remembered modules.
    const Raster wide = run(bytes(low, a, print, gs_k(49, 67, 6), print, LF)).receipts.at(0);
    const Box small = ink_box(wide, 0, fresh_low.height), big = ink_box(wide, fresh_low.height);
    EXPECT_EQ(big.width(), 2 * small.width());
    EXPECT_EQ(big.height(), 2 * small.height());
}

// ----------------------------------------------------------- scaled images

struct ScaledImage {
    const char* name;
    Bytes before;  // page mode or not
    Bytes after;   // what prints the page
    int mode;      // GS v 0 m: 1 double width, 2 double height, 3 both
};

class ScaledImages : public ::testing::TestWithParam<ScaledImage> {};

TEST_P(ScaledImages, DrawnScaledAsTheDotsSay)
{
    const auto& c = GetParam();
    constexpr int kRowBytes = 3, kRows = 7;
    const Bytes data = pattern(kRowBytes * kRows);
    const Raster p =
        run(bytes(c.before, GS, 'v', '0', c.mode, kRowBytes, 0, kRows, 0, data, c.after)).receipts.at(0);
    const int sx = c.mode & 1 ? 2 : 1, sy = c.mode & 2 ? 2 : 1;
    EXPECT_EQ(art(p, 0, 0, kRowBytes * 8 * 2 + 2, kRows * 2 + 1),
              expected_art(data, kRowBytes, kRows, sx, sy, kRowBytes * 8 * 2 + 2, kRows * 2 + 1));
}

const Bytes kPageMode = bytes(ESC, 'L');
const Bytes kPrintPage = bytes(FF);

INSTANTIATE_TEST_SUITE_P(SlowStreams, ScaledImages,
                         ::testing::Values(ScaledImage{"Normal", {}, {}, 0},
                                           ScaledImage{"DoubleWidth", {}, {}, 1},
                                           ScaledImage{"DoubleHeight", {}, {}, 2},
                                           ScaledImage{"Quadruple", {}, {}, 3},
                                           ScaledImage{"PageNormal", kPageMode, kPrintPage, 0},
                                           ScaledImage{"PageDoubleWidth", kPageMode, kPrintPage, 1},
                                           ScaledImage{"PageQuadruple", kPageMode, kPrintPage, 3}),
                         [](const auto& info) { return info.param.name; });

// A full-width graphic at double width: its left half fills the paper, in
// either mode, and in standard mode the copies stop at the receipt cap.
TEST(SlowStreams, DoubleWidthGraphicWiderThanThePaperKeepsItsLeftHalf)
{
    constexpr int w = 576, h = 40, k = w / 8 * h;
    const Bytes data = pattern(k);
    const Bytes define = bytes(GS, '(', 'L', (11 + k) & 0xFF, (11 + k) >> 8, 48, 83, 48, 'F', 'P', 1,
                               w & 0xFF, w >> 8, h, 0, 49, data);
    const Bytes print = bytes(GS, '(', 'L', 6, 0, 48, 85, 'F', 'P', 2, 2);
    const std::string expected = expected_art(data, w / 8, h, 2, 2, w, 2 * h);

    const Printed page = run(bytes(define, ESC, 'L', print, FF));
    ASSERT_EQ(page.receipts.size(), 1u);
    EXPECT_EQ(art(page.receipts[0], 0, 0, w, 2 * h), expected);

    Bytes stream = define;
    for (int i = 0; i < kReceiptCap / (2 * h) + 10; ++i) append(stream, print);
    const Printed standard = run(stream);
    ASSERT_EQ(standard.receipts.size(), 1u);
    const Raster& p = standard.receipts[0];
    EXPECT_EQ(p.height, kReceiptCap);
    EXPECT_EQ(art(p, 0, 0, w, 2 * h), expected);
    const int last_whole = (kReceiptCap / (2 * h) - 1) * 2 * h;
    EXPECT_EQ(art(p, 0, last_whole, w, 2 * h), expected);
    EXPECT_EQ(standard.codes.front(), WarningCode::ImageClipped);
}

// The fuzzer's seeds and the slow inputs it found (fuzz_slow/, kept out of
// the seeds: 4 KB each, they would slow every mutation down) print without a
// fault and within the receipt cap.
TEST(SlowStreams, FuzzInputsPrintWithinTheCaps)
{
    std::vector<std::filesystem::path> files;
    for (const char* dir : {"/fuzz_seeds", "/fuzz_slow"})
        for (const auto& entry : std::filesystem::directory_iterator(std::string(VPRINTER_FUZZ_DIR) + dir))
            files.push_back(entry.path());
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const Bytes stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const Printed r = run(stream);
        EXPECT_FALSE(r.receipts.empty()) << path;
        for (const Raster& p : r.receipts) {
            EXPECT_LE(p.height, kReceiptCap) << path;
            EXPECT_EQ(p.dots.size(), static_cast<std::size_t>(p.width) * p.height) << path;
        }
    }
    EXPECT_GE(files.size(), 10u);  // both folders were found
}

// The fuzz target prints on a shorter roll than the program's; its seeds
// still reach that roll's end, both where a cutter drops what does not fit
// and where a printer without one tears the full roll off.
TEST(FuzzSeeds, ReachTheFuzzedRollsCaps)
{
    std::vector<WarningCode> reached;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(VPRINTER_FUZZ_DIR) + "/fuzz_seeds")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (stream.empty()) continue;
        const auto& options = vptest::fuzz_heads()[stream[0] >> 5];
        const Printed r = run(stream, options);
        const int cap = escpos::head::mm_to_dots(options.receipt_max_mm, options.dpi);
        for (const Raster& p : r.receipts) EXPECT_LE(p.height, cap) << entry.path();
        reached.insert(reached.end(), r.codes.begin(), r.codes.end());
    }
    for (const WarningCode code : {WarningCode::ReceiptTooLong, WarningCode::PaperTornOff})
        EXPECT_NE(std::find(reached.begin(), reached.end(), code), reached.end()) << static_cast<int>(code);
}

}  // namespace
