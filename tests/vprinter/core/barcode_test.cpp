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
    // Adds a 40-dot white border on every side. For example, a 576 x 100 receipt becomes a 656 x
    // 180 image. Ink becomes 0 (black) and everything else stays 255.
    constexpr int pad = 40;
    const int w = r.width + 2 * pad, h = r.height + 2 * pad;
    std::vector<std::uint8_t> lum(static_cast<std::size_t>(w) * h, 255);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            if (r.ink(x, y)) lum[static_cast<std::size_t>(y + pad) * w + x + pad] = 0;
    // With this option Codabar results keep their start and stop letters, as in "A40156B", which
    // the Codabar cases expect.
    const auto hints =
        ZXing::DecodeHints().setFormats(format).setTryHarder(true).setReturnCodabarStartEnd(true);
    const auto result =
        ZXing::ReadBarcode(ZXing::ImageView(lum.data(), w, h, ZXing::ImageFormat::Lum), hints);
    // No expected text equals "<no barcode>", so a failed read shows up as a mismatch.
    return result.isValid() ? result.text() : "<no barcode>";
}

// GS h 60 sets the height, GS w 2 the module width, then GS k 73 takes a count and the data. The
// data is the raw GS k payload, with its code set selectors.
Bytes code128(const std::string& data)
{
    return bytes(GS, 'h', 60, GS, 'w', 2, GS, 'k', 73, static_cast<int>(data.size()), data);
}

// data is the payload with {A, {B or {C selectors; decoded is both what a decoder reads and what
// the HRI text must say.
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

    // Encodes the same bytes directly. The symbol's text, used for the human-readable line, must
    // match what the decoder read.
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
        // For example, module 3 gives 57 x 3 = 171 dots.
        EXPECT_EQ(ink_box(r.receipts[0]).width(), 57 * module);
        // With no HRI selected, the receipt is exactly as tall as GS h.
        EXPECT_EQ(r.receipts[0].height, 50);
    }
    // Outside 2-6 the module stays as it was.
    for (int module : {0, 1, 7, 255}) {
        // The module is set to 4 first; the second GS w must leave it at 4 and add exactly one
        // InvalidParameters warning.
        const Printed r = run(bytes(GS, 'w', 4, GS, 'w', module, GS, 'h', 50, GS, 'k', 73, 4, "{B12"));
        EXPECT_EQ(ink_box(r.receipts.at(0)).width(), 57 * 4) << module;
        EXPECT_EQ(r.codes, std::vector{WarningCode::InvalidParameters}) << module;
    }
    const Printed below = run(bytes(GS, 'H', 2, GS, 'h', 50, GS, 'k', 73, 4, "{B12"));
    const Raster& b = below.receipts.at(0);
    // GS H 2 puts the text below: 50 rows of bars, a 2-row gap, then 24 rows of font A text.
    EXPECT_EQ(b.height, 50 + 2 + 24);
    EXPECT_FALSE(ink_box(b, 52, b.height).empty);  // text under the bars

    const Printed both = run(bytes(GS, 'H', 3, GS, 'f', 1, GS, 'h', 50, GS, 'k', 73, 4, "{B12"));
    // GS H 3 with GS f 1 puts font B text, 17 rows plus a 2-row gap, both above and below: 2 x 19
    // + 50 = 88.
    EXPECT_EQ(both.receipts.at(0).height, 2 * (17 + 2) + 50);
}

TEST(Barcode, StandardModeBarcodeStartsAtTheMarginAndEndsTheLine)
{
    const Printed r =
        run(bytes(GS, 'L', 40, 0, GS, 'h', 30, GS, 'w', 2, GS, 'k', 73, 4, "{B12", GS, 'L', 0, 0, "H", LF));
    const Raster& p = r.receipts.at(0);
    EXPECT_EQ(ink_box(p, 0, 30).x0, 40);
    // A full text line follows the 30 bar rows, so the barcode ended its own line rather than
    // sharing one with "H".
    EXPECT_EQ(p.height, 30 + 34);
    EXPECT_LT(ink_box(p, 30, p.height).x0, 4);  // the text after it is back at the left
}

