// GS k symbologies: what the printer accepts, prints and refuses.
#include "decode.h"
#include "symbols/linear_codes.h"

#include <gtest/gtest.h>

using namespace vprinter::symbols;

namespace {

// Copies the view byte for byte, so embedded NUL and control bytes (as in the Code93Nul and
// Code93ControlCharacters cases) reach the encoder unchanged.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Narrows m to the single byte the GS k command carries and encodes the data. The result is a
// variant holding either a LinearSymbol or a LinearError, which the tests inspect with get_if, get
// or holds_alternative.
LinearResult encode(int m, std::string_view data)
{
    const auto d = bytes(data);
    return encode_linear(static_cast<std::uint8_t>(m), d);
}

// The bars as printed with GS w module_dots, 60 dots high.
std::string print_and_read(const LinearSymbol& s, ZXing::BarcodeFormat format, int module_dots = 2)
{
    // linear_element_dots turns each element into a dot width for the given GS w module size. The
    // element list alternates bar and space, and the parameterised test checks that it starts and
    // ends with a bar, so even indexes are bars.
    const std::vector<int> dots = linear_element_dots(s, module_dots);
    // The picture is exactly as wide as all elements together, spaces included.
    int width = 0;
    for (int d : dots) width += d;
    const int height = 60;
    // Starts all white (0 = no ink); only bar columns are set below.
    std::vector<std::uint8_t> ink(static_cast<std::size_t>(width) * height, 0);
    int x = 0;
    for (std::size_t i = 0; i < dots.size(); ++i) {
        // An even index is a bar, whose columns are inked the full 60-dot height. An odd index is
        // a space, which only moves x on.
        if (i % 2 == 0)
            for (int y = 0; y < height; ++y)
                for (int k = 0; k < dots[i]; ++k) ink[static_cast<std::size_t>(y) * width + x + k] = 1;
        x += dots[i];
    }
    // A 40-pixel white margin on every side gives the decoder a quiet zone, which the element list
    // does not include (the EAN-13 test counts 95 modules without quiet zones).
    return symtest::decode(ink, width, height, 40, format);
}

// One symbol that must print. It holds the GS k selector m, the data bytes, the decoder format,
// the text a scanner must read, the text printed with the bars, and used, the number of data bytes
// the encoder took. used can be shorter than the data: in "AB*CD" the inner star ends the symbol
// after 3 bytes.
struct PrintCase {
    const char* name;
    int m;
    std::string data;
    ZXing::BarcodeFormat format;
    std::string decoded;  // what a scanner reads
    std::string hri;      // what the printer prints with the bars
    std::size_t used;
};

// gtest prints this case name in failure messages instead of a byte dump of the struct.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class LinearPrints : public ::testing::TestWithParam<PrintCase> {};

// Each case must encode, scan back through the external decoder to the expected text, carry the
// expected human-readable text, report the bytes used, and have an odd element count.
TEST_P(LinearPrints, ScansAsTheDataAndPrintsItsText)
{
    const auto& c = GetParam();
    const LinearResult r = encode(c.m, c.data);
    // get_if returns null when encoding failed, so the ASSERT stops here and prints the error's
    // description instead of dereferencing null.
    const auto* s = std::get_if<LinearSymbol>(&r);
    ASSERT_NE(s, nullptr) << describe(std::get<LinearError>(r));
    EXPECT_EQ(print_and_read(*s, c.format), c.decoded);
    EXPECT_EQ(s->hri, c.hri);
    EXPECT_EQ(s->used, c.used);
    EXPECT_EQ(s->elements.size() % 2, 1u) << "bars at both ends";
}

using F = ZXing::BarcodeFormat;
// The selectors pair up: 0 and 65 give UPC-A, 1 and 66 UPC-E, 2 and 67 EAN-13, 3 and 68 EAN-8, 4
// and 69 Code 39, 5 and 70 ITF, 6 and 71 Codabar. Check digits are appended when missing: for
// UPC-A 03600029145 the odd-position digits sum to 14, and 14 × 3 = 42; the even-position digits
// add 16, giving 58, so the check digit is 2. For EAN-8 9638507 the weighted sum is 86, so the
// check digit is 4. In GS1 data a "*" becomes the computed check digit. Code 93 text is framed by
// □ and shows control bytes as ■ plus a letter.
INSTANTIATE_TEST_SUITE_P(
    GsK, LinearPrints,
    ::testing::Values(
        PrintCase{"UpcAElevenDigits", 0, "03600029145", F::UPCA, "036000291452", "036000291452", 11},
        PrintCase{"UpcAWithCheckDigit", 65, "036000291452", F::UPCA, "036000291452", "036000291452", 12},
        PrintCase{"UpcESixDigits", 1, "123456", F::UPCE, "01234565", "01234565", 6},
        PrintCase{"UpcESevenWithNumberSystem", 66, "0123456", F::UPCE, "01234565", "01234565", 7},
        PrintCase{"UpcEEightWithCheckDigit", 66, "01234565", F::UPCE, "01234565", "01234565", 8},
        PrintCase{"UpcEFromUpcAEnding3", 1, "01230000045", F::UPCE, "01234531", "01234531", 11},
        PrintCase{"UpcEFromUpcAEnding0", 66, "012000003455", F::UPCE, "01234505", "01234505", 12},
        PrintCase{"UpcEFromUpcAEnding4", 66, "01234000005", F::UPCE, "01234543", "01234543", 11},
        PrintCase{"UpcEFromUpcAEnding9", 66, "01234500009", F::UPCE, "01234596", "01234596", 11},
        PrintCase{"Ean13TwelveDigits", 2, "400638133393", F::EAN13, "4006381333931", "4006381333931", 12},
        PrintCase{"Ean13WithCheckDigit", 67, "4006381333931", F::EAN13, "4006381333931", "4006381333931", 13},
        PrintCase{"Ean8SevenDigits", 3, "9638507", F::EAN8, "96385074", "96385074", 7},
        PrintCase{"Ean8WithCheckDigit", 68, "96385074", F::EAN8, "96385074", "96385074", 8},
        PrintCase{"Code39StartStopAdded", 4, "ABC-123", F::Code39, "ABC-123", "*ABC-123*", 7},
        PrintCase{"Code39StartStopGiven", 69, "*ABC $/+%.*", F::Code39, "ABC $/+%.", "*ABC $/+%.*", 11},
        PrintCase{"Code39InnerStarEndsTheSymbol", 69, "AB*CD", F::Code39, "AB", "*AB*", 3},
        PrintCase{"ItfEvenDigits", 70, "12345678", F::ITF, "12345678", "12345678", 8},
        PrintCase{"ItfNulEndedOddDropsTheLastDigit", 5, "1234567", F::ITF, "123456", "123456", 7},
        PrintCase{"Codabar", 71, "A40156B", F::Codabar, "A40156B", "A40156B", 7},
        PrintCase{"CodabarSymbols", 6, "C$-:/.+D", F::Codabar, "C$-:/.+D", "C$-:/.+D", 8},
        PrintCase{"Code93", 72, "CODE-93 x", F::Code93, "CODE-93 x", "\u25A1CODE-93 x\u25A1", 9},
        PrintCase{"Gs1_128CheckDigitAndTwoFields", 74, "(01)9501234567890* {1(3102)000400", F::Code128,
                  "01950123456789033102000400", "(01)95012345678903  (3102)000400", 33},
        PrintCase{"Gs1_128VariableFieldGetsASeparator", 74, "(10)ABC-1(21)X{(Y", F::Code128,
                  "10ABC-1\x1D"
                  "21X(Y",
                  "(10)ABC-1(21)X(Y", 17},
        // Most senders give the element string without parentheses; a leading {1 is the start's FNC1.
        PrintCase{"Gs1_128WithoutParentheses", 74, "0109501101530003", F::Code128, "0109501101530003",
                  "0109501101530003", 16},
        PrintCase{"Gs1_128WithoutParenthesesFnc1Separates", 74, "{110ABC-1{121X", F::Code128,
                  "10ABC-1\x1D"
                  "21X",
                  "10ABC-1 21X", 14},
        PrintCase{"DataBar", 75, "2001234567890", F::DataBar, "20012345678909", "(01)20012345678909", 13},
        PrintCase{"DataBarTruncated", 76, "0950110153000", F::DataBar, "09501101530003", "(01)09501101530003",
                  13},
        PrintCase{"DataBarExpanded", 78, "(01)9501234567890*(3103)000123", F::DataBarExpanded,
                  "(01)95012345678903(3103)000123", "(01)95012345678903(3103)000123", 30},
        PrintCase{"Code93Nul", 72, std::string("A\0B", 3), F::Code93, std::string("A\0B", 3),
                  "\u25A1A\u25A0UB\u25A1", 3},
        PrintCase{"Code93ControlCharacters", 72, "Co\rde\x7F", F::Code93, "Co\rde\x7F",
                  "\u25A1Co\u25A0Mde\u25A0F\u25A1", 6}),
    [](const auto& info) { return std::string(info.param.name); });

// A selector and data that the encoder must refuse, with the exact LinearError expected.
struct RefuseCase {
    const char* name;
    int m;
    std::string data;
    LinearError error;
};

void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.name; }

