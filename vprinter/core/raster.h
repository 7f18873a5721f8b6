// The 1-bit dot buffer every part of the engine draws into, and the few
// operations on it that they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vprinter {

// One bit a dot, stored a byte a dot for simplicity of access: 1 = ink.
struct Raster {
    int width = 0;                   // dots
    int height = 0;                  // dots
    std::vector<std::uint8_t> dots;  // row-major, width * height

    bool ink(int x, int y) const { return dots[static_cast<std::size_t>(y) * width + x] != 0; }
};

// Blank, w x h (negative sizes count as 0).
void reset(Raster& r, int w, int h);

inline std::uint8_t& at(Raster& r, int x, int y) { return r.dots[static_cast<std::size_t>(y) * r.width + x]; }

// Adds blank rows at the bottom.
void add_rows(Raster& r, int rows);
// Adds blank rows at the top.
void add_rows_above(Raster& r, int rows);
// Makes room for `bytes` dots without reallocating later, from a buffer a
// raster released before when one is large enough: a large buffer fresh from
// the system costs a page fault at the first touch of every page, at every
// printer made. Keeps the dots.
void reserve_dots(Raster& r, std::size_t bytes);
// Empties r, keeping its buffer for reserve_dots (a few buffers, each of at
// most a receipt's bytes, are kept for the process; the rest are freed).
void release_dots(Raster& r);
// Blanks rows [y0, y1).
void clear_rows(Raster& r, int y0, int y1);
// Whether no dot of r is set.
bool blank(const Raster& r);

// ORs n dots of src into dst; reversed puts them right to left, ending at dst.
void or_dots(std::uint8_t* dst, const std::uint8_t* src, int n, bool reversed = false);

// ORs src into dst with src's top-left at (x, y), clipped to dst and to the
// column range [clip_x0, clip_x1).
void blit(Raster& dst, const Raster& src, int x, int y, int clip_x0 = 0, int clip_x1 = 1 << 30);

// As blit, src scaled up by sx x sy on the way, with no scaled copy made.
void blit_scaled(Raster& dst, const Raster& src, int sx, int sy, int x, int y, int clip_x0 = 0,
                 int clip_x1 = 1 << 30);

// A rectangle of dst into which src is drawn turned: logical x runs along
// `direction` (0 right, 1 up, 2 left, 3 down) from the rectangle's matching corner.
struct TurnedArea {
    int x, y, w, h;
    int direction;
};
// ORs src in with its top-left at logical (lx, ly), clipped to the area.
void blit_turned(Raster& dst, const Raster& src, int lx, int ly, const TurnedArea& area);
// The rows dst needs for that: one past the lowest row it may ink (0: none).
int turned_rows_needed(const Raster& src, int lx, int ly, const TurnedArea& area);

// The leftmost `width` columns of src.
Raster cropped(const Raster& src, int width);

// Pixel replication by integer factors.
Raster scaled(const Raster& src, int sx, int sy);

// Unpacks MSB-first raster rows of (width + 7) / 8 bytes each.
Raster from_raster_bits(std::span<const std::uint8_t> data, int width, int height);
// Unpacks MSB-first raster rows of `stride` bytes, of which the first width bits are taken.
Raster from_raster_bits(std::span<const std::uint8_t> data, int width, int height, int stride);

// Unpacks column data: for each column, (height + 7) / 8 bytes top to bottom, MSB on top.
Raster from_column_bits(std::span<const std::uint8_t> data, int width, int height);

}  // namespace vprinter
