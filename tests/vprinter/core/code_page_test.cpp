// Bytes of text print as the characters of the selected code page,
// international set or GB18030, drawn by the engine's own fonts.
#include "core/fonts.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace vptest;
using vprinter::Font;
using vprinter::Fonts;

namespace {

// The w x h dots at (x, y) of the receipt, as a raster.
Raster cut_out(const Raster& r, int x, int y, int w, int h)
{
    Raster out;
    vprinter::reset(out, w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            if (x + i < r.width && y + j < r.height && r.ink(x + i, y + j)) vprinter::at(out, i, j) = 1;
    return out;
}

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
    const Raster* expected = Fonts::shared().find(c.font, c.code_point);
    ASSERT_NE(expected, nullptr) << "the font has no glyph for the character";
    const Printed r = run(bytes(c.selection, c.byte, LF));
    ASSERT_EQ(r.receipts.size(), 1u);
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
                      CharCase{"Wpc1252Euro", bytes(ESC, 't', 16), 0x80, U'€'},
                      CharCase{"Wpc1251Cyrillic", bytes(ESC, 't', 46), 0xC0, U'А'},
                      CharCase{"Wpc1250", bytes(ESC, 't', 45), 0x8A, U'Š'},
                      CharCase{"Iso8859_2", bytes(ESC, 't', 39), 0xB1, U'ą'},
                      CharCase{"GermanSet", bytes(ESC, 'R', 2), 0x40, U'§'},
                      CharCase{"UkSet", bytes(ESC, 'R', 3), 0x23, U'£'},
                      CharCase{"SetAndPageTogether", bytes(ESC, 'R', 1, ESC, 't', 16), 0x80, U'€'},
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
    const Printed r = run(bytes(ESC, 't', 17, ESC, 't', 99, ESC, 'R', 16, 0x80, LF));
    EXPECT_EQ(r.codes, (std::vector{WarningCode::NotSupported, WarningCode::NotSupported}));
    EXPECT_EQ(cut_out(r.receipts.at(0), 0, 0, 12, 24).dots, Fonts::shared().find(Font::A, U'А')->dots);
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
    for (const std::size_t chunk : {0, 1}) {
        const Printed r = run(bytes(FS, '&', c.text, "A", LF), {}, chunk);
        ASSERT_EQ(r.receipts.size(), 1u);
        EXPECT_EQ(cut_out(r.receipts[0], 0, 0, 24, 24).dots, expected->dots) << chunk;
        // One character: the A comes right after it.
        const Raster* a = Fonts::shared().find(Font::A, U'A');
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
    EXPECT_EQ(cut_out(r.receipts[0], 0, 0, 24, 24).dots, Fonts::shared().missing(Font::Cjk).dots);
    EXPECT_EQ(cut_out(r.receipts[0], 24, 0, 12, 24).dots, Fonts::shared().find(Font::A, U'0')->dots);
    EXPECT_EQ(cut_out(r.receipts[0], 36, 0, 12, 24).dots, Fonts::shared().find(Font::A, U'A')->dots);
}

}  // namespace
