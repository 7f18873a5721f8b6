#include "bitmap.h"

#include "stb_image.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace tivren {
namespace {

struct StbFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

std::uint32_t le(std::span<const std::uint8_t> f, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | f[at + i];
    return v;
}

// What the file and info headers say, checked before anything is decoded.
struct BmpLayout {
    int width = 0;
    int height = 0;
    bool top_down = false;
    int bpp = 0;
    std::size_t pixels = 0;         // offset of the first pixel row
    std::size_t stride = 0;         // bytes a row, padded to 4
    std::size_t palette = 0;        // offset of the colour table
    std::size_t palette_entry = 0;  // 3 in the 12-byte core header, else 4
    std::size_t colours = 0;        // usable colour table entries
};

constexpr std::uint32_t kRgb = 0, kBitFields = 3;

// Nullopt for anything this decoder would misread: unknown header sizes,
// compressions (run-length ones included) and depths, a colour table that is
// empty or cut short, pixel rows past the end of the file, sizes past the limits.
std::optional<BmpLayout> bmp_layout(std::span<const std::uint8_t> f)
{
    if (f.size() < 26 || f[0] != 'B' || f[1] != 'M') return std::nullopt;
    const std::uint32_t header = le(f, 14, 4);
    if (header != 12 && header != 40 && header != 56 && header != 108 && header != 124) return std::nullopt;
    if (f.size() < 14 + header) return std::nullopt;
    BmpLayout l;
    std::int64_t w = 0, h = 0;
    std::uint32_t planes = 0, compression = kRgb, colours_used = 0;
    if (header == 12) {
        w = le(f, 18, 2), h = le(f, 20, 2), planes = le(f, 22, 2), l.bpp = static_cast<int>(le(f, 24, 2));
        if (l.bpp != 1 && l.bpp != 4 && l.bpp != 8 && l.bpp != 24) return std::nullopt;
        l.palette_entry = 3;
    } else {
        w = static_cast<std::int32_t>(le(f, 18, 4)), h = static_cast<std::int32_t>(le(f, 22, 4));
        planes = le(f, 26, 2), l.bpp = static_cast<int>(le(f, 28, 2));
        compression = le(f, 30, 4), colours_used = le(f, 46, 4);
        if (l.bpp != 1 && l.bpp != 4 && l.bpp != 8 && l.bpp != 16 && l.bpp != 24 && l.bpp != 32)
            return std::nullopt;
        const bool masks = compression == kBitFields && (l.bpp == 16 || l.bpp == 32);
        if (compression != kRgb && !masks) return std::nullopt;
        l.palette_entry = 4;
    }
    l.top_down = h < 0;
    h = h < 0 ? -h : h;
    if (planes != 1 || w < 1 || h < 1 || w > kMaxImageWidth || h > kMaxImageHeight) return std::nullopt;
    l.width = static_cast<int>(w), l.height = static_cast<int>(h);
    l.stride = (static_cast<std::size_t>(l.width) * l.bpp + 31) / 32 * 4;
    l.pixels = le(f, 10, 4);
    // A 40-byte header with bit fields is followed by its three masks.
    l.palette = 14 + header + (header == 40 && compression == kBitFields ? 12 : 0);
    if (l.pixels < l.palette || l.pixels > f.size()) return std::nullopt;
    if ((f.size() - l.pixels) / l.stride < static_cast<std::size_t>(l.height)) return std::nullopt;
    if (l.bpp <= 8) {
        const std::size_t most = std::size_t{1} << l.bpp;
        const std::size_t declared = colours_used != 0 && colours_used < most ? colours_used : most;
        l.colours = std::min(declared, (l.pixels - l.palette) / l.palette_entry);
        if (l.colours == 0) return std::nullopt;
    }
    return l;
}

// Palette images are decoded here: an index past the colour table is refused
// rather than read from wherever the table would have continued.
Outcome<GrayImage> decode_indexed(std::span<const std::uint8_t> f, const BmpLayout& l)
{
    std::array<std::uint8_t, 256> luma{};
    for (std::size_t i = 0; i < l.colours; ++i) {
        const std::size_t at = l.palette + i * l.palette_entry;  // blue, green, red
        luma[i] =
            static_cast<std::uint8_t>((299u * f[at + 2] + 587u * f[at + 1] + 114u * f[at] + 500u) / 1000u);
    }
    GrayImage g;
    g.width = l.width;
    g.height = l.height;
    g.luma.resize(static_cast<std::size_t>(l.width) * l.height);
    const unsigned per_byte = 8 / l.bpp, mask = (1u << l.bpp) - 1;
    for (int row = 0; row < l.height; ++row) {
        const int y = l.top_down ? row : l.height - 1 - row;
        const std::uint8_t* in = f.data() + l.pixels + static_cast<std::size_t>(row) * l.stride;
        for (int x = 0; x < l.width; ++x) {
            const unsigned shift = 8 - l.bpp * (1 + x % per_byte);
            const unsigned index = (in[x / per_byte] >> shift) & mask;
            if (index >= l.colours) return Code::Bitmap;
            g.luma[static_cast<std::size_t>(y) * l.width + x] = luma[index];
        }
    }
    return g;
}

}  // namespace

