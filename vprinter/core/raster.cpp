#include "core/raster.h"

#include <escpos/raster.h>

#include "core/caps.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vprinter {

void reset(Raster& r, int w, int h)
{
    r.width = std::max(0, w);
    r.height = std::max(0, h);
    r.dots.assign(static_cast<std::size_t>(r.width) * r.height, 0);
}

namespace {

// Released buffers, for the printers of every thread: a printer's roll, page
// and line, and one to spare.
class DotBuffers {
public:
    static DotBuffers& shared()
    {
        static DotBuffers buffers;
        return buffers;
    }

    // The smallest kept buffer of at least `bytes`, empty; none: an empty one.
    std::vector<std::uint8_t> take(std::size_t bytes)
    {
        const std::lock_guard lock(mutex_);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->capacity() >= bytes && (best == kept_.end() || it->capacity() < best->capacity()))
                best = it;
        if (best == kept_.end()) return {};
        std::vector<std::uint8_t> out = std::move(*best);
        kept_.erase(best);
        return out;
    }

    void give(std::vector<std::uint8_t>&& dots)
    {
        if (dots.capacity() == 0 || dots.capacity() > kMaxBytes) return;
        dots.clear();
        const std::lock_guard lock(mutex_);
        if (kept_.size() == kKept) {
            // The smallest goes: the larger one serves every request it could.
            auto smallest = std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
                return a.capacity() < b.capacity();
            });
            if (smallest->capacity() >= dots.capacity()) return;
            kept_.erase(smallest);
        }
        kept_.push_back(std::move(dots));
    }

private:
    static constexpr std::size_t kKept = 4;
    static constexpr std::size_t kMaxBytes =
        static_cast<std::size_t>(limits::kReceiptMaxDots) * limits::kMaxPaperDots;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> kept_;
};

}  // namespace

void reserve_dots(Raster& r, std::size_t bytes)
{
    if (r.dots.capacity() >= bytes) return;
    std::vector<std::uint8_t> dots = DotBuffers::shared().take(bytes);
    dots.reserve(bytes);
    dots.assign(r.dots.begin(), r.dots.end());
    DotBuffers::shared().give(std::move(r.dots));
    r.dots = std::move(dots);
}

void release_dots(Raster& r)
{
    DotBuffers::shared().give(std::move(r.dots));
    r.dots = {};
    r.height = 0;
}

void add_rows(Raster& r, int rows)
{
    if (rows <= 0) return;
    r.height += rows;
    r.dots.resize(static_cast<std::size_t>(r.width) * r.height, 0);
}

void add_rows_above(Raster& r, int rows)
{
    if (rows <= 0) return;
    r.height += rows;
    r.dots.insert(r.dots.begin(), static_cast<std::size_t>(r.width) * rows, 0);
}

void clear_rows(Raster& r, int y0, int y1)
{
    y0 = std::clamp(y0, 0, r.height);
    y1 = std::clamp(y1, y0, r.height);
    if (y1 > y0)
        std::memset(r.dots.data() + static_cast<std::size_t>(y0) * r.width, 0,
                    static_cast<std::size_t>(y1 - y0) * r.width);
}

