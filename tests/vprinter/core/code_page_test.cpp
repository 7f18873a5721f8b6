// Bytes of text print as the characters of the selected code page,
// international set or GB18030, drawn by the engine's own fonts.
#include "core/fonts.h"
#include "support.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>

using namespace vptest;
using vprinter::Font;
using vprinter::Fonts;

namespace {

// The w x h dots at (x, y) of the receipt, as a raster.
Raster cut_out(const Raster& r, int x, int y, int w, int h)
{
    // Copies the w x h window at (x, y) into a new raster. Dots past the receipt's right or bottom
    // edge are not read and stay as reset left them.
    Raster out;
    vprinter::reset(out, w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            if (x + i < r.width && y + j < r.height && r.ink(x + i, y + j)) vprinter::at(out, i, j) = 1;
    return out;
}

// selection holds the commands sent before the byte, and font is the font whose glyph is expected;
// the cases pair Font::B with ESC M 1.
struct CharCase {
    const char* name;
    Bytes selection;  // ESC t / ESC R / ESC M before the byte
    std::uint8_t byte;
    char32_t code_point;
    Font font = Font::A;
};

class CodePage : public ::testing::TestWithParam<CharCase> {};

TEST_P(CodePage, BytePrintsTheFontsGlyphForItsCharacter)
{
    const auto& c = GetParam();
    // The expected glyph comes from the same shared fonts the engine draws with. The test
    // therefore checks which character a byte maps to, not how it is drawn.
    const Raster* expected = Fonts::shared().find(c.font, c.code_point);
    ASSERT_NE(expected, nullptr) << "the font has no glyph for the character";
    const Printed r = run(bytes(c.selection, c.byte, LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    // The byte is the first character of the first line, so its cell starts at (0, 0).
    const Raster printed = cut_out(r.receipts[0], 0, 0, expected->width, expected->height);
    EXPECT_EQ(printed.dots, expected->dots) << art(printed, 0, 0, printed.width, printed.height);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
}

INSTANTIATE_TEST_SUITE_P(
    Characters, CodePage,
    ::testing::Values(CharCase{"Pc437Accent", {}, 0x82, U'é'}, CharCase{"Pc437BoxDrawing", {}, 0xC9, U'╔'},
                      CharCase{"Pc437Shade", {}, 0xB1, U'▒'},
                      CharCase{"Pc850", bytes(ESC, 't', 2), 0x9B, U'ø'},
                      CharCase{"Pc850FontB", bytes(ESC, 't', 2, ESC, 'M', 1), 0x9B, U'ø', Font::B},
                      CharCase{"Pc866Cyrillic", bytes(ESC, 't', 17), 0x80, U'А'},
                      CharCase{"Pc852", bytes(ESC, 't', 18), 0xA5, U'ą'},
                      CharCase{"Pc858Euro", bytes(ESC, 't', 19), 0xD5, U'€'},
                      CharCase{"Iso8859_7Greek", bytes(ESC, 't', 15), 0xE1, U'α'},
                      CharCase{"Pc851Greek", bytes(ESC, 't', 11), 0xA4, U'Α'},
                      CharCase{"Pc857Euro", bytes(ESC, 't', 13), 0xD5, U'€'},
                      CharCase{"Pc720Arabic", bytes(ESC, 't', 32), 0xA0, U'ب'},
                      CharCase{"Wpc775Baltic", bytes(ESC, 't', 33), 0x80, U'Ć'},
                      CharCase{"Pc855Cyrillic", bytes(ESC, 't', 34), 0xA2, U'б'},
                      CharCase{"Pc861Icelandic", bytes(ESC, 't', 35), 0x8C, U'ð'},
                      CharCase{"Pc862Hebrew", bytes(ESC, 't', 36), 0x80, U'א'},
                      CharCase{"Pc862HebrewFontB", bytes(ESC, 't', 36, ESC, 'M', 1), 0x80, U'א', Font::B},
                      CharCase{"Pc864Arabic", bytes(ESC, 't', 37), 0xC8, U'ﺑ'},
                      CharCase{"Pc869Greek", bytes(ESC, 't', 38), 0xD6, U'α'},
                      CharCase{"Pc1125Ukrainian", bytes(ESC, 't', 44), 0xF2, U'Ґ'},
                      CharCase{"Kz1048Kazakh", bytes(ESC, 't', 53), 0xA3, U'Ә'},
                      CharCase{"HalfWidthKatakana", bytes(ESC, 't', 1), 0xB1, U'ｱ'},
                      CharCase{"HalfWidthKatakanaFontB", bytes(ESC, 't', 1, ESC, 'M', 1), 0xB1, U'ｱ',
                               Font::B},
                      CharCase{"Wpc1252Euro", bytes(ESC, 't', 16), 0x80, U'€'},
                      CharCase{"Wpc1251Cyrillic", bytes(ESC, 't', 46), 0xC0, U'А'},
                      CharCase{"Wpc1250", bytes(ESC, 't', 45), 0x8A, U'Š'},
                      CharCase{"Iso8859_2", bytes(ESC, 't', 39), 0xB1, U'ą'},
                      CharCase{"GermanSet", bytes(ESC, 'R', 2), 0x40, U'§'},
                      CharCase{"UkSet", bytes(ESC, 'R', 3), 0x23, U'£'},
                      CharCase{"SetAndPageTogether", bytes(ESC, 'R', 1, ESC, 't', 16), 0x80, U'€'},
                      CharCase{"Wpc1258", bytes(ESC, 't', 52), 0xFE, U'₫'},
                      CharCase{"Pc853", bytes(ESC, 't', 12), 0xA7, U'ğ'},
                      CharCase{"Tcvn3", bytes(ESC, 't', 30), 0xA8, U'ă'},
                      CharCase{"Tcvn3Capitals", bytes(ESC, 't', 31), 0xA1, U'Ă'},
                      CharCase{"Pc1098", bytes(ESC, 't', 41), 0x82, U'،'},
                      CharCase{"ResetToPc437", bytes(ESC, 't', 17, ESC, '@'), 0x80, U'Ç'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Characters, AByteThePageLacksPrintsABoxWarnedOncePerPageAndByte)
{
    // WPC1252 has nothing at 0x81 and 0x8D; each is warned about once however often it comes.
    const Printed r = run(bytes(ESC, 't', 16, 0x81, 0x81, 0x8D, LF, 0x81, ESC, 't', 2, 0x81, LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(r.codes, (std::vector{WarningCode::UnprintableCharacter, WarningCode::UnprintableCharacter}));
    EXPECT_EQ(cut_out(r.receipts[0], 0, 0, 12, 24).dots, Fonts::shared().missing(Font::A).dots);
    // PC850 has a character at 0x81 (ü): the second line starts with a box, then that.
    const Raster* u = Fonts::shared().find(Font::A, U'ü');
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(cut_out(r.receipts[0], 12, 34, 12, 24).dots, u->dots);
}

TEST(Characters, UnknownPageOrSetIsRefusedAndTheOldOneStays)
{
    // Page 17 is taken. ESC t 99 and ESC R 16 are each refused with NotSupported, so 0x80 still
    // prints from page 17.
    const Printed r = run(bytes(ESC, 't', 17, ESC, 't', 99, ESC, 'R', 16, 0x80, LF));
    EXPECT_EQ(r.codes, (std::vector{WarningCode::NotSupported, WarningCode::NotSupported}));
    EXPECT_EQ(cut_out(r.receipts.at(0), 0, 0, 12, 24).dots, Fonts::shared().find(Font::A, U'А')->dots);
}

// Pages are the model's: one the engine knows but the model lacks is refused as an unknown one.
TEST(Characters, PageTheModelLacksIsRefusedAndTheOldOneStays)
{
    vprinter::PrinterOptions options;
    // Page 52 is one the engine knows, as the Wpc1258 case shows, but this model lists only 0, 16
    // and 17.
    options.model.code_pages = {0, 16, 17};
    const Printed r = run(bytes(ESC, 't', 17, ESC, 't', 52, 0x80, ESC, 't', 16, 0x80, LF), options);
    EXPECT_EQ(r.codes, std::vector{WarningCode::NotSupported});
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_EQ(r.warnings.front(), "ESC t: code page 52 is not available; the page stays");
    EXPECT_EQ(cut_out(r.receipts.at(0), 0, 0, 12, 24).dots, Fonts::shared().find(Font::A, U'А')->dots);
    // The later ESC t 16 is on the model's list, so the second 0x80 prints as the euro sign, at x
    // 12.
    EXPECT_EQ(cut_out(r.receipts.at(0), 12, 0, 12, 24).dots, Fonts::shared().find(Font::A, U'€')->dots);
}

// Font A and B lack the half-width katakana: every one of them comes from the
// fallback font, none prints as the box.
TEST(Characters, EveryHalfWidthKatakanaPrintsAGlyph)
{
    // Pairs each font with the ESC M value that selects it.
    for (const auto& [font, select] : {std::pair{Font::A, 0}, std::pair{Font::B, 1}}) {
        // 0xA1-0xBF on the first line, 0xC0-0xDF on the second, 34 dots below.
        Bytes text;
        for (int b = 0xA1; b <= 0xDF; ++b) {
            if (b == 0xC0) text.push_back(LF);
            text.push_back(static_cast<std::uint8_t>(b));
        }
        const Printed r = run(bytes(ESC, 'M', select, ESC, 't', 1, text, LF));
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
        ASSERT_EQ(r.receipts.size(), 1u);
        const auto cell = vprinter::metrics(font);
        for (int b = 0xA1; b <= 0xDF; ++b) {
            const int column = b < 0xC0 ? b - 0xA1 : b - 0xC0, line = b < 0xC0 ? 0 : 1;
            const Raster got =
                cut_out(r.receipts[0], column * cell.width, line * 34, cell.width, cell.height);
            EXPECT_FALSE(ink_box(got).empty) << std::hex << b;
            // A glyph must have ink and must differ from the box that stands for a missing
            // character.
            EXPECT_NE(got.dots, Fonts::shared().missing(font).dots) << std::hex << b;
        }
    }
}

// The glyph is the fallback font's own, as FreeType draws it from the file.
TEST(Characters, KatakanaIsDrawnFromTheFallbackFont)
{
    // The test needs this Unifont OpenType file installed at this fixed path.
    const char* file = "/usr/share/fonts/opentype/unifont/unifont.otf";
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(lib, file, 0, &face), 0) << file;
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 24), 0);
    // Mono rendering gives one bit per pixel, matching the engine's on or off dots.
    ASSERT_EQ(FT_Load_Char(face, U'ｱ', FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME), 0);
    const FT_Bitmap& bm = face->glyph->bitmap;
    Raster expected;
    vprinter::reset(expected, static_cast<int>(bm.width), static_cast<int>(bm.rows));
    // Each row is pitch bytes long, with 8 pixels per byte, most significant bit first. For
    // example, x 10 is in byte 1 under mask 0x80 >> 2 = 0x20.
    for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x)
            if (bm.buffer[y * bm.pitch + x / 8] & (0x80 >> (x % 8))) vprinter::at(expected, x, y) = 1;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    const Printed r = run(bytes(ESC, 't', 1, 0xB1, LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    // Only the ink bounding boxes are compared: the engine may place the glyph elsewhere in its 12
    // x 24 cell, but its size and dots must match.
    const Box printed = ink_box(cut_out(r.receipts[0], 0, 0, 12, 24));
    const Box drawn = ink_box(expected);
    ASSERT_FALSE(drawn.empty);
    ASSERT_EQ(printed.width(), drawn.width());
    ASSERT_EQ(printed.height(), drawn.height());
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            EXPECT_EQ(r.receipts[0].ink(printed.x0 + x, printed.y0 + y),
                      expected.ink(drawn.x0 + x, drawn.y0 + y))
                << x << "," << y;
}

struct ChineseCase {
    const char* name;
    Bytes text;
    char32_t code_point;
};

class Chinese : public ::testing::TestWithParam<ChineseCase> {};

TEST_P(Chinese, Gb18030CharacterPrintsTheCjkFontsGlyph)
{
    const auto& c = GetParam();
    const Raster* expected = Fonts::shared().find(Font::Cjk, c.code_point);
    ASSERT_NE(expected, nullptr);
    // The same bytes are run with chunk 0 and with chunk 1; the printed result must not depend on
    // it.
    for (const std::size_t chunk : {0, 1}) {
        // FS & selects the Chinese character mode that the GB18030 bytes are read in.
        const Printed r = run(bytes(FS, '&', c.text, "A", LF), {}, chunk);
        ASSERT_EQ(r.receipts.size(), 1u);
        EXPECT_EQ(cut_out(r.receipts[0], 0, 0, 24, 24).dots, expected->dots) << chunk;
        // One character: the A comes right after it.
        const Raster* a = Fonts::shared().find(Font::A, U'A');
        // The 'A' at x 24 shows the character took one 24-dot cell and no more.
        EXPECT_EQ(cut_out(r.receipts[0], 24, 0, 12, 24).dots, a->dots);
        EXPECT_TRUE(r.warnings.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Characters, Chinese,
                         ::testing::Values(ChineseCase{"TwoBytes", bytes(0xD6, 0xD0), U'中'},
                                           ChineseCase{"TwoBytesFullWidthLatin", bytes(0xA3, 0xC1), U'Ａ'},
                                           ChineseCase{"FourBytesYen", bytes(0x81, 0x30, 0x84, 0x36), U'¥'},
                                           ChineseCase{"FourBytesCopyright", bytes(0x81, 0x30, 0x84, 0x38),
                                                       U'©'}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Characters, BrokenGb18030PrintsABoxAndReadsTheNextByteAgain)
{
    // 0x81 0x30 starts a four-byte character, which 'A' breaks: a box, then "0A".
    const Printed r = run(bytes(FS, '&', 0x81, "0A", LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    // The box is a CJK-wide cell. The 0x30 and 'A' after it print as single-byte font A
    // characters, 12 dots each, at x 24 and x 36.
    EXPECT_EQ(cut_out(r.receipts[0], 0, 0, 24, 24).dots, Fonts::shared().missing(Font::Cjk).dots);
    EXPECT_EQ(cut_out(r.receipts[0], 24, 0, 12, 24).dots, Fonts::shared().find(Font::A, U'0')->dots);
    EXPECT_EQ(cut_out(r.receipts[0], 36, 0, 12, 24).dots, Fonts::shared().find(Font::A, U'A')->dots);
}

}  // namespace