Outcome<GrayImage> decode_bmp(std::span<const std::uint8_t> file)
{
    if (file.empty() || file.size() > kMaxBitmapFileBytes) return Code::Bitmap;
    // The headers first, so a forged one can neither ask for a huge allocation
    // nor send the decoder past the file or into what it misreads.
    const auto layout = bmp_layout(file);
    if (!layout) return Code::Bitmap;
    if (layout->bpp <= 8) return decode_indexed(file, *layout);

    const auto* data = reinterpret_cast<const stbi_uc*>(file.data());
    const int len = static_cast<int>(file.size());
    int w = 0, h = 0, channels = 0;
    std::unique_ptr<unsigned char, StbFree> rgba(stbi_load_from_memory(data, len, &w, &h, &channels, 4));
    if (!rgba || w < 1 || h < 1 || w > kMaxImageWidth || h > kMaxImageHeight) return Code::Bitmap;

    GrayImage g;
    g.width = w;
    g.height = h;
    g.luma.resize(static_cast<std::size_t>(w) * h);
    const unsigned char* p = rgba.get();
    for (auto& out : g.luma) {
        const unsigned a = p[3];
        // Composite on white paper, then ITU-R BT.601 luminance.
        const auto on_white = [a](unsigned c) { return (c * a + 255u * (255u - a) + 127u) / 255u; };
        const unsigned y =
            (299u * on_white(p[0]) + 587u * on_white(p[1]) + 114u * on_white(p[2]) + 500u) / 1000u;
        out = static_cast<std::uint8_t>(y);
        p += 4;
    }
    return g;
}

MonoImage to_mono(const GrayImage& g, Conversion conversion)
{
    MonoImage m;
    m.width = g.width;
    m.height = g.height;
    m.dots.assign(g.luma.size(), 0);
    const auto at = [&](int x, int y) { return static_cast<std::size_t>(y) * g.width + x; };

    switch (conversion) {
    case Conversion::Threshold:
        for (std::size_t i = 0; i < g.luma.size(); ++i) m.dots[i] = g.luma[i] < 128;
        break;
    case Conversion::Ordered: {
        static constexpr std::array<std::array<int, 4>, 4> bayer{
            {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}};
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const int threshold = bayer[y & 3][x & 3] * 16 + 8;
                m.dots[at(x, y)] = g.luma[at(x, y)] < threshold;
            }
        break;
    }
    case Conversion::Diffusion: {
        // Two rows of accumulated error, one spare cell each side.
        std::vector<int> cur(g.width + 2, 0), next(g.width + 2, 0);
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                const int want = g.luma[at(x, y)] + cur[x + 1] / 16;
                const bool dark = want < 128;
                m.dots[at(x, y)] = dark;
                const int err = want - (dark ? 0 : 255);
                cur[x + 2] += err * 7;
                next[x] += err * 3;
                next[x + 1] += err * 5;
                next[x + 2] += err * 1;
            }
            std::swap(cur, next);
            std::fill(next.begin(), next.end(), 0);
        }
        break;
    }
    }
    return m;
}

}  // namespace tivren