// Eight dots a step: under the address sanitizer a step costs one check of
// its first and last byte rather than one a dot.
namespace {

std::uint64_t load8(const std::uint8_t* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void store8(std::uint8_t* p, std::uint64_t w) { std::memcpy(p, &w, sizeof w); }

}  // namespace

bool blank(const Raster& r)
{
    const std::uint8_t* p = r.dots.data();
    const std::size_t n = r.dots.size();
    std::size_t i = 0;
    std::uint64_t any = 0;
    for (; i + 8 <= n; i += 8) {
        any |= load8(p + i);
        if (i % 4096 == 0 && any) return false;
    }
    for (; i < n; ++i) any |= p[i];
    return any == 0;
}

void or_dots(std::uint8_t* dst, const std::uint8_t* src, int n, bool reversed)
{
    int x = 0;
    if (reversed) {
        // Dots x .. x + 7 of src land on dst[-x - 7 .. -x], in reverse order.
        for (; x + 8 <= n; x += 8)
            store8(dst - x - 7, load8(dst - x - 7) | __builtin_bswap64(load8(src + x)));
        for (; x < n; ++x) dst[-x] |= src[x];
    } else {
        for (; x + 8 <= n; x += 8) store8(dst + x, load8(dst + x) | load8(src + x));
        for (; x < n; ++x) dst[x] |= src[x];
    }
}

namespace {

// The part of src inside the area, in src's coordinates: [i0, i1) x [j0, j1).
struct Clip {
    int i0, i1, j0, j1;
    bool empty() const { return i0 >= i1 || j0 >= j1; }
};

Clip clip_turned(const Raster& src, int lx, int ly, const TurnedArea& a)
{
    const bool across = a.direction % 2 != 0;
    const int lw = across ? a.h : a.w, lh = across ? a.w : a.h;
    return {std::max(0, -lx), std::min(src.width, lw - lx), std::max(0, -ly), std::min(src.height, lh - ly)};
}

}  // namespace

int turned_rows_needed(const Raster& src, int lx, int ly, const TurnedArea& a)
{
    const Clip c = clip_turned(src, lx, ly, a);
    if (c.empty()) return 0;
    switch (a.direction) {
    case 1:
        return a.y + a.h - lx - c.i0;
    case 2:
        return a.y + a.h - ly - c.j0;
    case 3:
        return a.y + lx + c.i1;
    default:
        return a.y + ly + c.j1;
    }
}

void blit_turned(Raster& dst, const Raster& src, int lx, int ly, const TurnedArea& a)
{
    const Clip c = clip_turned(src, lx, ly, a);
    for (int j = c.j0; j < c.j1; ++j) {
        const int y = ly + j;
        const std::uint8_t* row = &src.dots[static_cast<std::size_t>(j) * src.width];
        for (int i = c.i0; i < c.i1; ++i) {
            if (!row[i]) continue;
            const int x = lx + i;
            switch (a.direction) {
            case 1:
                at(dst, a.x + y, a.y + a.h - 1 - x) = 1;
                break;
            case 2:
                at(dst, a.x + a.w - 1 - x, a.y + a.h - 1 - y) = 1;
                break;
            case 3:
                at(dst, a.x + a.w - 1 - y, a.y + x) = 1;
                break;
            default:
                at(dst, a.x + x, a.y + y) = 1;
                break;
            }
        }
    }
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
        or_dots(d, s, x1 - x0);
    }
}

void blit_scaled(Raster& dst, const Raster& src, int sx, int sy, int x, int y, int clip_x0, int clip_x1)
{
    if (sx == 1 && sy == 1) return blit(dst, src, x, y, clip_x0, clip_x1);
    const int x0 = std::max({0, x, clip_x0});
    const int x1 = std::min({dst.width, x + src.width * sx, clip_x1});
    const int y0 = std::max(0, y);
    const int y1 = std::min(dst.height, y + src.height * sy);
    if (x0 >= x1 || y0 >= y1) return;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(x1 - x0));
    for (int yy = y0, last = -1; yy < y1; ++yy) {
        if (const int j = (yy - y) / sy; j != last) {
            const std::uint8_t* s = &src.dots[static_cast<std::size_t>(j) * src.width];
            for (int xx = x0; xx < x1; ++xx) row[static_cast<std::size_t>(xx - x0)] = s[(xx - x) / sx];
            last = j;
        }
        or_dots(&dst.dots[static_cast<std::size_t>(yy) * dst.width + x0], row.data(), x1 - x0);
    }
}

Raster cropped(const Raster& src, int width)
{
    Raster out;
    reset(out, std::min(width, src.width), src.height);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(&src.dots[static_cast<std::size_t>(y) * src.width], out.width,
                    &out.dots[static_cast<std::size_t>(y) * out.width]);
    return out;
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
            if (src.dots[static_cast<std::size_t>(y) * src.width + x])
                std::fill_n(row + x * sx, sx, std::uint8_t{1});
        }
        for (int k = 1; k < sy; ++k)
            std::copy_n(row, out.width, row + static_cast<std::size_t>(k) * out.width);
    }
    return out;
}

namespace {

Raster from_dots(std::optional<escpos::raster::Dots> dots)
{
    Raster out;
    if (dots) out = {dots->width, dots->height, std::move(dots->dots)};
    return out;
}

}  // namespace

Raster from_raster_bits(std::span<const std::uint8_t> data, int width, int height)
{
    return from_dots(escpos::raster::unpack_rows(data, width, height));
}

Raster from_raster_bits(std::span<const std::uint8_t> data, int width, int height, int stride)
{
    Raster full = from_raster_bits(data, stride * 8, height);
    if (full.width == width || full.dots.empty()) return full;
    Raster out;
    reset(out, width, height);
    for (int y = 0; y < height; ++y)
        std::copy_n(&full.dots[static_cast<std::size_t>(y) * full.width], width,
                    &out.dots[static_cast<std::size_t>(y) * width]);
    return out;
}

Raster from_column_bits(std::span<const std::uint8_t> data, int width, int height)
{
    return from_dots(escpos::raster::unpack_columns(data, width, height));
}

}  // namespace vprinter
