// GS ( k symbols: settings, store, print and size reply as a client sends
// them, the printed symbol read back by a decoder we did not write.
#include "decode.h"
#include "symbols/matrix_codes.h"

#include <gtest/gtest.h>

using namespace vprinter::symbols;
using Bytes = std::vector<std::uint8_t>;
using Kind = MatrixOutcome::Kind;

namespace {

// One GS ( k function: cn, fn and its parameters, as the command carries them.
struct Function {
    // cn picks the symbology (constants at kPdf, kQr, kAztec, kDm) and fn the function within it.
    std::uint8_t cn, fn;
    Bytes parameters;
};

// Store function fn 80: the parameters are the m byte 48 followed by the data. A store with no m
// byte is ignored as out of range.
Function store(std::uint8_t cn, std::string_view data)
{
    Bytes p{48};
    p.insert(p.end(), data.begin(), data.end());
    return {cn, 80, p};
}

// Print function fn 81 with m 48; any other m, such as 49, is ignored as out of range.
Function print(std::uint8_t cn) { return {cn, 81, {48}}; }

// All functions go to the same MatrixCodes in order, so settings and stored data carry from one to
// the next. Only the last outcome is returned; with an empty list it is a default-constructed
// MatrixOutcome.
MatrixOutcome run(MatrixCodes& codes, const std::vector<Function>& functions)
{
    MatrixOutcome last;
    for (const auto& f : functions) last = codes.handle(f.cn, f.fn, f.parameters);
    return last;
}

// Rasterises the symbol through ink(x, y) over its full dot size. It then decodes with a quiet
// zone of the larger of 4 and the recommended module count, times the module width in dots: 4
// modules at width 3 gives a 12-pixel margin.
std::string read_back(const MatrixSymbol& s, ZXing::BarcodeFormat format)
{
    const int w = s.width_dots(), h = s.height_dots();
    std::vector<std::uint8_t> ink(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ink[static_cast<std::size_t>(y) * w + x] = s.ink(x, y);
    return symtest::decode(ink, w, h, std::max(4, s.recommended_quiet_modules) * s.module_width, format);
}

// Settings run first, and each must answer Set. Then the data is stored and printed; the expected
// symbol kind, module width and height in dots, and notes follow.
struct PrintCase {
    const char* name;
    std::vector<Function> settings;
    std::uint8_t cn;
    std::string data;
    ZXing::BarcodeFormat format;
    MatrixKind kind;
    int module_width, module_height;
    std::vector<MatrixNote> notes;
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class MatrixPrints : public ::testing::TestWithParam<PrintCase> {};

// Beyond the fields, the printed symbol must read back as the exact stored bytes. Printing twice
// without a new store must give identical modules.
TEST_P(MatrixPrints, ScansAsTheStoredData)
{
    const auto& c = GetParam();
    MatrixCodes codes;
    for (const auto& f : c.settings) EXPECT_EQ(codes.handle(f.cn, f.fn, f.parameters).kind, Kind::Set);
    EXPECT_EQ(run(codes, {store(c.cn, c.data)}).kind, Kind::Stored);
    const MatrixOutcome o = run(codes, {print(c.cn)});
    // When printing fails, the first note is described if there is one, so the failure shows why.
    ASSERT_EQ(o.kind, Kind::Printed) << (o.notes.empty() ? "" : describe(o.notes[0]));
    ASSERT_TRUE(o.symbol);
    const MatrixSymbol& s = *o.symbol;
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.module_width, c.module_width);
    EXPECT_EQ(s.module_height, c.module_height);
    EXPECT_EQ(o.notes, c.notes);
    EXPECT_EQ(read_back(s, c.format), c.data);
    // Stored data stays: printing again gives the same symbol.
    EXPECT_EQ(run(codes, {print(c.cn)}).symbol.value().modules, s.modules);
}

using F = ZXing::BarcodeFormat;
constexpr std::uint8_t kPdf = 48, kQr = 49, kAztec = 53, kDm = 54;
const std::string kUrl = "https://example.com/receipt?id=20261214-0042&total=17.50";

// Defaults give QR modules 3 × 3 dots and PDF417 modules 3 wide and 9 high. A PDF417 module is as
// high as its width times the fn 68 row height: with width 2 and row height 4 it is 8. QR model 1
// (fn 65, 49) prints as model 2 with a note. Micro QR with fn 69 set to 51 prints with the
// MicroQrLevelHAsQ note.
INSTANTIATE_TEST_SUITE_P(
    GsParenK, MatrixPrints,
    ::testing::Values(
        PrintCase{"QrDefaults", {}, kQr, kUrl, F::QRCode, MatrixKind::QrCode, 3, 3, {}},
        PrintCase{"QrModule6LevelH",
                  {{kQr, 67, {6}}, {kQr, 69, {51}}},
                  kQr,
                  "Receipt 0042",
                  F::QRCode,
                  MatrixKind::QrCode,
                  6,
                  6,
                  {}},
        PrintCase{"QrLevelMAndQ",
                  {{kQr, 69, {49}}, {kQr, 69, {50}}},
                  kQr,
                  kUrl,
                  F::QRCode,
                  MatrixKind::QrCode,
                  3,
                  3,
                  {}},
        PrintCase{"QrModel1PrintsModel2",
                  {{kQr, 65, {49, 0}}},
                  kQr,
                  "model one",
                  F::QRCode,
                  MatrixKind::QrCode,
                  3,
                  3,
                  {MatrixNote::QrModel1AsModel2}},
        PrintCase{"MicroQr",
                  {{kQr, 65, {51, 0}}, {kQr, 67, {4}}},
                  kQr,
                  "12345",
                  F::MicroQRCode,
                  MatrixKind::MicroQr,
                  4,
                  4,
                  {}},
        PrintCase{"MicroQrLevelH",
                  {{kQr, 65, {51, 0}}, {kQr, 69, {51}}, {kQr, 67, {4}}},
                  kQr,
                  "TABLE 7",
                  F::MicroQRCode,
                  MatrixKind::MicroQr,
                  4,
                  4,
                  {MatrixNote::MicroQrLevelHAsQ}},
        PrintCase{"Pdf417Defaults", {}, kPdf, kUrl, F::PDF417, MatrixKind::Pdf417, 3, 9, {}},
        PrintCase{"Pdf417ColumnsRowsModule",
                  {{kPdf, 65, {4}}, {kPdf, 66, {20}}, {kPdf, 67, {2}}, {kPdf, 68, {4}}},
                  kPdf,
                  "Order 42, table 7",
                  F::PDF417,
                  MatrixKind::Pdf417,
                  2,
                  8,
                  {}},
        PrintCase{"Pdf417LevelAndRatio",
                  {{kPdf, 69, {48, 56}}, {kPdf, 69, {49, 40}}},
                  kPdf,
                  "ratio forty",
                  F::PDF417,
                  MatrixKind::Pdf417,
                  3,
                  9,
                  {}},
        PrintCase{"Pdf417Truncated",
                  {{kPdf, 70, {1}}, {kPdf, 65, {3}}},
                  kPdf,
                  "truncated",
                  F::PDF417,
                  MatrixKind::TruncatedPdf417,
                  3,
                  9,
                  {}},
        PrintCase{"DataMatrix", {{kDm, 67, {4}}}, kDm, kUrl, F::DataMatrix, MatrixKind::DataMatrix, 4, 4, {}},
        PrintCase{"Aztec", {{kAztec, 67, {4}}}, kAztec, kUrl, F::Aztec, MatrixKind::Aztec, 4, 4, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Symbol width in modules is 69 + 17 per data column, so 5 columns give 154. The same MatrixCodes
// runs every iteration, so settings and data carry over.
TEST(MatrixCodes, Pdf417ColumnsAndRowsAreTheSymbolsShape)
{
    MatrixCodes codes;
    // 7 columns: 69 + 119 = 188 modules, × 3 dots = 564 dots.
    for (int columns : {1, 5, 7}) {  // 7 columns of 3-dot modules: 564 dots, inside 576
        const auto o = run(codes, {{kPdf, 65, {static_cast<std::uint8_t>(columns)}},
                                   {kPdf, 66, {30}},
                                   store(kPdf, "shape"),
                                   print(kPdf)});
        ASSERT_EQ(o.kind, Kind::Printed);
        EXPECT_EQ(o.symbol->columns, 69 + 17 * columns);  // start, row indicators, stop
        EXPECT_EQ(o.symbol->rows, 30);
    }
    // No new store here: the stored "shape" and the 30-row setting from the loop still apply.
    // Truncated PDF417 is 35 + 17 per column, so 5 columns give 120.
    const auto t = run(codes, {{kPdf, 70, {1}}, {kPdf, 65, {5}}, print(kPdf)});
    EXPECT_EQ(t.symbol.value().columns, 35 + 17 * 5);  // truncated: one right module only
}

// With no column setting, the encoder picks the widest column count that fits the print width
// given to the constructor. The width must therefore sit within one 17-module column of 3 dots (51
// dots) below the paper width.
TEST(MatrixCodes, Pdf417AutomaticColumnsFitThePrintArea)
{
    std::string text;
    for (int i = 0; i < 20; ++i) text += "Item " + std::to_string(i) + " 1 x 2.50;";
    for (int paper : {576, 384}) {
        MatrixCodes codes(paper);
        const auto o = run(codes, {store(kPdf, text), print(kPdf)});
        ASSERT_EQ(o.kind, Kind::Printed) << paper;
        EXPECT_LE(o.symbol->width_dots(), paper);
        EXPECT_GT(o.symbol->width_dots(), paper - 17 * 3);  // no room left for another column
        EXPECT_EQ(read_back(*o.symbol, F::PDF417), text);
    }
}

// rows_before starts at 0, so the first ratio only needs a positive row count.
TEST(MatrixCodes, RatioPicksTheLevelWithEnoughCorrection)
{
    // More correction asked for, more rows for the same data and columns.
    MatrixCodes codes;
    int rows_before = 0;
    for (std::uint8_t ratio : {1, 10, 40}) {
        // Columns are fixed at 6, so a higher fn 69 ratio (m 49) can only show up as more rows.
        const auto o = run(codes, {{kPdf, 65, {6}}, {kPdf, 69, {49, ratio}}, store(kPdf, kUrl), print(kPdf)});
        ASSERT_EQ(o.kind, Kind::Printed);
        EXPECT_GT(o.symbol->rows, rows_before) << int(ratio);
        rows_before = o.symbol->rows;
    }
}

// Store and print problems are Refused; bad settings and unknown functions are Ignored. Either way
// there is exactly one note and no symbol.
TEST(MatrixCodes, RefusesAndIgnoresWithAReason)
{
    struct Case {
        const char* name;
        std::vector<Function> functions;
        Kind kind;
        MatrixNote note;
    };
    const std::string too_much(3000, 'x');  // beyond QR version 40 at level H (1273 bytes)
    const Case cases[] = {
        {"PrintWithNothingStored", {print(kQr)}, Kind::Refused, MatrixNote::NoData},
        {"EmptyStore", {store(kQr, ""), print(kQr)}, Kind::Refused, MatrixNote::NoData},
        {"QrTooMuchData",
         {{kQr, 69, {51}}, store(kQr, too_much), print(kQr)},
         Kind::Refused,
         MatrixNote::DataDoesNotFit},
        {"Pdf417FixedShapeTooSmall",
         {{kPdf, 65, {1}}, {kPdf, 66, {3}}, store(kPdf, kUrl), print(kPdf)},
         Kind::Refused,
         MatrixNote::DataDoesNotFit},
        {"WiderThanThePaper",
         {{kQr, 67, {16}}, {kQr, 69, {51}}, store(kQr, kUrl + kUrl), print(kQr)},
         Kind::Refused,
         MatrixNote::WiderThanPrintArea},
        {"QrModule0", {{kQr, 67, {0}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"QrModule17", {{kQr, 67, {17}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"QrLevel52", {{kQr, 69, {52}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"QrModel4", {{kQr, 65, {52, 0}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"Pdf417Columns31", {{kPdf, 65, {31}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"Pdf417Rows2", {{kPdf, 66, {2}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"Pdf417Rows91", {{kPdf, 66, {91}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"Pdf417ModuleWidth9", {{kPdf, 67, {9}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"Pdf417RowHeight1", {{kPdf, 68, {1}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"Pdf417Level9", {{kPdf, 69, {48, 57}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"Pdf417Ratio41", {{kPdf, 69, {49, 41}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"Pdf417Option2", {{kPdf, 70, {2}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"StoreWithoutM", {{kQr, 80, {}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"PrintWithWrongM", {{kQr, 81, {49}}}, Kind::Ignored, MatrixNote::ParameterOutOfRange},
        {"MaxiCode", {store(50, "x"), print(50)}, Kind::Ignored, MatrixNote::UnknownFunction},
        {"UnknownQrFunction", {{kQr, 70, {1}}}, Kind::Ignored, MatrixNote::UnknownFunction},
    };
    for (const auto& c : cases) {
        // A fresh MatrixCodes per case, so no setting or stored data leaks from an earlier case.
        MatrixCodes codes;
        const auto o = run(codes, c.functions);
        EXPECT_EQ(o.kind, c.kind) << c.name;
        EXPECT_EQ(o.notes, std::vector<MatrixNote>{c.note}) << c.name;
        EXPECT_FALSE(o.symbol) << c.name;
    }
}

// The out-of-range 17 is ignored and width 5 stays. reset drops the stored data and returns the
// module width to its default of 3.
TEST(MatrixCodes, OutOfRangeSettingKeepsThePreviousOne)
{
    MatrixCodes codes;
    run(codes, {{kQr, 67, {5}}, {kQr, 67, {17}}, store(kQr, "keep")});
    EXPECT_EQ(run(codes, {print(kQr)}).symbol.value().module_width, 5);
    codes.reset();  // ESC @
    EXPECT_EQ(run(codes, {print(kQr)}).notes, std::vector<MatrixNote>{MatrixNote::NoData});
    EXPECT_EQ(run(codes, {store(kQr, "keep"), print(kQr)}).symbol.value().module_width, 3);
}

// fn 82 replies with the width and height in dots as ASCII decimal digits, each followed by 0x1F,
// then further fields, and ends with a NUL byte.
TEST(MatrixCodes, SizeReplyGivesTheDotsOfWhatWouldPrint)
{
    MatrixCodes codes;
    // "Hello" fits version 1 (21 x 21 modules) at level L: 210 dots with 10-dot modules.
    const auto o = run(codes, {{kQr, 67, {10}}, store(kQr, "Hello"), {kQr, 82, {48}}});
    EXPECT_EQ(o.kind, Kind::Replied);
    EXPECT_EQ(o.reply, (Bytes{0x37, 0x36, '2', '1', '0', 0x1F, '2', '1', '0', 0x1F, '1', 0x1F, '0', 0x00}));

    // A fresh instance with nothing stored reports a 0 × 0 size instead of refusing.
    const auto none = MatrixCodes().handle(kQr, 82, Bytes{48});
    EXPECT_EQ(none.reply, (Bytes{0x37, 0x36, '0', 0x1F, '0', 0x1F, '1', 0x1F, '1', 0x00}));

    // PDF417, 2 columns, 10 rows, module 2, row height 3: (69 + 34) x 2 by 10 x 6 dots.
    const auto pdf = run(codes, {{kPdf, 65, {2}},
                                 {kPdf, 66, {10}},
                                 {kPdf, 67, {2}},
                                 {kPdf, 68, {3}},
                                 store(kPdf, "size"),
                                 {kPdf, 82, {48}}});
    // Settings from the QR run above do not touch PDF417. Width is (69 + 34) modules × 2 = 206
    // dots; height is 10 rows × 2 × 3 = 60 dots.
    EXPECT_EQ(pdf.reply, (Bytes{0x37, 0x2F, '2', '0', '6', 0x1F, '6', '0', 0x1F, '1', 0x1F, '0', 0x00}));
}

}  // namespace
