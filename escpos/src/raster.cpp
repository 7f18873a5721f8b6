#include "escpos/raster.h"

#include <algorithm>

namespace escpos::raster {
namespace {

bool positive(int width, int height) { return width > 0 && height > 0; }

Dots blank(int width, int height)
{
    return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 0)};
}

}  // namespace

bool DotsView::valid() const
{
    return positive(width, height) && dots.size() >= static_cast<std::size_t>(width) * height;
}

std::vector<std::uint8_t> pack_rows(DotsView image)
{
    if (!image.valid()) return {};
    const std::size_t stride = row_bytes(image.width);
    std::vector<std::uint8_t> out(stride * image.height, 0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y)) out[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    return out;
}

std::vector<std::uint8_t> pack_columns(DotsView image, int columns, int height, int top)
{
    if (!image.valid() || !positive(columns, height) || top < 0) return {};
    const std::size_t stride = column_bytes(height);
    std::vector<std::uint8_t> out(stride * columns, 0);
    const int x_end = std::min(columns, image.width);
    const int y_end = std::min(height, image.height - top);
    for (int x = 0; x < x_end; ++x)
        for (int y = 0; y < y_end; ++y)
            if (image.at(x, top + y)) out[x * stride + y / 8] |= static_cast<std::uint8_t>(0x80u >> (y % 8));
    return out;
}

std::optional<Dots> unpack_rows(std::span<const std::uint8_t> packed, int width, int height)
{
    if (!positive(width, height)) return std::nullopt;
    const std::size_t stride = row_bytes(width);
    if (packed.size() / stride < static_cast<std::size_t>(height)) return std::nullopt;
    Dots out = blank(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.dots[static_cast<std::size_t>(y) * width + x] =
                (packed[y * stride + x / 8] >> (7 - x % 8)) & 1;
    return out;
}

std::optional<Dots> unpack_columns(std::span<const std::uint8_t> packed, int width, int height)
{
    if (!positive(width, height)) return std::nullopt;
    const std::size_t stride = column_bytes(height);
    if (packed.size() / stride < static_cast<std::size_t>(width)) return std::nullopt;
    Dots out = blank(width, height);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            out.dots[static_cast<std::size_t>(y) * width + x] =
                (packed[x * stride + y / 8] >> (7 - y % 8)) & 1;
    return out;
}

}  // namespace escpos::raster
