// Small 1-bit drawing helpers on Raster (one byte a dot) shared by the
// engine's parts.
#pragma once

#include "core/printer.h"

#include <algorithm>
#include <cstdint>

namespace vprinter {

inline void reset(Raster& r, int w, int h)
{
    r.width = std::max(0, w);
    r.height = std::max(0, h);
    r.dots.assign(static_cast<std::size_t>(r.width) * r.height, 0);
}

inline std::uint8_t& at(Raster& r, int x, int y) { return r.dots[static_cast<std::size_t>(y) * r.width + x]; }

// ORs src into dst with src's top-left at (x, y), clipped to dst and to the
// column range [clip_x0, clip_x1).
inline void blit(Raster& dst, const Raster& src, int x, int y, int clip_x0 = 0, int clip_x1 = 1 << 30)
{
    const int x0 = std::max({0, x, clip_x0});
    const int x1 = std::min({dst.width, x + src.width, clip_x1});
    const int y0 = std::max(0, y);
    const int y1 = std::min(dst.height, y + src.height);
    if (x0 >= x1) return;
    for (int yy = y0; yy < y1; ++yy) {
        const std::uint8_t* s = &src.dots[static_cast<std::size_t>(yy - y) * src.width + (x0 - x)];
        std::uint8_t* d = &dst.dots[static_cast<std::size_t>(yy) * dst.width + x0];
        for (int i = 0; i < x1 - x0; ++i) d[i] |= s[i];
    }
}

// Pixel replication by integer factors.
inline Raster scaled(const Raster& src, int sx, int sy)
{
    if (sx == 1 && sy == 1) return src;
    Raster out;
    reset(out, src.width * sx, src.height * sy);
    if (out.dots.empty()) return out;
    for (int y = 0; y < src.height; ++y) {
        std::uint8_t* row = &out.dots[static_cast<std::size_t>(y * sy) * out.width];
        for (int x = 0; x < src.width; ++x) {
            if (src.dots[static_cast<std::size_t>(y) * src.width + x]) std::fill_n(row + x * sx, sx, 1);
        }
        for (int k = 1; k < sy; ++k)
            std::copy_n(row, out.width, row + static_cast<std::size_t>(k) * out.width);
    }
    return out;
}

// 90 degrees clockwise: the top row becomes the right column.
inline Raster rotated_cw(const Raster& src)
{
    Raster out;
    reset(out, src.height, src.width);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x)
            if (src.dots[static_cast<std::size_t>(y) * src.width + x]) at(out, src.height - 1 - y, x) = 1;
    return out;
}

// Unpacks MSB-first raster rows of (width + 7) / 8 bytes each.
inline Raster from_raster_bits(const std::uint8_t* data, int width, int height)
{
    Raster out;
    reset(out, width, height);
    const int stride = (width + 7) / 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (data[static_cast<std::size_t>(y) * stride + x / 8] & (0x80 >> (x % 8))) at(out, x, y) = 1;
    return out;
}

// Unpacks column data: for each column, (height + 7) / 8 bytes top to bottom, MSB on top.
inline Raster from_column_bits(const std::uint8_t* data, int width, int height)
{
    Raster out;
    reset(out, width, height);
    const int per_col = (height + 7) / 8;
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            if (data[static_cast<std::size_t>(x) * per_col + y / 8] & (0x80 >> (y % 8))) at(out, x, y) = 1;
    return out;
}

}  // namespace vprinter
