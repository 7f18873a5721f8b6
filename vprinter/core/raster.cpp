#include "core/raster.h"

#include <algorithm>

namespace vprinter {

void reset(Raster& r, int w, int h)
{
    r.width = std::max(0, w);
    r.height = std::max(0, h);
    r.dots.assign(static_cast<std::size_t>(r.width) * r.height, 0);
}

void add_rows(Raster& r, int rows)
{
    if (rows <= 0) return;
    r.height += rows;
    r.dots.resize(static_cast<std::size_t>(r.width) * r.height, 0);
}

void blit(Raster& dst, const Raster& src, int x, int y, int clip_x0, int clip_x1)
{
    const int x0 = std::max({0, x, clip_x0});
    const int x1 = std::min({dst.width, x + src.width, clip_x1});
    const int y0 = std::max(0, y);
    const int y1 = std::min(dst.height, y + src.height);
    if (x0 >= x1) return;
    for (int yy = y0; yy < y1; ++yy) {
        const std::uint8_t* s = &src.dots[static_cast<std::size_t>(yy - y) * src.width + (x0 - x)];
        std::uint8_t* d = &dst.dots[static_cast<std::size_t>(yy) * dst.width + x0];
        std::transform(s, s + (x1 - x0), d, d, [](std::uint8_t a, std::uint8_t b) { return a | b; });
    }
}

Raster scaled(const Raster& src, int sx, int sy)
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

Raster from_raster_bits(std::span<const std::uint8_t> data, int width, int height, int stride)
{
    Raster out;
    reset(out, width, height);
    for (int y = 0; y < height; ++y) {
        const auto row = data.subspan(static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x)
            if (row[static_cast<std::size_t>(x / 8)] & (0x80 >> (x % 8))) at(out, x, y) = 1;
    }
    return out;
}

Raster from_raster_bits(std::span<const std::uint8_t> data, int width, int height)
{
    return from_raster_bits(data, width, height, (width + 7) / 8);
}

Raster from_column_bits(std::span<const std::uint8_t> data, int width, int height)
{
    Raster out;
    reset(out, width, height);
    const int per_col = (height + 7) / 8;
    for (int x = 0; x < width; ++x) {
        const auto column = data.subspan(static_cast<std::size_t>(x) * per_col);
        for (int y = 0; y < height; ++y)
            if (column[static_cast<std::size_t>(y / 8)] & (0x80 >> (y % 8))) at(out, x, y) = 1;
    }
    return out;
}

}  // namespace vprinter
