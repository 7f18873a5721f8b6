// Commands that receipt generators send and a printer prints: the katakana
// page's graphics characters, user-defined characters, the character
// encoding, print and reverse feed, graphics in page mode, and what a
// command the engine skips tells the user. Each stream is written from the
// command references.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace vptest;

namespace {

bool has(const Printed& r, WarningCode code)
{
    return std::find(r.codes.begin(), r.codes.end(), code) != r.codes.end();
}

long ink(const Printed& r)
{
    long n = 0;
    for (const Raster& p : r.receipts) n += ink_count(p);
    return n;
}

// ------------------------------------------------ the katakana page's graphics

// Rules, boxes, suits and the date kanji that generators draw with ESC t 1.
TEST(KatakanaPage, GraphicsCharactersPrint)
{
    for (int byte : {0x80, 0x87, 0x8F, 0x95, 0x96, 0x98, 0x9F, 0xE0, 0xE9, 0xF1, 0xF8, 0xFD, 0xFE}) {
        const Printed r = run(bytes(ESC, 't', 1, byte, byte, LF));
        EXPECT_FALSE(has(r, WarningCode::UnprintableCharacter)) << std::hex << byte;
        EXPECT_GT(ink(r), 0) << std::hex << byte;
    }
}

// A ruled line: 0x95 (─) repeated draws one unbroken band across the characters.
TEST(KatakanaPage, RuleIsOneBand)
{
    const Printed r = run(bytes(ESC, 't', 1, std::string(10, '\x95'), LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    const Box box = ink_box(r.receipts[0]);
    EXPECT_EQ(box.width(), 10 * 12);
    EXPECT_LT(box.height(), 6);
}

// ------------------------------------------------ user-defined characters

// ESC & 3 c c x d1...d(3x): one character c, every dot of x columns set.
Bytes define_solid(int c, int x) { return bytes(ESC, '&', 3, c, c, x, std::string(3 * x, '\xFF')); }

struct UserCase {
    const char* name;
    Bytes stream;
    long ink;  // dots of the receipt; -1: as the font's own 'A'
    bool invalid;
};

void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }

class UserCharacters : public ::testing::TestWithParam<UserCase> {};

TEST_P(UserCharacters, PrintAsDefined)
{
    const auto& c = GetParam();
    const Printed r = run(c.stream);
    const long rom = ink(run(bytes("A", LF)));
    EXPECT_EQ(ink(r), c.ink < 0 ? rom : c.ink);
    EXPECT_EQ(has(r, WarningCode::InvalidParameters), c.invalid);
    EXPECT_FALSE(has(r, WarningCode::NotSupported));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, UserCharacters,
    ::testing::Values(
        UserCase{"DefinedAndSelected", bytes(define_solid('A', 12), ESC, '%', 1, "A", LF), 12 * 24, false},
        UserCase{"NarrowerThanTheCell", bytes(define_solid('A', 5), ESC, '%', 1, "A", LF), 5 * 24, false},
        UserCase{"FontBCellIs17High", bytes(ESC, 'M', 1, define_solid('A', 9), ESC, '%', 1, "A", LF), 9 * 17,
                 false},
        UserCase{"DefinedButNotSelected", bytes(define_solid('A', 12), "A", LF), -1, false},
        UserCase{"SelectedThenCancelled", bytes(define_solid('A', 12), ESC, '%', 1, ESC, '%', 0, "A", LF), -1,
                 false},
        UserCase{"OneCharacterCancelled", bytes(define_solid('A', 12), ESC, '%', 1, ESC, '?', 'A', "A", LF),
                 -1, false},
        UserCase{"ClearedByInitialize", bytes(define_solid('A', 12), ESC, '@', ESC, '%', 1, "A", LF), -1,
                 false},
        UserCase{"DefinedForTheOtherFont",
                 bytes(ESC, 'M', 1, define_solid('A', 9), ESC, 'M', 0, ESC, '%', 1, "A", LF), -1, false},
        // The download area holds characters at most as wide as the font's cell.
        UserCase{"WiderThanTheCellIsRefused", bytes(define_solid('A', 13), ESC, '%', 1, "A", LF), -1, true}));

// A redefinition replaces the glyph, also where the same character was printed before.
TEST(UserCharacters, RedefinitionPrintsTheNewGlyph)
{
    const Printed r = run(bytes(ESC, '%', 1, define_solid('A', 12), "A", LF, define_solid('A', 4), "A", LF));
    EXPECT_EQ(ink(r), 12 * 24 + 4 * 24);
}

// ------------------------------------------------ FS ( C fn 48: the encoding

Bytes encoding(int m) { return bytes(FS, '(', 'C', 2, 0, 48, m); }

TEST(CharacterEncoding, Utf8PrintsAsTheCodePageCharacters)
{
    // "Café €" in UTF-8, against the same characters from WPC1252 (ESC t 16).
    const Printed utf8 = run(bytes(encoding(2), "Caf\xC3\xA9 \xE2\x82\xAC", LF));
    const Printed page = run(bytes(ESC, 't', 16, "Caf\xE9 \x80", LF));
    ASSERT_EQ(utf8.receipts.size(), 1u);
    ASSERT_EQ(page.receipts.size(), 1u);
    EXPECT_EQ(utf8.receipts[0].dots, page.receipts[0].dots);
    EXPECT_EQ(utf8.warnings, std::vector<std::string>{});
}

TEST(CharacterEncoding, DigitFormAndBackToOneByte)
{
    const Printed back = run(bytes(encoding('2'), encoding('1'), "\x82", LF));
    const Printed plain = run(bytes("\x82", LF));
    ASSERT_EQ(back.receipts.size(), 1u);
    EXPECT_EQ(back.receipts[0].dots, plain.receipts[0].dots);
}

TEST(CharacterEncoding, RefusedValuesWarnAndKeepTheEncoding)
{
    for (const Bytes& refused : {encoding(3), encoding(0), bytes(FS, '(', 'C', 3, 0, 48, 2, 0)}) {
        const Printed r = run(bytes(encoding(2), refused, "\xC3\xA9", LF));
        EXPECT_TRUE(has(r, WarningCode::InvalidParameters));
        EXPECT_EQ(ink(r), ink(run(bytes(encoding(2), "\xC3\xA9", LF))));
    }
}

// ------------------------------------------------ ESC e: print and feed back

TEST(PrintAndFeedBack, PrintsTheLineAndWarnsForTheReverseFeed)
{
    const Printed r = run(bytes("ABC", ESC, 'e', 3, "DEF", LF));
    const Printed expected = run(bytes("ABC", ESC, 'J', 0, "DEF", LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(r.receipts[0].dots, expected.receipts[0].dots);
    EXPECT_EQ(std::count(r.codes.begin(), r.codes.end(), WarningCode::NotSupported), 1);
    // Feeding back no lines only prints.
    EXPECT_EQ(run(bytes("ABC", ESC, 'e', 0, "DEF", LF)).warnings, std::vector<std::string>{});
}

// ------------------------------------------------ skipped and ignored commands

struct SkipCase {
    const char* name;
    Bytes command;
    std::string warned;   // the command the one warning names; empty: quiet
    std::string ignored;  // the command told to on_ignored; empty: none
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class SkippedCommands : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkippedCommands, WarnWhenThePrintChangesAndStayQuietOtherwise)
{
    const auto& c = GetParam();
    std::vector<std::string> warnings, ignored;
    vprinter::Printer p({});
    p.on_warning = [&](const vprinter::Warning& w) { warnings.push_back(w.text); };
    p.on_ignored = [&](const std::string& name) { ignored.push_back(name); };
    p.feed(bytes("A", c.command, "B", LF));
    p.finish();
    if (c.warned.empty()) {
        EXPECT_EQ(warnings, std::vector<std::string>{});
    } else {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.warned), std::string::npos) << warnings[0];
    }
    EXPECT_EQ(ignored, c.ignored.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.ignored});
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SkippedCommands,
    ::testing::Values(SkipCase{"Colour", bytes(ESC, 'r', 1), "ESC r", ""},
                      SkipCase{"Italic", bytes(ESC, '4', 1), "ESC 4", ""},
                      SkipCase{"OtherDialectAlignment", bytes(ESC, GS, 'a', 1), "ESC GS", ""},
                      SkipCase{"KanjiCodeSystem", bytes(FS, 'C', 1), "FS C", ""},
                      SkipCase{"KanjiFont", bytes(FS, '(', 'A', 2, 0, 48, 0), "FS ( A", ""},
                      SkipCase{"Smoothing", bytes(GS, 'b', 1), "GS b", ""},
                      SkipCase{"CharacterEffects", bytes(GS, '(', 'N', 2, 0, 48, 49), "GS ( N", ""},
                      SkipCase{"DrawerPulse", bytes(ESC, 'p', 0, 25, 250), "", "ESC p"},
                      SkipCase{"Buzzer", bytes(ESC, 'B', 2, 1), "", "ESC B"},
                      SkipCase{"MaintenanceCounter", bytes(GS, 'g', '0', 0, 20, 0), "", "GS g"},
                      SkipCase{"Density", bytes(GS, 'E', 3), "", "GS E"}));

// ------------------------------------------------ GS ( L functions 112 and 50 in page mode

// GS ( L fn 112: an 8 x 8 graphic, every dot set, stored in the print buffer.
Bytes buffer_graphic()
{
    return bytes(GS, '(', 'L', 18, 0, 48, 112, 48, 1, 1, 49, 8, 0, 8, 0, std::string(8, '\xFF'));
}
Bytes print_buffer() { return bytes(GS, '(', 'L', 2, 0, 48, 50); }

TEST(GraphicsInPageMode, StoredGraphicPrintsWithThePage)
{
    const Printed r = run(bytes(ESC, 'L', buffer_graphic(), FF));
    EXPECT_EQ(ink(r), 64);
    EXPECT_EQ(r.warnings, std::vector<std::string>{});
    // In standard mode it waits for function 50, as before.
    EXPECT_EQ(ink(run(bytes(buffer_graphic(), print_buffer(), LF))), 64);
}

TEST(GraphicsInPageMode, PrintFunctionIsIgnoredWithAWarning)
{
    const Printed r = run(bytes(ESC, 'L', buffer_graphic(), print_buffer(), FF));
    EXPECT_EQ(ink(r), 64);  // printed once, with the page
    EXPECT_TRUE(has(r, WarningCode::NotInPageMode));
}

}  // namespace
