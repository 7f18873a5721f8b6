// The head the printer is built with: its resolution sets what motion units
// are in dots, its width the print area; the model says whether cuts cut.
#include "core/caps.h"
#include "support.h"

#include <symbols/status_replies.h>

#include <gtest/gtest.h>

namespace vptest {
namespace {

vprinter::PrinterOptions head(int dpi, int dots = 576)
{
    vprinter::PrinterOptions o;
    o.dpi = dpi;
    o.paper_dots = dots;
    return o;
}

struct UnitCase {
    const char* name;
    Bytes stream;
    int height_203;  // the receipt's height at 203 dpi
    int height_180;  // and at 180 dpi, where the default vertical unit is 1/360 inch
};

class VerticalUnits : public ::testing::TestWithParam<UnitCase> {};

TEST_P(VerticalUnits, FeedAsTheResolutionSays)
{
    const auto& c = GetParam();
    for (const auto& [dpi, height] : {std::pair{203, c.height_203}, std::pair{180, c.height_180}}) {
        const Printed r = run(c.stream, head(dpi));
        ASSERT_EQ(r.receipts.size(), 1u) << dpi;
        EXPECT_EQ(r.receipts[0].height, height) << dpi;
        EXPECT_EQ(r.warnings, std::vector<std::string>{}) << dpi;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Head, VerticalUnits,
    ::testing::Values(
        // ESC 2 and the start-up spacing are 1/6 inch: 33.8 and 30 dots.
        UnitCase{"DefaultSpacing", bytes(LF), 34, 30},
        UnitCase{"SpacingAfterEsc2", bytes(ESC, '3', 0, ESC, '2', LF, LF), 68, 60},
        UnitCase{"FeedInDefaultUnits", bytes(ESC, 'J', 100), 100, 50},
        UnitCase{"SpacingInDefaultUnits", bytes(ESC, '3', 60, LF), 60, 30},
        // GS P y = 0 restores the default unit.
        UnitCase{"UnitRestored", bytes(GS, 'P', 0, 100, GS, 'P', 0, 0, ESC, 'J', 100), 100, 50},
        // 1/60 inch: 10 units are 33.8 dots at 203 dpi, 30 at 180.
        UnitCase{"FeedInSixtieths", bytes(GS, 'P', 0, 60, ESC, 'J', 10), 34, 30},
        UnitCase{"FeedLinesOfSixths", bytes(GS, 'P', 0, 6, ESC, '3', 1, ESC, 'd', 3), 102, 90},
        // The cut's feed (form B) is in the vertical unit too.
        UnitCase{"FeedBeforeCut", bytes(ESC, '3', 0, GS, 'V', 65, 120), 120, 60}),
    [](const auto& info) { return std::string(info.param.name); });

struct PositionCase {
    const char* name;
    Bytes stream;  // puts one character
    int x_203;     // where its ink starts at 203 dpi
    int x_180;
};

class HorizontalUnits : public ::testing::TestWithParam<PositionCase> {};

TEST_P(HorizontalUnits, PositionAsTheResolutionSays)
{
    const auto& c = GetParam();
    for (const auto& [dpi, x] : {std::pair{203, c.x_203}, std::pair{180, c.x_180}}) {
        const Printed r = run(bytes(ESC, '3', 0, c.stream, "|", LF), head(dpi, dpi == 203 ? 576 : 512));
        ASSERT_EQ(r.receipts.size(), 1u) << dpi;
        const Box b = ink_box(r.receipts[0]);
        ASSERT_FALSE(b.empty) << dpi;
        EXPECT_EQ(b.x0 - ink_box(run(bytes(ESC, '3', 0, "|", LF)).receipts.at(0)).x0, x) << dpi;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Head, HorizontalUnits,
    ::testing::Values(
        // The default horizontal unit is one dot at either resolution.
        PositionCase{"DefaultUnit", bytes(ESC, '$', 90, 0), 90, 90},
        // 1/60 inch: 30 units are 101.5 dots at 203 dpi (rounded up), 90 at 180.
        PositionCase{"AbsoluteInSixtieths", bytes(GS, 'P', 60, 0, ESC, '$', 30, 0), 102, 90},
        PositionCase{"LeftMarginInSixtieths", bytes(GS, 'P', 60, 0, GS, 'L', 30, 0), 102, 90},
        PositionCase{"RelativeInTenths", bytes(GS, 'P', 10, 0, ESC, '\\', 1, 0), 20, 18}),
    [](const auto& info) { return std::string(info.param.name); });

// The page-mode area's default height is 1662 default vertical units: 1662
// dots at 203 dpi, 831 (117.3 mm) at 180.
TEST(Head, DefaultPageAreaIsInDefaultVerticalUnits)
{
    for (const auto& [dpi, dots, height] : {std::tuple{203, 576, 1662}, std::tuple{180, 512, 831}}) {
        const Printed r = run(bytes(GS, 'P', 0, 100, ESC, 'L', "A", FF), head(dpi, dots));
        ASSERT_EQ(r.receipts.size(), 1u) << dpi;
        EXPECT_EQ(r.receipts[0].width, dots) << dpi;
        EXPECT_EQ(r.receipts[0].height, height) << dpi;
        // After FF and after ESC @ the area is the default again, whatever GS P says now.
        const Printed again = run(bytes(ESC, 'L', ESC, 'W', 0, 0, 0, 0, 100, 0, 100, 0, "A", FF, GS, 'P', 0,
                                        100, ESC, 'L', "A", FF),
                                  head(dpi, dots));
        ASSERT_EQ(again.receipts.size(), 1u) << dpi;
        EXPECT_EQ(again.receipts[0].height, 100 * dpi / (dpi == 203 ? 203 : 360) + height) << dpi;
    }
}

struct WidthCase {
    int dpi;
    int dots;
};

class HeadWidth : public ::testing::TestWithParam<WidthCase> {};

// Font A is 12 dots wide at any resolution: a line holds dots / 12 of them.
TEST_P(HeadWidth, PrintAreaIsTheWholeHead)
{
    const auto [dpi, dots] = GetParam();
    const int per_line = dots / 12;
    const Printed full = run(bytes(ESC, '3', 0, std::string(per_line, 'W'), LF), head(dpi, dots));
    ASSERT_EQ(full.receipts.size(), 1u);
    EXPECT_EQ(full.receipts[0].width, dots);
    EXPECT_EQ(full.receipts[0].height, 24);  // one line
    EXPECT_GT(ink_box(full.receipts[0]).x1, dots - 12);

    const Printed wrapped = run(bytes(ESC, '3', 0, std::string(per_line + 1, 'W'), LF), head(dpi, dots));
    EXPECT_EQ(wrapped.receipts.at(0).height, 48);

    // GS W wider than the head is held to it; GS L leaves what is right of it.
    const Printed wide =
        run(bytes(ESC, '3', 0, GS, 'W', 0xFF, 0xFF, std::string(per_line, 'W'), LF), head(dpi, dots));
    EXPECT_EQ(wide.receipts.at(0).height, 24);
    const int margin = dots - 24;
    const Printed margined =
        run(bytes(ESC, '3', 0, GS, 'L', margin & 0xFF, margin >> 8, "WWW", LF), head(dpi, dots));
    const Raster& m = margined.receipts.at(0);
    EXPECT_EQ(m.height, 48);
    EXPECT_GE(ink_box(m).x0, margin);
    EXPECT_LE(ink_box(m).x1, dots);

    // An image as wide as the head prints whole; a wider one is clipped to it.
    const int bytes_wide = (dots + 8) / 8;
    Bytes image = bytes(GS, 'v', '0', 0, bytes_wide, 0, 1, 0);
    append(image, Bytes(bytes_wide, 0xFF));
    const Printed clipped = run(image, head(dpi, dots));
    ASSERT_EQ(clipped.receipts.size(), 1u);
    EXPECT_EQ(ink_count(clipped.receipts[0]), dots);
}

INSTANTIATE_TEST_SUITE_P(Head, HeadWidth,
                         ::testing::Values(WidthCase{203, 512}, WidthCase{203, 576}, WidthCase{203, 640},
                                           WidthCase{203, 384}, WidthCase{203, 432}, WidthCase{180, 512},
                                           WidthCase{180, 360}),
                         [](const auto& info) {
                             return std::to_string(info.param.dpi) + "dpi_" + std::to_string(info.param.dots);
                         });

// ------------------------------------------------------------------ models

Bytes identity_requests() { return bytes(GS, 'I', 1, GS, 'I', 2, GS, 'I', 3, GS, 'I', 67, GS, 'I', 68); }

TEST(Models, EachAnswersGsIForItself)
{
    struct Expected {
        const char* name;
        std::uint8_t model_id;
        std::uint8_t type_id;  // bit 0 multi-byte characters, bit 1 autocutter
        const char* serial;
    };
    const std::vector<Expected> expected{
        {"TV-80", 0x20, 0x03, "TV80000001"},
        {"TV-58", 0x21, 0x01, "TV58000001"},
        {"TV-72", 0x22, 0x03, "TV72000001"},
    };
    const auto models = vprinter::symbols::printer_models();
    ASSERT_EQ(models.size(), expected.size());
    for (std::size_t i = 0; i < models.size(); ++i) {
        const auto& e = expected[i];
        EXPECT_EQ(models[i].name, e.name);
        vprinter::PrinterOptions options;
        options.model = models[i];
        vprinter::Printer printer(options);
        Bytes sent;
        printer.on_reply = [&](std::span<const std::uint8_t> b) {
            sent.insert(sent.end(), b.begin(), b.end());
        };
        printer.feed(identity_requests());
        EXPECT_EQ(sent, bytes(e.model_id, e.type_id, 0x01, '_', e.name, 0, '_', e.serial, 0)) << e.name;
    }
}

// A printer without an autocutter ignores the cuts (manuals: "if an
// autocutter is not provided, this command is ignored"); GS V 65/66 still
// feed. The paper comes off as one receipt when the input ends.
TEST(Models, WithoutCutterNothingIsCut)
{
    vprinter::PrinterOptions options;
    options.model = *vprinter::symbols::printer_model_named("TV-58");
    options.paper_dots = options.model.paper_dots;
    const Bytes stream = bytes(ESC, '3', 0, "A", LF, GS, 'V', 0, "B", LF, GS, 'V', 66, 40, "C", LF, GS, 'V',
                               104, 40, ESC, 'i', ESC, 'm', "D", LF, GS, 'V', 97, 5);
    const Printed r = run(stream, options);
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(r.receipts[0].width, 384);
    EXPECT_EQ(r.receipts[0].height, 4 * 24 + 40);
    EXPECT_EQ(r.codes, std::vector<WarningCode>(6, WarningCode::NoCutter));
    EXPECT_NE(r.warnings.at(1).find("paper fed, not cut"), std::string::npos) << r.warnings.at(1);

    // With a cutter, the same stream is four receipts (ESC i and ESC m find nothing to cut).
    EXPECT_EQ(run(stream).receipts.size(), 4u);
}

// Software for such printers never cuts: a roll that reaches the longest
// receipt is torn off as one, and nothing printed after it is lost.
TEST(Models, WithoutCutterAFullRollIsTornOffAndPrintingGoesOn)
{
    vprinter::PrinterOptions options;
    options.model = *vprinter::symbols::printer_model_named("TV-58");
    options.paper_dots = options.model.paper_dots;
    Bytes stream;
    for (int i = 0; i < 800; ++i) append(stream, bytes("line", LF));
    const Printed r = run(stream, options, 4096);
    ASSERT_EQ(r.receipts.size(), 2u);
    // 705 lines of 34 dots fill 23,970 of the 23,976 rows; the next does not fit.
    EXPECT_EQ(r.receipts[0].height, 705 * 34);
    EXPECT_EQ(r.receipts[1].height, 95 * 34);
    EXPECT_EQ(r.codes, std::vector{WarningCode::PaperTornOff});
    EXPECT_FALSE(ink_box(r.receipts[0], 704 * 34, 705 * 34).empty);
    EXPECT_FALSE(ink_box(r.receipts[1], 0, 34).empty);
}

// ------------------------------------------------------------------ receipt length

// A receipt of 3 m prints whole at either resolution; a dot more is dropped
// with the one warning, and the next cut starts afresh.
TEST(Head, ThreeMetresOfReceiptPrintWhole)
{
    for (const auto& [dpi, dots] : {std::pair{203, 23976}, std::pair{180, 21260}}) {
        ASSERT_EQ(vprinter::limits::receipt_max_dots(dpi), dots);
        // Lines of text 1/6 inch apart, then one of the rest that ends on the last dot row.
        const int line = (dpi + 3) / 6;
        const int lines = dots / line - 1;
        const int rest = dots - lines * line;  // taller than the text
        Bytes stream = bytes(GS, 'P', 0, dpi);
        for (int i = 0; i < lines; ++i) append(stream, bytes("line", LF));
        append(stream, bytes(ESC, '3', rest, "end", LF));
        const Printed whole = run(stream, head(dpi, 640), 4096);
        ASSERT_EQ(whole.receipts.size(), 1u) << dpi;
        EXPECT_EQ(whole.receipts[0].height, dots) << dpi;
        EXPECT_EQ(whole.warnings, std::vector<std::string>{}) << dpi;
        EXPECT_FALSE(ink_box(whole.receipts[0], dots - rest, dots).empty) << dpi;  // "end" printed

        append(stream, bytes(ESC, 'J', 1, "lost", LF, GS, 'V', 0, "next", LF));
        const Printed over = run(stream, head(dpi, 640), 4096);
        ASSERT_EQ(over.receipts.size(), 2u) << dpi;
        EXPECT_EQ(over.receipts[0].height, dots) << dpi;
        EXPECT_EQ(over.codes, std::vector{WarningCode::ReceiptTooLong}) << dpi;
        EXPECT_EQ(over.receipts[1].height, rest) << dpi;
    }
}

}  // namespace
}  // namespace vptest
