// The modes and values commands set, which ESC @ returns to their defaults.
#pragma once

#include <escpos/head.h>
#include "core/fonts.h"

#include <array>
#include <vector>

namespace vprinter {

// The page-mode area's default height, in default vertical motion units.
inline constexpr int kDefaultPageHeight = 1662;

struct PageArea {
    int x = 0, y = 0, w = 0, h = 0;
};

// Values kept apart for standard and page mode are indexed by mode(): 0 standard, 1 page.
struct Settings {
    Font font = Font::A;
    bool emphasis = false, double_strike = false, reverse = false, upside_down = false, rotate = false;
    int underline = 0, cjk_underline = 0;
    int wmul = 1, hmul = 1;
    int justify = 0;
    int dpi = escpos::head::kDotsPerInch;  // the head's, fixed for the engine's life
    int hunit = dpi, vunit = dpi;
    int left_margin = 0, print_width = 0;
    std::array<int, 2> right_spacing{0, 0};  // dots
    std::array<int, 2> cjk_left{0, 0}, cjk_right{0, 0};
    std::array<int, 2> line_spacing{};
    std::vector<int> tabs;  // dots from the left margin
    bool chinese = false;
    int code_page = 0;             // ESC t
    bool user_characters = false;  // ESC %
    bool utf8 = false;             // FS ( C fn 48: text is UTF-8 rather than one byte a character
    int international_set = 0;     // ESC R
    int hri_position = 0;
    Font hri_font = Font::A;
    int bar_height = 162, bar_module = 3;
    int direction = 0;
    PageArea area;

    static Settings defaults(int dpi, int paper_w);

    // Lengths in motion units as dots, taken when the command arrives.
    int hdots(long n) const { return to_dots(n, hunit); }
    int vdots(long n) const { return to_dots(n, vunit); }
    int to_dots(long n, int unit) const { return static_cast<int>((n * dpi + unit / 2) / unit); }
    // ESC 2: 1/6 inch to the nearest dot.
    int default_line_spacing() const { return (dpi + 3) / 6; }
    // The page-mode area after start-up, ESC @ and FF: the paper's width
    // and kDefaultPageHeight default vertical units.
    PageArea default_area(int paper_w) const
    {
        return {0, 0, paper_w, to_dots(kDefaultPageHeight, escpos::head::default_vertical_unit(dpi))};
    }
    bool bold() const { return emphasis || double_strike; }
};

// Where standard-mode lines and blocks go across the paper.
struct PrintArea {
    int left;
    int width;
};
PrintArea print_area(const Settings& s, int paper_w);

}  // namespace vprinter
