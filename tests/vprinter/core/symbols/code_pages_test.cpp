// Code pages, international character sets and GB18030 as printed.
#include "symbols/code_pages.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <optional>

using namespace vprinter::symbols;

namespace {

constexpr char32_t kUnmappable = 0;

struct PageCase {
    int page;
    std::uint8_t byte;
    char32_t expected;  // kUnmappable: the page has nothing to print there
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << "ESC t " << c.page << " byte " << int(c.byte); }

class CodePages : public ::testing::TestWithParam<PageCase> {};

TEST_P(CodePages, ByteAsPrinted)
{
    const auto& c = GetParam();
    const CharMapping m = map_byte(c.page, 0, c.byte);
    if (c.expected == kUnmappable) {
        EXPECT_EQ(m.status, MappingStatus::Unmappable);
    } else {
        EXPECT_EQ(m.status, MappingStatus::Mapped);
        EXPECT_EQ(static_cast<std::uint32_t>(m.code_point), static_cast<std::uint32_t>(c.expected));
    }
}

// Bytes chosen where the pages differ from one another.
INSTANTIATE_TEST_SUITE_P(
    EscT, CodePages,
    ::testing::Values(
        PageCase{0, 0x9B, U'¢'}, PageCase{0, 0xD5, U'╒'}, PageCase{0, 0xC4, U'─'}, PageCase{0, 0x80, U'Ç'},
        PageCase{0, 0x84, U'ä'}, PageCase{0, 0xE1, U'ß'}, PageCase{1, 0xA1, U'｡'}, PageCase{1, 0xB1, U'ｱ'},
        PageCase{1, 0xDF, U'ﾟ'}, PageCase{1, 0x80, U'▁'}, PageCase{1, 0x87, U'█'}, PageCase{1, 0x8F, U'┼'},
        PageCase{1, 0x95, U'─'}, PageCase{1, 0x9F, U'╯'}, PageCase{1, 0xE0, U'═'}, PageCase{1, 0xE9, U'♥'},
        PageCase{1, 0xF1, U'円'}, PageCase{1, 0xFD, U'人'}, PageCase{1, 0xFE, U'▒'}, PageCase{2, 0xD5, U'ı'},
        PageCase{2, 0x9B, U'ø'}, PageCase{2, 0xC4, U'─'}, PageCase{3, 0x84, U'ã'}, PageCase{3, 0x9B, U'¢'},
        PageCase{4, 0x84, U'Â'}, PageCase{5, 0x9B, U'ø'}, PageCase{5, 0xAF, U'¤'}, PageCase{13, 0x8D, U'ı'},
        PageCase{14, 0x80, U'Α'}, PageCase{15, 0xC1, U'Α'}, PageCase{16, 0x80, U'€'},
        PageCase{16, 0xD5, U'Õ'}, PageCase{16, 0x81, kUnmappable}, PageCase{17, 0x80, U'А'},
        PageCase{17, 0xC4, U'─'}, PageCase{18, 0xD5, U'Ň'}, PageCase{18, 0xC4, U'─'},
        PageCase{19, 0xD5, U'€'}, PageCase{19, 0x9B, U'ø'}, PageCase{39, 0xA9, U'Š'},
        PageCase{40, 0xA4, U'€'}, PageCase{45, 0x8A, U'Š'}, PageCase{46, 0xC0, U'А'},
        PageCase{49, 0xE0, U'א'}, PageCase{50, 0xC7, U'ا'}, PageCase{51, 0xC0, U'Ą'}));

// The code point a published mapping gives one byte; nullopt where it has none.
std::optional<char32_t> glibc_byte(const char* encoding, std::uint8_t byte)
{
    const iconv_t cd = iconv_open("UTF-32LE", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    char in[1] = {static_cast<char>(byte)};
    char32_t out[2] = {};
    char* src = in;
    char* dst = reinterpret_cast<char*>(out);
    std::size_t in_left = 1, out_left = sizeof out;
    const bool ok = iconv(cd, &src, &in_left, &dst, &out_left) != static_cast<std::size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &dst, &out_left) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok || out_left != sizeof out - sizeof(char32_t)) return std::nullopt;
    return out[0];
}