class LinearRefuses : public ::testing::TestWithParam<RefuseCase> {};

// The result must hold the error alternative and the expected reason; on a mismatch the actual
// error's description is printed.
TEST_P(LinearRefuses, WithTheReason)
{
    const auto& c = GetParam();
    const LinearResult r = encode(c.m, c.data);
    ASSERT_TRUE(std::holds_alternative<LinearError>(r));
    EXPECT_EQ(std::get<LinearError>(r), c.error) << describe(std::get<LinearError>(r));
}

// Refusals cover length, character, check digit and start/stop faults. Beyond those: UPC-E with
// number system 1 is refused, and so is a UPC-A that has no zero-suppressed form. "**" is refused
// for length because no character lies between the stars. An AI with no data after it, as in
// "(10)", is refused for length. Selectors 7 and 9 are unknown although 72 and 74 encode, 73 and
// 77 are unknown too, and 80 lies past the table.
INSTANTIATE_TEST_SUITE_P(
    GsK, LinearRefuses,
    ::testing::Values(RefuseCase{"UpcATooShort", 65, "0360002914", LinearError::BadLength},
                      RefuseCase{"UpcATooLong", 0, "0360002914520", LinearError::BadLength},
                      RefuseCase{"UpcALetter", 65, "03600029145A", LinearError::BadCharacter},
                      RefuseCase{"UpcAWrongCheckDigit", 65, "036000291453", LinearError::BadCheckDigit},
                      RefuseCase{"UpcEFiveDigits", 66, "12345", LinearError::BadLength},
                      RefuseCase{"UpcENumberSystem1", 66, "1123456", LinearError::BadNumberSystem},
                      RefuseCase{"UpcEWrongCheckDigit", 66, "01234566", LinearError::BadCheckDigit},
                      RefuseCase{"UpcAWithoutUpcEForm", 66, "01234567890", LinearError::NotCompressible},
                      RefuseCase{"Ean13WrongCheckDigit", 67, "4006381333932", LinearError::BadCheckDigit},
                      RefuseCase{"Ean13ElevenDigits", 2, "40063813339", LinearError::BadLength},
                      RefuseCase{"Ean8WrongCheckDigit", 68, "96385075", LinearError::BadCheckDigit},
                      RefuseCase{"Ean8Space", 3, "963 507", LinearError::BadCharacter},
                      RefuseCase{"Code39Lowercase", 69, "abc", LinearError::BadCharacter},
                      RefuseCase{"Code39OnlyStartStop", 69, "**", LinearError::BadLength},
                      RefuseCase{"ItfCountedOdd", 70, "123", LinearError::BadLength},
                      RefuseCase{"ItfOneDigit", 5, "1", LinearError::BadLength},
                      RefuseCase{"ItfLetter", 70, "12A4", LinearError::BadCharacter},
                      RefuseCase{"CodabarNoStartStop", 71, "40156", LinearError::BadStartStop},
                      RefuseCase{"CodabarStopInside", 71, "A40B56B", LinearError::BadStartStop},
                      RefuseCase{"CodabarLetterE", 71, "A4E6B", LinearError::BadCharacter},
                      RefuseCase{"Code93Empty", 72, "", LinearError::BadLength},
                      RefuseCase{"Code93HighByte", 72, "A\x80", LinearError::BadCharacter},
                      RefuseCase{"Code93HasNoNulEndedForm", 7, "ABC", LinearError::UnknownSystem},
                      RefuseCase{"Code128IsNotHere", 73, "{BABC", LinearError::UnknownSystem},
                      RefuseCase{"Gs1WithoutAi", 74, "X501234567890", LinearError::BadApplicationIdentifier},
                      RefuseCase{"Gs1BareAiOneDigit", 74, "1A", LinearError::BadApplicationIdentifier},
                      RefuseCase{"Gs1BareFieldAfterFnc1WithoutAi", 74, "10AB{1C",
                                 LinearError::BadApplicationIdentifier},
                      RefuseCase{"Gs1AiOneDigit", 74, "(1)ABC", LinearError::BadApplicationIdentifier},
                      RefuseCase{"Gs1AiLetters", 74, "(1A)ABC", LinearError::BadApplicationIdentifier},
                      RefuseCase{"Gs1AiUnclosed", 74, "(10ABC", LinearError::BadApplicationIdentifier},
                      RefuseCase{"Gs1AiWithoutData", 74, "(10)", LinearError::BadLength},
                      RefuseCase{"Gs1Fnc3", 74, "(10)A{3B", LinearError::BadCharacter},
                      RefuseCase{"Gs1UnknownEscape", 74, "(10)A{Q", LinearError::BadCharacter},
                      RefuseCase{"Gs1ControlCharacter", 74, "(10)A\tB", LinearError::BadCharacter},
                      RefuseCase{"Gs1OneByte", 74, "(", LinearError::BadLength},
                      RefuseCase{"DataBarTwelveDigits", 75, "200123456789", LinearError::BadLength},
                      RefuseCase{"DataBarLetter", 76, "20012345678A0", LinearError::BadCharacter},
                      RefuseCase{"DataBarLimitedNotHere", 77, "0950110153000", LinearError::UnknownSystem},
                      RefuseCase{"Gs1HasNoNulEndedForm", 9, "(10)A", LinearError::UnknownSystem},
                      RefuseCase{"BeyondTheTable", 80, "123", LinearError::UnknownSystem}),
    [](const auto& info) { return std::string(info.param.name); });

