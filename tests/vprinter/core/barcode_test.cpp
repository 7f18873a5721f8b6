// Barcodes as printed, read back by a decoder we did not write.
#include "core/barcode.h"
#include "support.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

using namespace vptest;

namespace {

// The printed receipt with a quiet zone around it, as a decoder wants.
std::string decode(const Raster& r, ZXing::BarcodeFormat format)
{
    constexpr int pad = 40;
    const int w = r.width + 2 * pad, h = r.height + 2 * pad;
    std::vector<std::uint8_t> lum(static_cast<std::size_t>(w) * h, 255);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            if (r.ink(x, y)) lum[static_cast<std::size_t>(y + pad) * w + x + pad] = 0;
    const auto result = ZXing::ReadBarcode(ZXing::ImageView(lum.data(), w, h, ZXing::ImageFormat::Lum),
                                           ZXing::DecodeHints().setFormats(format));
    return result.isValid() ? result.text() : "<no barcode>";
}

Bytes code128(const std::string& data)
{
    return bytes(GS, 'h', 60, GS, 'w', 2, GS, 'k', 73, static_cast<int>(data.size()), data);
}

struct Code128Case {
    const char* name;
    std::string data;
    std::string decoded;
};

class Code128 : public ::testing::TestWithParam<Code128Case> {};

TEST_P(Code128, DecodesToTheDataAndItsHriReadsTheSame)
{
    const auto& c = GetParam();
    const Printed r = run(code128(c.data));
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(decode(r.receipts[0], ZXing::BarcodeFormat::Code128), c.decoded);
    EXPECT_TRUE(r.warnings.empty());

    const auto sym = vprinter::encode_code128(
        std::span(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size()));
    ASSERT_TRUE(sym);
    EXPECT_EQ(sym->text, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Barcode, Code128,
    ::testing::Values(Code128Case{"SetB", "{BHello, 128!", "Hello, 128!"},
                      Code128Case{"SetA", "{AABC-123", "ABC-123"},
                      Code128Case{"SetCBytesAreValues", std::string("{C") + "\x0c\x22\x38\x05", "12345605"},
                      Code128Case{"DigitCharactersInSetC", "{C5", "53"},
                      Code128Case{"SwitchBToC", std::string("{BNo.{C") + "\x0c\x22", "No.1234"},
                      Code128Case{"SwitchCToA", std::string("{C") + "\x63{AXY", "99XY"},
                      Code128Case{"ShiftAToB", "{AAB{Sc", "ABc"},
                      Code128Case{"LiteralBrace", "{Ba{{b", "a{b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Barcode, Code128WidthFollowsTheModuleAndHriSitsWhereAsked)
{
    // {B 1 2 -> start, '1', '2', check, stop: 4 x 11 + 13 modules.
    for (int module = 2; module <= 6; ++module) {
        const Printed r = run(bytes(GS, 'w', module, GS, 'h', 50, GS, 'k', 73, 4, "{B12"));
        ASSERT_EQ(r.receipts.size(), 1u);
        EXPECT_EQ(ink_box(r.receipts[0]).width(), 57 * module);
        EXPECT_EQ(r.receipts[0].height, 50);
    }
    // Outside 2-6 the module stays as it was.
    for (int module : {0, 1, 7, 255}) {
        const Printed r = run(bytes(GS, 'w', 4, GS, 'w', module, GS, 'h', 50, GS, 'k', 73, 4, "{B12"));
        EXPECT_EQ(ink_box(r.receipts.at(0)).width(), 57 * 4) << module;
        EXPECT_EQ(r.codes, std::vector{WarningCode::InvalidParameters}) << module;
    }
    const Printed below = run(bytes(GS, 'H', 2, GS, 'h', 50, GS, 'k', 73, 4, "{B12"));
    const Raster& b = below.receipts.at(0);
    EXPECT_EQ(b.height, 50 + 2 + 24);
    EXPECT_FALSE(ink_box(b, 52, b.height).empty);  // text under the bars

    const Printed both = run(bytes(GS, 'H', 3, GS, 'f', 1, GS, 'h', 50, GS, 'k', 73, 4, "{B12"));
    EXPECT_EQ(both.receipts.at(0).height, 2 * (17 + 2) + 50);
}

TEST(Barcode, StandardModeBarcodeStartsAtTheMarginAndEndsTheLine)
{
    const Printed r =
        run(bytes(GS, 'L', 40, 0, GS, 'h', 30, GS, 'w', 2, GS, 'k', 73, 4, "{B12", GS, 'L', 0, 0, "H", LF));
    const Raster& p = r.receipts.at(0);
    EXPECT_EQ(ink_box(p, 0, 30).x0, 40);
    EXPECT_EQ(p.height, 30 + 34);
    EXPECT_LT(ink_box(p, 30, p.height).x0, 4);  // the text after it is back at the left
}

TEST(Barcode, Ean13AndCode39Decode)
{
    const Printed ean = run(bytes(GS, 'h', 60, GS, 'w', 2, GS, 'H', 2, GS, 'k', 67, 12, "590123412345"));
    EXPECT_EQ(decode(ean.receipts.at(0), ZXing::BarcodeFormat::EAN13), "5901234123457");
    const Printed ean_nul = run(bytes(GS, 'h', 60, GS, 'w', 2, GS, 'k', 2, "400638133393", 0));
    EXPECT_EQ(decode(ean_nul.receipts.at(0), ZXing::BarcodeFormat::EAN13), "4006381333931");

    const Printed c39 = run(bytes(GS, 'h', 60, GS, 'w', 2, GS, 'k', 69, 8, "CODE-39$"));
    EXPECT_EQ(decode(c39.receipts.at(0), ZXing::BarcodeFormat::Code39), "CODE-39$");
    const Printed c39_nul = run(bytes(GS, 'h', 60, GS, 'w', 2, GS, 'k', 4, "A1 B2", 0));
    EXPECT_EQ(decode(c39_nul.receipts.at(0), ZXing::BarcodeFormat::Code39), "A1 B2");
}

struct BadCase {
    const char* name;
    Bytes stream;
    WarningCode warning = WarningCode::InvalidBarcodeData;
};

class BadBarcode : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadBarcode, PrintsNothingAndSaysSo)
{
    const Printed r = run(GetParam().stream);
    EXPECT_TRUE(r.receipts.empty());
    EXPECT_EQ(r.codes, std::vector{GetParam().warning});
}

INSTANTIATE_TEST_SUITE_P(Barcode, BadBarcode,
                         ::testing::Values(BadCase{"NoCodeSet", bytes(GS, 'k', 73, 3, "ABC")},
                                           BadCase{"ValueOver99InSetC", bytes(GS, 'k', 73, 3, "{C", 100)},
                                           BadCase{"LowercaseInSetA", bytes(GS, 'k', 73, 3, "{Aa")},
                                           BadCase{"DanglingBrace", bytes(GS, 'k', 73, 4, "{Ba{")},
                                           BadCase{"UnknownSelector", bytes(GS, 'k', 73, 5, "{Ba{X")},
                                           BadCase{"ShiftInSetC", bytes(GS, 'k', 73, 5, "{C", 1, "{S")},
                                           BadCase{"ShortEan", bytes(GS, 'k', 67, 5, "12345")},
                                           BadCase{"LettersInEan", bytes(GS, 'k', 67, 12, "59012341234X")},
                                           BadCase{"LowercaseCode39", bytes(GS, 'k', 69, 3, "abc")},
                                           BadCase{
                                               "WiderThanThePaper",
                                               bytes(GS, 'w', 6, GS, 'k', 73, 30, "{B", std::string(28, 'W')),
                                               WarningCode::BarcodeTooWide}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
