// GS ( k symbols as printed, read back by a decoder we did not write.
#include "symbols/decode.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace vptest;
using ZXing::BarcodeFormat;

namespace {

// GS ( k pL pH cn fn parameters
template <class... A>
Bytes gs_k(int cn, int fn, const A&... parameters)
{
    const Bytes p = bytes(parameters...);
    const std::size_t n = p.size() + 2;
    return bytes(GS, '(', 'k', static_cast<int>(n & 0xFF), static_cast<int>(n >> 8), cn, fn, p);
}

Bytes store_and_print(int cn, const std::string& data)
{
    return bytes(gs_k(cn, 80, 48, data), gs_k(cn, 81, 48));
}

// ESC Z m n k dL dH data: the one-command symbol of other dialects.
Bytes esc_z(int m, int n, int k, const std::string& data)
{
    return bytes(ESC, 'Z', m, n, k, static_cast<int>(data.size() & 0xFF), static_cast<int>(data.size() >> 8),
                 data);
}

// Framed on the symbol, as a scanner is aimed: some detectors start from the picture's centre.
std::string read(const Raster& r, BarcodeFormat format)
{
    const Box b = ink_box(r);
    if (b.empty) return "<blank>";
    std::vector<std::uint8_t> ink;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) ink.push_back(r.ink(x, y) ? 1 : 0);
    return symtest::decode(ink, b.width(), b.height(), 40, format);
}

struct MatrixCase {
    const char* name;
    Bytes stream;
    BarcodeFormat format;
    std::string decoded;
};

class Matrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(Matrix, PrintedSymbolDecodesToTheData)
{
    const auto& c = GetParam();
    const Printed r = run(bytes(c.stream, LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(read(r.receipts[0], c.format), c.decoded);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
}

const std::string kUrl = "https://example.com/receipt?id=20261214-0042";
const Bytes kPage = bytes(ESC, 'L', ESC, 'W', 0, 0, 0, 0, 0x40, 2, 0x90, 1);

INSTANTIATE_TEST_SUITE_P(
    TwoDimensional, Matrix,
    ::testing::Values(
        MatrixCase{"QrDefaults", store_and_print(49, "HELLO QR"), BarcodeFormat::QRCode, "HELLO QR"},
        MatrixCase{"QrLevelLModule2", bytes(gs_k(49, 69, 48), gs_k(49, 67, 2), store_and_print(49, kUrl)),
                   BarcodeFormat::QRCode, kUrl},
        MatrixCase{"QrLevelMModule4", bytes(gs_k(49, 69, 49), gs_k(49, 67, 4), store_and_print(49, kUrl)),
                   BarcodeFormat::QRCode, kUrl},
        MatrixCase{"QrLevelQModule6",
                   bytes(gs_k(49, 69, 50), gs_k(49, 67, 6), store_and_print(49, "Total 12.50")),
                   BarcodeFormat::QRCode, "Total 12.50"},
        MatrixCase{"QrLevelHModule8",
                   bytes(gs_k(49, 69, 51), gs_k(49, 67, 8), store_and_print(49, "0123456789")),
                   BarcodeFormat::QRCode, "0123456789"},
        MatrixCase{"QrModel2Explicit", bytes(gs_k(49, 65, 50, 0), store_and_print(49, "model 2")),
                   BarcodeFormat::QRCode, "model 2"},
        MatrixCase{"QrCentred", bytes(ESC, 'a', 1, store_and_print(49, "centre")), BarcodeFormat::QRCode,
                   "centre"},
        MatrixCase{"QrUpsideDown", bytes(ESC, '{', 1, gs_k(49, 67, 4), store_and_print(49, "turned")),
                   BarcodeFormat::QRCode, "turned"},
        MatrixCase{"QrPageMode", bytes(kPage, gs_k(49, 67, 4), store_and_print(49, "page"), FF),
                   BarcodeFormat::QRCode, "page"},
        MatrixCase{"QrPageModeTurned",
                   bytes(kPage, ESC, 'T', 3, gs_k(49, 67, 4), store_and_print(49, "down"), FF),
                   BarcodeFormat::QRCode, "down"},
        MatrixCase{"MicroQr", bytes(gs_k(49, 65, 51, 0), gs_k(49, 67, 5), store_and_print(49, "12345")),
                   BarcodeFormat::MicroQRCode, "12345"},
        MatrixCase{"Pdf417Defaults", store_and_print(48, "PDF417 receipt 0042"), BarcodeFormat::PDF417,
                   "PDF417 receipt 0042"},
        MatrixCase{"Pdf417FourColumns", bytes(gs_k(48, 65, 4), gs_k(48, 67, 2), store_and_print(48, kUrl)),
                   BarcodeFormat::PDF417, kUrl},
        MatrixCase{"Pdf417TwoColumnsTwentyRows",
                   bytes(gs_k(48, 65, 2), gs_k(48, 66, 20), gs_k(48, 68, 4),
                         store_and_print(48, "rows and columns")),
                   BarcodeFormat::PDF417, "rows and columns"},
        MatrixCase{"Pdf417ErrorLevel5", bytes(gs_k(48, 69, 48, 53), store_and_print(48, "level five")),
                   BarcodeFormat::PDF417, "level five"},
        MatrixCase{"DataMatrix", bytes(gs_k(54, 67, 4), store_and_print(54, "DM 2026")),
                   BarcodeFormat::DataMatrix, "DM 2026"},
        MatrixCase{"Aztec", bytes(gs_k(53, 67, 4), store_and_print(53, kUrl)), BarcodeFormat::Aztec, kUrl},
        MatrixCase{"OneCommandQrByDefault", esc_z(0, 'M', 4, kUrl), BarcodeFormat::QRCode, kUrl},
        MatrixCase{"OneCommandQr", bytes(GS, 'Z', 2, esc_z(3, 'H', 6, "Total 12.50")), BarcodeFormat::QRCode,
                   "Total 12.50"},
        MatrixCase{"OneCommandPdf417", bytes(GS, 'Z', 0, GS, 'w', 2, esc_z(4, 2, 3, kUrl)),
                   BarcodeFormat::PDF417, kUrl},
        MatrixCase{"OneCommandDataMatrix", bytes(GS, 'Z', 1, esc_z(0, 0, 4, "DM 2026")),
                   BarcodeFormat::DataMatrix, "DM 2026"}),
    [](const auto& info) { return std::string(info.param.name); });

// In upside-down mode a symbol is the same symbol turned 180° within the print area.
TEST(TwoDimensional, UpsideDownTurnsTheSymbolWithTheLine)
{
    const Bytes qr = bytes(gs_k(49, 67, 4), store_and_print(49, "turned"));
    const Printed upright = run(qr);
    const Printed turned = run(bytes(ESC, '{', 1, qr));
    ASSERT_EQ(upright.receipts.size(), 1u);
    ASSERT_EQ(turned.receipts.size(), 1u);
    const Raster& a = upright.receipts[0];
    const Raster& b = turned.receipts[0];
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            ASSERT_EQ(a.ink(x, y), b.ink(a.width - 1 - x, a.height - 1 - y)) << x << "," << y;
}

TEST(TwoDimensional, OneCommandSymbolLeavesTheStoredSymbolAndItsSettings)
{
    const Bytes stored = bytes(gs_k(49, 67, 3), gs_k(49, 80, 48, "stored"));
    const Printed alone = run(bytes(stored, gs_k(49, 81, 48)));
    const Printed after = run(bytes(stored, GS, 'Z', 0, esc_z(2, 2, 3, "once"), gs_k(49, 81, 48)));
    ASSERT_EQ(alone.receipts.size(), 1u);
    ASSERT_EQ(after.receipts.size(), 1u);
    const Raster& a = alone.receipts[0];
    const Raster& b = after.receipts[0];
    ASSERT_GT(b.height, a.height);
    // The stored QR Code prints last, as it would have without the PDF417 before it.
    const int below = b.height - a.height;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) ASSERT_EQ(a.ink(x, y), b.ink(x, below + y)) << x << "," << y;
}

// ESC Z m is the version: 17 + 4 m modules a side, whatever the data needs;
// 0, and a version beyond 40 with a warning, the smallest that holds it.
TEST(TwoDimensional, OneCommandQrHasTheVersionAsked)
{
    struct Case {
        int version;
        int module;
        int modules_a_side;
        std::vector<WarningCode> codes = {};
    };
    const std::string data = "TIVREN QR H 8";
    for (const Case& c : {Case{4, 8, 33}, Case{10, 4, 57}, Case{40, 3, 177}, Case{0, 8, 25}, Case{2, 8, 25},
                          Case{41, 8, 25, {WarningCode::InvalidParameters}}}) {
        SCOPED_TRACE(c.version);
        const Printed r = run(bytes(GS, 'Z', 2, esc_z(c.version, 'H', c.module, data), LF));
        ASSERT_EQ(r.receipts.size(), 1u);
        const Box b = ink_box(r.receipts[0]);
        // The finder patterns reach the symbol's corners: its ink is the whole symbol.
        EXPECT_EQ(b.width(), c.modules_a_side * c.module);
        EXPECT_EQ(b.height(), c.modules_a_side * c.module);
        EXPECT_EQ(read(r.receipts[0], BarcodeFormat::QRCode), data);
        EXPECT_EQ(r.codes, c.codes);
    }
}

TEST(TwoDimensional, CentredSymbolSitsInTheMiddleOfThePrintArea)
{
    const Printed r = run(bytes(ESC, 'a', 1, GS, 'L', 40, 0, gs_k(49, 67, 4), store_and_print(49, "centre")));
    const Box b = ink_box(r.receipts.at(0));
    EXPECT_EQ(b.x0 - 40, 576 - b.x1);
}

TEST(TwoDimensional, SizeRequestIsAnsweredToTheHost)
{
    vprinter::Printer p({});
    Bytes replies;
    p.on_reply = [&](std::span<const std::uint8_t> b) { replies.insert(replies.end(), b.begin(), b.end()); };
    // 21 x 21 modules of 4 dots: version 1 at level L holds "HELLO".
    const Bytes stream = bytes(gs_k(49, 67, 4), gs_k(49, 80, 48, "HELLO"), gs_k(49, 82, 48));
    p.feed(stream);
    EXPECT_EQ(replies, bytes(0x37, 0x36, "84", 0x1F, "84", 0x1F, '1', 0x1F, '0', 0));

    replies.clear();
    p.feed(bytes(ESC, '@', gs_k(48, 82, 48)));  // nothing stored
    EXPECT_EQ(replies, bytes(0x37, 0x2F, '0', 0x1F, '0', 0x1F, '1', 0x1F, '1', 0));
}

struct RefusedCase {
    const char* name;
    Bytes stream;
    std::vector<WarningCode> codes;
};

class RefusedMatrix : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedMatrix, NothingPrintsAndTheWarningSaysWhy)
{
    const Printed r = run(bytes(GetParam().stream, "X", LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(r.receipts[0].height, 34);  // only the X: no parameter printed as text
    EXPECT_LE(ink_box(r.receipts[0]).x1, 12);
    EXPECT_EQ(r.codes, GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(
    TwoDimensional, RefusedMatrix,
    ::testing::Values(
        RefusedCase{"PrintWithNothingStored", gs_k(49, 81, 48), {WarningCode::SymbolNoData}},
        RefusedCase{"ResetDropsTheData",
                    bytes(gs_k(49, 80, 48, "gone"), ESC, '@', gs_k(49, 81, 48)),
                    {WarningCode::SymbolNoData}},
        RefusedCase{"ModuleOutOfRange", gs_k(49, 67, 17), {WarningCode::InvalidParameters}},
        RefusedCase{"MaxiCodeSkipped",
                    bytes(gs_k(50, 80, 48, "MAXI"), gs_k(50, 81, 48)),
                    {WarningCode::NotSupported, WarningCode::NotSupported}},
        RefusedCase{"Pdf417RowsTooFew",
                    bytes(gs_k(48, 65, 1), gs_k(48, 66, 3), store_and_print(48, std::string(200, 'P'))),
                    {WarningCode::SymbolDataDoesNotFit}},
        RefusedCase{"OneCommandUnknownSymbology", bytes(GS, 'Z', 7), {WarningCode::InvalidParameters}},
        RefusedCase{"OneCommandDataTooLongForTheVersion",
                    esc_z(1, 'H', 8, "TIVREN QR H 8"),
                    {WarningCode::SymbolDataDoesNotFit}},
        RefusedCase{
            "OneCommandTooWide", esc_z(0, 'L', 8, std::string(500, 'w')), {WarningCode::BarcodeTooWide}},
        RefusedCase{"WiderThanThePrintArea",
                    bytes(gs_k(49, 67, 16), store_and_print(49, std::string(120, 'W'))),
                    {WarningCode::BarcodeTooWide}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TwoDimensional, QrModel1PrintsAsModel2WithAWarning)
{
    const Printed r = run(bytes(gs_k(49, 65, 49, 0), store_and_print(49, "model 1")));
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(read(r.receipts[0], BarcodeFormat::QRCode), "model 1");
    EXPECT_EQ(r.codes, std::vector{WarningCode::SymbolSubstituted});
}

}  // namespace