// In two-width symbologies an element value of 2 marks a wide element. linear_element_dots makes
// narrow elements n dots and wide ones 2.5 n rounded up, so 4 gives 10 and 6 gives 15.
TEST(LinearElementDots, TwoWidthSymbologiesTakeTheWideWidthFromGsW)
{
    // std::get throws bad_variant_access if encoding failed, which fails the test rather than
    // reading a wrong alternative.
    const auto s = std::get<LinearSymbol>(encode(69, "A"));
    ASSERT_TRUE(s.two_width);
    // GS w n: narrow n dots, wide 2.5 n rounded up (2 -> 5, 3 -> 8, 5 -> 13).
    for (auto [n, wide] : {std::pair{2, 5}, {3, 8}, {4, 10}, {5, 13}, {6, 15}}) {
        const auto dots = linear_element_dots(s, n);
        // Every element is either narrow (n dots) or wide; no third width appears.
        for (std::size_t i = 0; i < dots.size(); ++i) EXPECT_EQ(dots[i], s.elements[i] == 2 ? wide : n);
    }
    // Code 39 "*A*": 3 characters of 9 elements (3 wide) and 2 gaps.
    EXPECT_EQ(s.elements.size(), 3u * 9 + 2);
}

// At GS w 1 the wide element rounds up to 3 dots, a 3:1 ratio; at 2 it is 5 dots, 2.5:1. Each
// width must still decode to the same text.
TEST(LinearElementDots, TwoWidthSymbologiesScanAtEveryGsWWidth)
{
    struct Case {
        int m;
        std::string data;
        ZXing::BarcodeFormat format;
        std::string decoded;
    };
    const Case cases[] = {{69, "TIVREN-42", F::Code39, "TIVREN-42"},
                          {70, "0123456789", F::ITF, "0123456789"},
                          {71, "B12.50-7D", F::Codabar, "B12.50-7D"}};
    for (const auto& c : cases) {
        const auto s = std::get<LinearSymbol>(encode(c.m, c.data));
        for (int n = 1; n <= 6; ++n)
            EXPECT_EQ(print_and_read(s, c.format, n), c.decoded) << c.m << " GS w " << n;
    }
}

// In module symbologies each element holds its width in modules, so summing the elements counts
// modules and every module is scaled by the same GS w width: 95 × 3 = 285 dots.
TEST(LinearElementDots, ModuleSymbologiesScaleEveryModule)
{
    const auto s = std::get<LinearSymbol>(encode(67, "4006381333931"));
    int modules = 0;
    for (auto e : s.elements) modules += e;
    EXPECT_EQ(modules, 95);  // EAN-13 without quiet zones
    int dots = 0;
    for (int d : linear_element_dots(s, 3)) dots += d;
    EXPECT_EQ(dots, 95 * 3);
}

}  // namespace
