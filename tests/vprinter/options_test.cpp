// The command line as parsed: the window's geometry and the head a model and options give.
#include "options.h"

#include <escpos/head.h>

#include <gtest/gtest.h>

namespace vprinter {
namespace {

struct GeometryCase {
    const char* text;
    std::optional<WindowGeometry> expected;  // nullopt: bad usage
};

class WindowGeometryOption : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(WindowGeometryOption, Parses)
{
    const std::vector<std::string_view> args{"--input", "in.bin", "--window", "--window-geometry",
                                             GetParam().text};
    const auto parsed = parse_options(args);
    if (!GetParam().expected) {
        EXPECT_EQ(parsed.status, ParseStatus::bad_usage);
        EXPECT_NE(parsed.error.find("--window-geometry"), std::string::npos) << parsed.error;
        return;
    }
    ASSERT_EQ(parsed.status, ParseStatus::run) << parsed.error;
    EXPECT_EQ(parsed.options.window_geometry, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WindowGeometryOption,
    ::testing::Values(GeometryCase{"600x700+730+0", WindowGeometry{600, 700, true, 730, 0}},
                      GeometryCase{"457x286", WindowGeometry{457, 286, false, 0, 0}},
                      GeometryCase{"+0+300", WindowGeometry{0, 0, true, 0, 300}},
                      GeometryCase{"16384x1+16384+16384", WindowGeometry{16384, 1, true, 16384, 16384}},
                      GeometryCase{"", std::nullopt}, GeometryCase{"600", std::nullopt},
                      GeometryCase{"600x", std::nullopt}, GeometryCase{"0x700", std::nullopt},
                      GeometryCase{"16385x700", std::nullopt}, GeometryCase{"600x700+", std::nullopt},
                      GeometryCase{"600x700+5", std::nullopt}, GeometryCase{"600x700+5+", std::nullopt},
                      GeometryCase{"600x700-5-5", std::nullopt}, GeometryCase{"600x700+-5+0", std::nullopt},
                      GeometryCase{"600x700+1+2+3", std::nullopt}, GeometryCase{"600X700", std::nullopt},
                      GeometryCase{" 600x700", std::nullopt}, GeometryCase{"99999999999x1", std::nullopt}));

TEST(WindowGeometryOption, NeedsTheWindowAndAValue)
{
    const std::vector<std::string_view> without_window{"--pty", "--window-geometry", "600x700+0+0"};
    EXPECT_EQ(parse_options(without_window).status, ParseStatus::bad_usage);
    const std::vector<std::string_view> without_value{"--pty", "--window", "--window-geometry"};
    EXPECT_EQ(parse_options(without_value).status, ParseStatus::bad_usage);
}

struct HeadCase {
    std::vector<std::string_view> options;  // after --input in.bin
    const char* model;                      // nullptr: bad usage
    int paper_mm = 0;
    int dpi = 0;
    int dots = 0;
    bool cutter = true;
};

class HeadOptions : public ::testing::TestWithParam<HeadCase> {};

// The model gives the defaults; --paper, --dpi and --dots win over it, and the
// model's width stays only while it fits the paper and resolution chosen.
TEST_P(HeadOptions, ModelThenExplicitOptions)
{
    const auto& c = GetParam();
    std::vector<std::string_view> args{"--input", "in.bin"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto parsed = parse_options(args);
    if (!c.model) {
        EXPECT_EQ(parsed.status, ParseStatus::bad_usage);
        EXPECT_FALSE(parsed.error.empty());
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
        return;
    }
    ASSERT_EQ(parsed.status, ParseStatus::run) << parsed.error;
    const Options& o = parsed.options;
    EXPECT_EQ(o.model.name, c.model);
    EXPECT_EQ(o.paper_mm, c.paper_mm);
    EXPECT_EQ(o.dpi, c.dpi);
    EXPECT_EQ(o.paper_dots, c.dots);
    EXPECT_EQ(o.model.autocutter, c.cutter);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HeadOptions,
    ::testing::Values(HeadCase{{}, "TV-80", 80, 203, 576}, HeadCase{{"--paper", "58"}, "TV-80", 58, 203, 384},
                      HeadCase{{"--paper", "56"}, "TV-80", 56, 203, 384},
                      HeadCase{{"--model", "TV-58"}, "TV-58", 58, 203, 384, false},
                      HeadCase{{"--model", "TV-58", "--paper", "80"}, "TV-58", 80, 203, 576, false},
                      HeadCase{{"--model", "TV-72"}, "TV-72", 80, 180, 512},
                      HeadCase{{"--model", "TV-72", "--dpi", "203"}, "TV-72", 80, 203, 512},
                      HeadCase{{"--model", "TV-72", "--paper", "58"}, "TV-72", 58, 180, 360},
                      HeadCase{{"--dpi", "180"}, "TV-80", 80, 180, 512},
                      HeadCase{{"--dots", "640"}, "TV-80", 80, 203, 640},
                      HeadCase{{"--dots", "512"}, "TV-80", 80, 203, 512},
                      HeadCase{{"--dots", "432", "--paper", "58"}, "TV-80", 58, 203, 432},
                      HeadCase{{"--paper", "58", "--model", "TV-80"}, "TV-80", 58, 203, 384},
                      // Refused: unknown values, and widths no head has for the paper and resolution.
                      HeadCase{{"--model", "TV-99"}, nullptr}, HeadCase{{"--model", "tv-80"}, nullptr},
                      HeadCase{{"--model"}, nullptr}, HeadCase{{"--dpi", "200"}, nullptr},
                      HeadCase{{"--dpi"}, nullptr}, HeadCase{{"--dpi", "203x"}, nullptr},
                      HeadCase{{"--dots", "600"}, nullptr}, HeadCase{{"--dots", "0"}, nullptr},
                      HeadCase{{"--dots", "-576"}, nullptr}, HeadCase{{"--dots", "99999999999"}, nullptr},
                      HeadCase{{"--dots"}, nullptr}, HeadCase{{"--dots", "576", "--dpi", "180"}, nullptr},
                      HeadCase{{"--dots", "576", "--paper", "58"}, nullptr},
                      HeadCase{{"--dots", "432", "--paper", "58", "--dpi", "180"}, nullptr},
                      HeadCase{{"--model", "TV-58", "--dots", "576"}, nullptr}));

TEST(HeadOptions, ModelListNeedsNothingElse)
{
    const std::vector<std::string_view> args{"--model", "list"};
    EXPECT_EQ(parse_options(args).status, ParseStatus::list_models);
    const std::string list = model_list();
    for (const auto& m : symbols::printer_models()) EXPECT_NE(list.find(m.name), std::string::npos) << list;
    EXPECT_NE(usage_text().find(list), std::string::npos);
}

// The heads escpos lists are the ones the command line takes, shows and
// names in its error: every width for its paper and resolution, and no other.
TEST(HeadOptions, EveryListedHeadIsTakenAndNamedInHelpAndErrors)
{
    const std::string help = usage_text();
    for (const auto& head : escpos::head::kHeadWidths) {
        const std::string paper = std::to_string(head.paper_mm);
        const std::string dpi = std::to_string(head.dpi);
        EXPECT_NE(help.find(paper), std::string::npos) << paper;
        std::string widths;
        for (int dots : head.dots) {
            if (dots == 0) continue;
            widths += (widths.empty() ? "" : ", ") + std::to_string(dots);
            const std::string text = std::to_string(dots);
            const std::vector<std::string_view> args{"--input", "x", "--paper", paper,
                                                     "--dpi",   dpi, "--dots",  text};
            const auto parsed = parse_options(args);
            EXPECT_EQ(parsed.status, ParseStatus::run)
                << paper << " mm " << dpi << " dpi " << dots << ": " << parsed.error;
            EXPECT_NE(help.find(text), std::string::npos) << dots << " missing from --help";
        }
        // A width no head of this kind has is refused, and the error lists those that exist.
        const std::vector<std::string_view> wrong{"--input", "x", "--paper", paper,
                                                  "--dpi",   dpi, "--dots",  "100"};
        const auto refused = parse_options(wrong);
        ASSERT_EQ(refused.status, ParseStatus::bad_usage);
        EXPECT_TRUE(refused.error.ends_with("it takes " + widths)) << refused.error;
    }
}

}  // namespace
}  // namespace vprinter
