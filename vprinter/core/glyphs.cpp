#include "core/glyphs.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

namespace vprinter {

namespace {

// Each bound holds for a printer's cells and again for the shared ones: a
// printer's cells and those it may still hold after the shared ones dropped
// them stay within 32 MiB.
constexpr std::size_t kCellCacheBytes = 16u << 20;
constexpr std::size_t kCellCacheEntries = 4096;

int style_bits(const CellStyle& st)
{
    return st.wmul | st.hmul << 4 | st.bold << 8 | st.reverse << 9 | st.rotate << 10;
}

class SharedCells {
public:
    static SharedCells& instance()
    {
        static SharedCells cells;
        return cells;
    }

    std::shared_ptr<const Raster> cell(const Raster& glyph, int left, int right, const CellStyle& st)
    {
        Shape shape{glyph.width, glyph.height, left, right, st.underline, style_bits(st), glyph.dots};
        {
            const std::lock_guard lock(mutex_);
            if (auto it = cells_.find(shape); it != cells_.end()) return it->second;
        }
        // Made outside the lock: two threads may both make a new cell, and one is kept.
        auto made = std::make_shared<const Raster>(Glyphs::make(glyph, left, right, st));
        const std::lock_guard lock(mutex_);
        const auto [it, added] = cells_.try_emplace(std::move(shape), made);
        if (!added) return it->second;
        bytes_ += bytes(*it);
        order_.push_back(&it->first);
        // The oldest go first, one for one once full, so that a printer that
        // meets new cells frees about as much as it takes.
        while (order_.size() > kCellCacheEntries || bytes_ > kCellCacheBytes) {
            const auto old = cells_.find(*order_.front());
            bytes_ -= bytes(*old);
            order_.pop_front();
            cells_.erase(old);
        }
        return made;
    }

private:
    struct Shape {
        int width, height, left, right, underline, style;
        std::vector<std::uint8_t> dots;
        bool operator==(const Shape&) const = default;
    };
    struct ShapeHash {
        std::size_t operator()(const Shape& s) const
        {
            const std::string_view dots(reinterpret_cast<const char*>(s.dots.data()), s.dots.size());
            return std::hash<std::string_view>()(dots) ^ (static_cast<std::size_t>(s.width) << 56) ^
                   (static_cast<std::size_t>(s.height) << 48) ^ (static_cast<std::size_t>(s.left) << 36) ^
                   (static_cast<std::size_t>(s.right) << 24) ^ (static_cast<std::size_t>(s.underline) << 16) ^
                   static_cast<std::size_t>(s.style);
        }
    };
    using Cells = std::unordered_map<Shape, std::shared_ptr<const Raster>, ShapeHash>;
    static std::size_t bytes(const Cells::value_type& cell)
    {
        return cell.first.dots.size() + cell.second->dots.size();
    }

    std::mutex mutex_;
    Cells cells_;
    std::deque<const Shape*> order_;  // the keys of cells_, oldest first
    std::size_t bytes_ = 0;
};

}  // namespace

Raster Glyphs::make(const Raster& g, int left, int right, const CellStyle& st)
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
    const Key key{&glyph, left, right, st.underline, style_bits(st)};
    auto it = cells_.find(key);
    if (it != cells_.end()) return *it->second;
    std::shared_ptr<const Raster> made = SharedCells::instance().cell(glyph, left, right, st);
    if (cells_.size() >= kCellCacheEntries || bytes_ + made->dots.size() > kCellCacheBytes) {
        cells_.clear();
        bytes_ = 0;
    }
    bytes_ += made->dots.size();
    return *cells_.emplace(key, std::move(made)).first->second;
}

void Glyphs::forget(const Raster& glyph)
{
    std::erase_if(cells_, [&](const auto& entry) {
        if (entry.first.glyph != &glyph) return false;
        bytes_ -= entry.second->dots.size();
        return true;
    });
}

}  // namespace vprinter