std::optional<char32_t> icu_byte(const char* encoding, std::uint8_t byte)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(encoding, &status), ucnv_close);
    if (U_FAILURE(status)) return std::nullopt;
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    const char in = static_cast<char>(byte);
    UChar out[4];
    const int32_t n = ucnv_toUChars(cnv.get(), out, 4, &in, 1, &status);
    if (U_FAILURE(status) || n != 1) return std::nullopt;
    return out[0];
}

struct MappedPage {
    int page;
    const char* name;
    const char* source;  // the mapping's name in glibc's iconv or ICU
    std::optional<char32_t> (*mapping)(const char*, std::uint8_t);
};

void PrintTo(const MappedPage& p, std::ostream* os) { *os << "ESC t " << p.page << " " << p.name; }

class PageFromItsMapping : public ::testing::TestWithParam<MappedPage> {};

// Every byte of the upper half prints what the page's published mapping
// says; control characters are no glyphs.
TEST_P(PageFromItsMapping, EveryByte)
{
    const auto& p = GetParam();
    ASSERT_TRUE(code_page_known(p.page));
    EXPECT_EQ(code_page_name(p.page), p.name);
    for (int b = 0x80; b <= 0xFF; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const auto want = p.mapping(p.source, byte);
        const bool glyph = want && *want >= 0x20 && (*want < 0x7F || *want > 0x9F);
        const CharMapping got = map_byte(p.page, 0, byte);
        if (!glyph) {
            EXPECT_EQ(got.status, MappingStatus::Unmappable) << std::hex << b;
        } else {
            EXPECT_EQ(got.status, MappingStatus::Mapped) << std::hex << b;
            EXPECT_EQ(static_cast<std::uint32_t>(got.code_point), static_cast<std::uint32_t>(*want))
                << std::hex << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EscT, PageFromItsMapping,
                         ::testing::Values(MappedPage{41, "PC1098", "ibm-1098", icu_byte},
                                           MappedPage{52, "WPC1258", "CP1258", glibc_byte}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pages glibc and ICU lack, as npm_pages/regenerate copied them from the
// package's tables: a line a page, its number, the package's name for it and
// the code points of bytes 0x80-0xFF (0 where the package has none).
TEST(CodePages, PagesFromThePackageTablesEveryByte)
{
    std::ifstream in(NPM_CODE_PAGES);
    ASSERT_TRUE(in) << NPM_CODE_PAGES;
    int pages = 0;
    for (std::string line; std::getline(in, line); ++pages) {
        std::istringstream fields(line);
        int page = 0;
        std::string table;
        fields >> page >> table;
        SCOPED_TRACE(table);
        ASSERT_TRUE(code_page_known(page));
        for (int b = 0x80; b <= 0xFF; ++b) {
            std::uint32_t want = 0;
            ASSERT_TRUE(fields >> want);
            const bool glyph = want >= 0x20 && (want < 0x7F || want > 0x9F);
            const CharMapping got = map_byte(page, 0, static_cast<std::uint8_t>(b));
            EXPECT_EQ(got.status, glyph ? MappingStatus::Mapped : MappingStatus::Unmappable) << std::hex << b;
            if (glyph) {
                EXPECT_EQ(static_cast<std::uint32_t>(got.code_point), want) << std::hex << b;
            }
        }
    }
    EXPECT_EQ(pages, 3);
}

TEST(CodePages, UnknownPagesAndControlBytes)
{
    for (int page : {6, 7, 20, 26, 42, 43, 99, 255, -1}) {
        EXPECT_FALSE(code_page_known(page)) << page;
        EXPECT_EQ(map_byte(page, 0, 0x80).status, MappingStatus::UnknownPage) << page;
        // The lower half does not depend on the page.
        EXPECT_EQ(map_byte(page, 0, 'A').code_point, U'A') << page;
    }
    EXPECT_EQ(code_page_name(19), "PC858");
    EXPECT_EQ(map_byte(0, 0, 0x1B).status, MappingStatus::Unmappable);
    EXPECT_EQ(map_byte(0, 0, 0x7F).status, MappingStatus::Mapped);
}

TEST(InternationalSets, TheTwelveSubstitutions)
{
    struct Case {
        int set;
        std::string_view bytes;       // the variable positions in order
        std::u32string_view printed;  // as the set prints them
    };
    constexpr std::string_view all = "#$@[\\]^`{|}~";
    const Case cases[] = {
        {0, all, U"#$@[\\]^`{|}~"},  {1, all, U"#$à°ç§^`éùè¨"},  {2, all, U"#$§ÄÖÜ^`äöüß"},
        {3, all, U"£$@[\\]^`{|}~"},  {4, all, U"#$@ÆØÅ^`æøå~"},  {5, all, U"#¤ÉÄÖÅÜéäöåü"},
        {6, all, U"#$@°\\é^ùàòèì"},  {7, all, U"₧$@¡Ñ¿^`¨ñ}~"},  {8, all, U"#$@[¥]^`{|}~"},
        {9, all, U"#¤ÉÆØÅÜéæøåü"},   {10, all, U"#$ÉÆØÅÜéæøåü"}, {11, all, U"#$á¡Ñ¿é`íñóú"},
        {12, all, U"#$á¡Ñ¿éüíñóú"},  {13, all, U"#$@[₩]^`{|}~"}, {14, all, U"#$ŽŠĐĆČžšđćč"},
        {15, all, U"#¥@[\\]^`{|}~"},
    };
    for (const auto& c : cases) {
        std::u32string printed;
        for (char b : c.bytes) {
            const auto m = map_byte(0, c.set, static_cast<std::uint8_t>(b));
            EXPECT_EQ(m.status, MappingStatus::Mapped);
            printed += m.code_point;
        }
        EXPECT_TRUE(printed == c.printed) << "ESC R " << c.set;
        // Everything else in the lower half is ASCII in every set.
        for (std::uint8_t b : {'A', 'z', '0', '!', '&', '_'}) EXPECT_EQ(map_byte(0, c.set, b).code_point, b);
    }
    EXPECT_EQ(map_byte(0, 16, '#').status, MappingStatus::UnknownPage);
}

TEST(Gb18030, OneTwoAndFourByteCharacters)
{
    using S = MultiByteChar::Status;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        S status;
        std::size_t length;
        char32_t code_point;
    };
    const Case cases[] = {
        {"Ascii", {'A', 0xB0}, S::Complete, 1, U'A'},
        {"GbkTwoBytes", {0xD6, 0xD0, 'x'}, S::Complete, 2, U'中'},
        {"GbkLowTrail", {0x81, 0x40}, S::Complete, 2, U'丂'},
        {"FourBytesEuroSign", {0x81, 0x30, 0x81, 0x30}, S::Complete, 4, U'\u0080'},
        {"FourBytesSupplementary", {0x90, 0x30, 0x81, 0x30}, S::Complete, 4, U'\U00010000'},
        {"LeadOnly", {0xD6}, S::NeedMore, 0, 0},
        {"FourBytesCutShort", {0x81, 0x30, 0x81}, S::NeedMore, 0, 0},
        {"LeadThenAscii", {0xD6, 'A' - 0x20}, S::Invalid, 1, 0},
        {"LeadThenDel", {0xD6, 0x7F}, S::Invalid, 1, 0},
        {"Byte80", {0x80, 'A'}, S::Invalid, 1, 0},
        {"ByteFF", {0xFF}, S::Invalid, 1, 0},
        {"FourBytesBadThird", {0x81, 0x30, 0x20, 0x30}, S::Invalid, 1, 0},
        {"FourBytesBadThirdSeenEarly", {0x81, 0x30, 0x20}, S::Invalid, 1, 0},
        {"FourBytesBeyondUnicode", {0xFE, 0x39, 0xFE, 0x39}, S::Invalid, 4, 0},
        {"Empty", {}, S::NeedMore, 0, 0},
    };
    for (const auto& c : cases) {
        const auto r = gb18030_next(c.bytes);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.length, c.length) << c.name;
        EXPECT_EQ(static_cast<std::uint32_t>(r.code_point), static_cast<std::uint32_t>(c.code_point))
            << c.name;
    }
}

}  // namespace