using ZXing::BarcodeFormat;

struct LinearCase {
    const char* name;
    Bytes stream;  // settings, then GS k
    BarcodeFormat format;
    std::string decoded;
};

class Linear : public ::testing::TestWithParam<LinearCase> {};

TEST_P(Linear, PrintedSymbolDecodesToTheData)
{
    const auto& c = GetParam();
    // Every case is 80 dots tall, with an LF after the stream to print whatever is still pending.
    const Printed r = run(bytes(GS, 'h', 80, c.stream, LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(decode(r.receipts[0], c.format), c.decoded);
    // front() is streamed only when the check fails, which means warnings is then not empty.
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
}

// ESC L enters page mode. ESC W takes x, y, width and height as low and high byte pairs: width
// 0x40 + 2 x 256 = 576, height 0 + 1 x 256 = 256.
const Bytes kPage = bytes(ESC, 'L', ESC, 'W', 0, 0, 0, 0, 0x40, 2, 0, 1);

INSTANTIATE_TEST_SUITE_P(
    Barcode, Linear,
    ::testing::Values(
        LinearCase{"UpcA", bytes(GS, 'w', 2, GS, 'k', 0, "03600029145", 0), BarcodeFormat::UPCA,
                   "036000291452"},
        LinearCase{"UpcAWithCheckDigit", bytes(GS, 'w', 3, GS, 'k', 65, 12, "036000291452"),
                   BarcodeFormat::UPCA, "036000291452"},
        LinearCase{"UpcE", bytes(GS, 'w', 2, GS, 'k', 1, "123456", 0), BarcodeFormat::UPCE, "01234565"},
        LinearCase{"UpcEFromUpcA", bytes(GS, 'w', 2, GS, 'k', 66, 11, "01234500006"), BarcodeFormat::UPCE,
                   "01234565"},
        LinearCase{"Ean13", bytes(GS, 'w', 2, GS, 'H', 2, GS, 'k', 67, 12, "590123412345"),
                   BarcodeFormat::EAN13, "5901234123457"},
        LinearCase{"Ean13WithCheckDigit", bytes(GS, 'w', 2, GS, 'k', 2, "4006381333931", 0),
                   BarcodeFormat::EAN13, "4006381333931"},
        LinearCase{"Ean8", bytes(GS, 'w', 3, GS, 'H', 3, GS, 'k', 3, "9638507", 0), BarcodeFormat::EAN8,
                   "96385074"},
        LinearCase{"Code39", bytes(GS, 'w', 2, GS, 'k', 69, 8, "CODE-39$"), BarcodeFormat::Code39,
                   "CODE-39$"},
        LinearCase{"Code39Nul", bytes(GS, 'w', 2, GS, 'k', 4, "A1 B2", 0), BarcodeFormat::Code39, "A1 B2"},
        LinearCase{"Code39WithStartStop", bytes(GS, 'w', 2, GS, 'k', 69, 6, "*AB12*"), BarcodeFormat::Code39,
                   "AB12"},
        LinearCase{"Itf", bytes(GS, 'w', 2, GS, 'k', 70, 14, "00012345678905"), BarcodeFormat::ITF,
                   "00012345678905"},
        LinearCase{"ItfWideModule", bytes(GS, 'w', 4, GS, 'k', 5, "123456", 0), BarcodeFormat::ITF, "123456"},
        LinearCase{"Codabar", bytes(GS, 'w', 2, GS, 'k', 71, 7, "A40156B"), BarcodeFormat::Codabar,
                   "A40156B"},
        LinearCase{"CodabarNul", bytes(GS, 'w', 3, GS, 'k', 6, "C12-34$D", 0), BarcodeFormat::Codabar,
                   "C12-34$D"},
        LinearCase{"Code93", bytes(GS, 'w', 2, GS, 'H', 2, GS, 'k', 72, 6, "CODE93"), BarcodeFormat::Code93,
                   "CODE93"},
        LinearCase{"Gs1_128", bytes(GS, 'w', 2, GS, 'k', 74, 18, "(01)09501101530003"),
                   BarcodeFormat::Code128, "0109501101530003"},
        LinearCase{"DataBar", bytes(GS, 'w', 2, GS, 'k', 75, 13, "0950110153000"), BarcodeFormat::DataBar,
                   "09501101530003"},
        LinearCase{"DataBarExpanded", bytes(GS, 'w', 2, GS, 'k', 78, 25, "(01)09501101530003(10)ABC"),
                   BarcodeFormat::DataBarExpanded, "(01)09501101530003(10)ABC"},
        LinearCase{"HriInFontB", bytes(GS, 'w', 2, GS, 'H', 3, GS, 'f', 1, GS, 'k', 67, 12, "590123412345"),
                   BarcodeFormat::EAN13, "5901234123457"},
        LinearCase{"Centred", bytes(ESC, 'a', 1, GS, 'w', 2, GS, 'k', 68, 7, "9638507"), BarcodeFormat::EAN8,
                   "96385074"},
        LinearCase{"UpsideDown", bytes(ESC, '{', 1, GS, 'w', 2, GS, 'H', 2, GS, 'k', 69, 4, "UP39"),
                   BarcodeFormat::Code39, "UP39"},
        LinearCase{"PageMode", bytes(kPage, GS, 'w', 2, GS, 'H', 2, GS, 'k', 67, 12, "590123412345", FF),
                   BarcodeFormat::EAN13, "5901234123457"},
        LinearCase{"PageModeTurned", bytes(kPage, ESC, 'T', 1, GS, 'w', 2, GS, 'k', 70, 6, "123456", FF),
                   BarcodeFormat::ITF, "123456"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the human-readable text goes, by GS H, in rows of the printed symbol.
TEST(Barcode, HriSitsWhereGsHSaysInTheFontGsFSays)
{
    struct Case {
        int position;
        int font;
        // A text row is the font height plus a 2-dot gap: 24 + 2 = 26 for font A, 17 + 2 = 19 for
        // font B.
        int text_above, text_below;  // rows of text (font height + 2-dot gap), 0: none
    };
    // The ASCII digits '2' and '1' select the same as the values 2 and 1.
    for (const Case c : {Case{0, 0, 0, 0}, Case{1, 0, 26, 0}, Case{2, 0, 0, 26}, Case{3, 0, 26, 26},
                         Case{'2', 1, 0, 19}, Case{3, '1', 19, 19}}) {
        const Printed r = run(
            bytes(GS, 'H', c.position, GS, 'f', c.font, GS, 'h', 40, GS, 'w', 2, GS, 'k', 68, 7, "9638507"));
        ASSERT_EQ(r.receipts.size(), 1u);
        const Raster& p = r.receipts[0];
        EXPECT_EQ(p.height, c.text_above + 40 + c.text_below) << c.position;
        // The bar rows must hold exactly 40 rows of ink, whether or not text sits above them.
        const Box bars = ink_box(p, c.text_above, c.text_above + 40);
        EXPECT_EQ(bars.height(), 40);
        if (c.text_above) {
            EXPECT_FALSE(ink_box(p, 0, c.text_above).empty);
        }
        if (c.text_below) {
            EXPECT_FALSE(ink_box(p, c.text_above + 40, p.height).empty);
        }
    }
}

TEST(Barcode, JustificationPlacesTheSymbolAndUpsideDownTurnsIt)
{
    // EAN-8: 67 modules of 2 dots.
    for (const int justify : {0, 1, 2}) {
        const Printed r = run(bytes(ESC, 'a', justify, GS, 'h', 40, GS, 'w', 2, GS, 'k', 68, 7, "9638507"));
        const Box b = ink_box(r.receipts.at(0));
        EXPECT_EQ(b.width(), 134);
        // The paper is 576 dots wide: x0 is 0, 221 and 442 for left, centre and right.
        EXPECT_EQ(b.x0, justify * (576 - 134) / 2) << justify;
    }
    // Turned, a left-justified symbol ends at the right and its text below comes out on top.
    const Printed r = run(bytes(ESC, '{', 1, GS, 'H', 2, GS, 'h', 40, GS, 'w', 2, GS, 'k', 68, 7, "9638507"));
    const Raster& p = r.receipts.at(0);
    // Turned, the left-justified symbol ends at x 576. Rows 26 to 66 hold the bars, and the text
    // from below the bars comes out in the top rows.
    EXPECT_EQ(ink_box(p).x1, 576);
    EXPECT_EQ(ink_box(p, 26, 66).height(), 40);
    EXPECT_FALSE(ink_box(p, 0, 24).empty);
}

// A stop character inside Code 39 data ends the symbol; what follows is ordinary data.
TEST(Barcode, Code39StopCharacterEndsTheSymbol)
{
    // The count 7 covers "*AB*XY!". The second '*' ends the symbol, and LF prints "XY!" as text.
    const Printed r = run(bytes(GS, 'h', 60, GS, 'w', 2, GS, 'k', 69, 7, "*AB*XY!", LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    const Raster& p = r.receipts[0];
    EXPECT_EQ(decode(p, BarcodeFormat::Code39), "AB");
    const Box text = ink_box(p, 60, p.height);  // "XY!" as text under the bars
    EXPECT_FALSE(text.empty);
    // Three font A characters of 12 dots each end by x 36.
    EXPECT_LE(text.x1, 3 * 12);
    EXPECT_TRUE(r.warnings.empty());
}

struct BadCase {
    const char* name;
    Bytes stream;
    // Every case expects InvalidBarcodeData unless it names another warning.
    WarningCode warning = WarningCode::InvalidBarcodeData;
};

class BadBarcode : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadBarcode, PrintsNothingAndSaysSo)
{
    const Printed r = run(GetParam().stream);
    // No receipt at all, and exactly one warning, of the expected code.
    EXPECT_TRUE(r.receipts.empty());
    EXPECT_EQ(r.codes, std::vector{GetParam().warning});
}

INSTANTIATE_TEST_SUITE_P(
    Barcode, BadBarcode,
    ::testing::Values(
        BadCase{"NoCodeSet", bytes(GS, 'k', 73, 3, "ABC")},
        BadCase{"ValueOver99InSetC", bytes(GS, 'k', 73, 3, "{C", 100)},
        BadCase{"LowercaseInSetA", bytes(GS, 'k', 73, 3, "{Aa")},
        BadCase{"DanglingBrace", bytes(GS, 'k', 73, 4, "{Ba{")},
        BadCase{"UnknownSelector", bytes(GS, 'k', 73, 5, "{Ba{X")},
        BadCase{"ShiftInSetC", bytes(GS, 'k', 73, 5, "{C", 1, "{S")},
        BadCase{"ShortEan", bytes(GS, 'k', 67, 5, "12345")},
        BadCase{"LettersInEan", bytes(GS, 'k', 67, 12, "59012341234X")},
        BadCase{"LowercaseCode39", bytes(GS, 'k', 69, 3, "abc")},
        BadCase{"WrongEanCheckDigit", bytes(GS, 'k', 67, 13, "5901234123458")},
        BadCase{"WrongUpcCheckDigit", bytes(GS, 'k', 0, "036000291453", 0)},
        BadCase{"UpcENumberSystem1", bytes(GS, 'k', 66, 8, "11234565")},
        BadCase{"UpcANotCompressible", bytes(GS, 'k', 66, 11, "03600029145")},
        BadCase{"OddItf", bytes(GS, 'k', 70, 5, "12345")},
        BadCase{"CodabarWithoutStop", bytes(GS, 'k', 71, 5, "A1234")},
        BadCase{"Gs1WithoutAi", bytes(GS, 'k', 74, 6, "A23456")},
        BadCase{"LettersInDataBar", bytes(GS, 'k', 75, 13, "095011015300A")},
        BadCase{"DataBarLimited", bytes(GS, 'k', 77, 13, "0950110153000"), WarningCode::NotSupported},
        BadCase{"WideItf", bytes(GS, 'w', 6, GS, 'k', 70, 40, std::string(40, '1')),
                WarningCode::BarcodeTooWide},
        BadCase{"WiderThanThePaper", bytes(GS, 'w', 6, GS, 'k', 73, 30, "{B", std::string(28, 'W')),
                WarningCode::BarcodeTooWide}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
