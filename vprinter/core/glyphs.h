// Character cells: a font's glyph with scale, turn, emphasis, underline,
// reverse and spacing applied, kept for reuse within a bound.
#pragma once

#include "core/raster.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>

namespace vprinter {

struct CellStyle {
    int wmul = 1, hmul = 1;
    bool bold = false, reverse = false, rotate = false;
    int underline = 0;  // rows
};

// A printer's cells, found by the glyph's address; a cell this printer has
// not made yet comes from the cells every printer of the process shares,
// found by the glyph's dots, so that a glyph redefined or a printer gone can
// never hand out another's cell. Thread-safe across printers; one printer's
// Glyphs is used by one thread at a time.
class Glyphs {
public:
    // left and right: the spacings in dots, already scaled and held to the line.
    // The cell stays valid until the next call.
    const Raster& cell(const Raster& glyph, int left, int right, const CellStyle& style);
    // Drops every cell made from this glyph, which is about to change.
    void forget(const Raster& glyph);

    // Made by style from the glyph's dots alone.
    static Raster make(const Raster& glyph, int left, int right, const CellStyle& style);

private:
    struct Key {
        const Raster* glyph;
        int left, right, underline, style;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const
        {
            return std::hash<const void*>()(k.glyph) ^ (static_cast<std::size_t>(k.left) << 40) ^
                   (static_cast<std::size_t>(k.right) << 24) ^ (static_cast<std::size_t>(k.underline) << 20) ^
                   static_cast<std::size_t>(k.style);
        }
    };
    std::unordered_map<Key, std::shared_ptr<const Raster>, KeyHash> cells_;
    std::size_t bytes_ = 0;
};

}  // namespace vprinter
