// Bit packing of images, both ways. Dots are one byte each, row-major,
// non-zero printing; packed bits are MSB first with 1 printing.
//   Rows (GS v 0, GS ( L raster functions): ceil(width / 8) bytes a row, top row
//   first, the leftmost dot in the MSB; the bits past the width are 0.
//   Columns (ESC * with 8 or 24 dots, FS q): ceil(height / 8) bytes a column,
//   left column first, each column top to bottom, the top dot in the MSB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace escpos::raster {

struct Dots {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> dots;
};

struct DotsView {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> dots;

    DotsView() = default;
    DotsView(int w, int h, std::span<const std::uint8_t> d) : width(w), height(h), dots(d) {}
    DotsView(const Dots& d)
        : width(d.width), height(d.height), dots(d.dots) {}  // NOLINT: implicit on purpose
    // Positive size and a dot for every position.
    bool valid() const;
    bool at(int x, int y) const { return dots[static_cast<std::size_t>(y) * width + x] != 0; }
};

constexpr std::size_t row_bytes(int width)
{
    return width > 0 ? (static_cast<std::size_t>(width) + 7) / 8 : 0;
}
constexpr std::size_t column_bytes(int height) { return row_bytes(height); }

// Empty when the image is not valid().
std::vector<std::uint8_t> pack_rows(DotsView image);
// The image as `columns` columns of `height` dots from row `top` down; dots
// outside the image are white (FS q pads to whole bytes both ways, ESC * takes
// stripes of 8 or 24 rows). Empty when the image is not valid() or the
// layout is empty or negative.
std::vector<std::uint8_t> pack_columns(DotsView image, int columns, int height, int top = 0);

// nullopt when the size is not positive or `packed` is shorter than the
// layout needs; bytes past it are not read. The result holds 8 dots a packed
// byte at most, so its size is bounded by the input.
std::optional<Dots> unpack_rows(std::span<const std::uint8_t> packed, int width, int height);
std::optional<Dots> unpack_columns(std::span<const std::uint8_t> packed, int width, int height);

}  // namespace escpos::raster
