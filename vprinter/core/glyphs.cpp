#include "core/glyphs.h"

#include <algorithm>

namespace vprinter {

namespace {

constexpr std::size_t kCellCacheBytes = 32u << 20;
constexpr std::size_t kCellCacheEntries = 4096;

}  // namespace

Raster Glyphs::make(const Raster& g, int left, int right, const CellStyle& st) const
{
    const int sx = st.wmul, sy = st.hmul;
    const int gw = g.width * sx, gh = g.height * sy;
    const int cw = st.rotate ? gh : gw, ch = st.rotate ? gw : gh;
    Raster cell;
    reset(cell, left + cw + right, ch);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            if (!g.dots[static_cast<std::size_t>(y) * g.width + x]) continue;
            for (int dy = 0; dy < sy; ++dy)
                for (int dx = 0; dx < sx; ++dx) {
                    const int gx = x * sx + dx, gy = y * sy + dy;
                    if (st.rotate)
                        at(cell, left + gh - 1 - gy, gx) = 1;
                    else
                        at(cell, left + gx, gy) = 1;
                }
        }
    if (st.bold) {
        // Printers embolden by printing each dot again one dot to the right.
        for (int y = 0; y < ch; ++y)
            for (int x = left + cw - 1; x > left; --x)
                if (at(cell, x - 1, y)) at(cell, x, y) = 1;
    }
    if (st.underline > 0 && !st.rotate)
        for (int y = std::max(0, ch - st.underline); y < ch; ++y)
            std::fill_n(&at(cell, 0, y), cell.width, std::uint8_t{1});
    if (st.reverse)
        for (auto& d : cell.dots) d ^= 1;
    return cell;
}

const Raster& Glyphs::cell(const Raster& glyph, int left, int right, const CellStyle& st)
{
    const Key key{&glyph, left, right, st.underline,
                  st.wmul | st.hmul << 4 | st.bold << 8 | st.reverse << 9 | st.rotate << 10};
    auto it = cells_.find(key);
    if (it != cells_.end()) return it->second;
    Raster made = make(glyph, left, right, st);
    if (cells_.size() >= kCellCacheEntries || bytes_ + made.dots.size() > kCellCacheBytes) {
        cells_.clear();
        bytes_ = 0;
    }
    bytes_ += made.dots.size();
    return cells_.emplace(key, std::move(made)).first->second;
}

void Glyphs::forget(const Raster& glyph)
{
    std::erase_if(cells_, [&](const auto& entry) {
        if (entry.first.glyph != &glyph) return false;
        bytes_ -= entry.second.dots.size();
        return true;
    });
}

}  // namespace vprinter
