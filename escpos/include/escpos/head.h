// The print head both ends assume, and the limits both ends hold to.
#pragma once

#include <array>
#include <cstddef>

namespace escpos {

namespace head {
// The resolution the library encodes for.
inline constexpr int kDotsPerInch = 203;
inline constexpr int kDotsPerMm = 8;
// Printable widths of the common heads.
inline constexpr int kDots80mmPaper = 576;  // 72 mm printed on 80 mm paper
inline constexpr int kDots58mmPaper = 384;  // 48 mm printed on 58 mm paper
// The widest head in use: 80 mm printed edge to edge at 8 dots a mm.
inline constexpr int kWidestDots = 640;

// The resolutions of the common heads.
inline constexpr std::array<int, 2> kResolutions{180, 203};

// The printable widths of the heads sold for each paper and resolution, the
// usual one first (0: none). A 180 dpi head is 512 dots (72 mm) on 80 mm
// paper and 360 dots (50.8 mm) on 58 mm paper; 203 dpi heads come in 64, 72
// and 80 mm on 80 mm paper and 48 and 54 mm on 58 mm paper.
struct HeadWidths {
    int paper_mm;
    int dpi;
    std::array<int, 3> dots;
};
inline constexpr std::array<HeadWidths, 6> kHeadWidths{{
    {80, 203, {576, 512, 640}},
    {80, 180, {512, 0, 0}},
    {58, 203, {384, 432, 0}},
    {58, 180, {360, 0, 0}},
    {56, 203, {384, 432, 0}},
    {56, 180, {360, 0, 0}},
}};

// The usual width for the paper and resolution; 0 for a combination no head has.
constexpr int usual_dots(int paper_mm, int dpi)
{
    for (const auto& h : kHeadWidths)
        if (h.paper_mm == paper_mm && h.dpi == dpi) return h.dots[0];
    return 0;
}

// Whether a head of this width is sold for the paper at that resolution.
constexpr bool head_exists(int paper_mm, int dpi, int dots)
{
    for (const auto& h : kHeadWidths)
        if (h.paper_mm == paper_mm && h.dpi == dpi)
            for (int d : h.dots)
                if (d != 0 && d == dots) return true;
    return false;
}

// The default vertical motion unit (GS P y = 0), per inch: a 180 dpi
// mechanism feeds in half dots, so its vertical unit is 1/360 inch; the 203
// dpi ones feed in whole dots.
constexpr int default_vertical_unit(int dpi) { return dpi == 180 ? 360 : dpi; }

// A length in millimetres as dots at the resolution, to the nearest dot.
constexpr int mm_to_dots(int mm, int dpi) { return static_cast<int>((mm * dpi * 10L + 127) / 254); }
constexpr int mm_to_dots(int mm) { return mm * kDotsPerMm; }
}  // namespace head

namespace limits {
// Any image the library defines or sends; the receiving printer may take wider ones.
inline constexpr int kMaxImageWidth = head::kDots80mmPaper;
inline constexpr int kMaxImageHeight = 2304;               // dots: the tallest raster graphic
inline constexpr std::size_t kMaxNvImagesBytes = 1 << 20;  // FS q: data of all images together
inline constexpr int kMinBarcodeModule = 2;                // GS w range common printers accept
inline constexpr int kMaxBarcodeModule = 6;
}  // namespace limits

}  // namespace escpos
