// Byte-stream building and raster inspection for the engine's tests.
#pragma once

#include "core/printer.h"
#include "core/realtime.h"

#include <algorithm>
#include <ostream>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vprinter {
inline void PrintTo(WarningCode code, std::ostream* os) { *os << "WarningCode " << static_cast<int>(code); }
}  // namespace vprinter

namespace vptest {

using Bytes = std::vector<std::uint8_t>;
using vprinter::Raster;
using vprinter::WarningCode;

inline constexpr int ESC = 0x1B, GS = 0x1D, FS = 0x1C, DLE = 0x10, LF = 0x0A, FF = 0x0C, CAN = 0x18,
                     HT = 0x09;

inline void append(Bytes& v, int b) { v.push_back(static_cast<std::uint8_t>(b)); }
inline void append(Bytes& v, std::string_view s) { v.insert(v.end(), s.begin(), s.end()); }
inline void append(Bytes& v, const char* s) { append(v, std::string_view(s)); }
inline void append(Bytes& v, const std::string& s) { append(v, std::string_view(s)); }
inline void append(Bytes& v, const Bytes& o) { v.insert(v.end(), o.begin(), o.end()); }

// bytes(ESC, 'E', 1, "text", LF): ints are single bytes, strings their characters.
template <class... A>
Bytes bytes(const A&... a)
{
    Bytes v;
    (append(v, a), ...);
    return v;
}

struct Printed {
    std::vector<Raster> receipts;
    std::vector<std::string> warnings;
    std::vector<WarningCode> codes;  // of the warnings, in the same order
};

// Feeds the stream in reads of the given sizes (the last one repeats) and finishes.
inline Printed run_pieces(const Bytes& data, const std::vector<std::size_t>& sizes,
                          vprinter::PrinterOptions options = {})
{
    Printed r;
    vprinter::Printer p(options);
    p.on_receipt = [&](const Raster& x) { r.receipts.push_back(x); };
    p.on_warning = [&](const vprinter::Warning& w) {
        r.warnings.push_back(w.text);
        r.codes.push_back(w.code);
    };
    std::size_t i = 0;
    for (std::size_t k = 0; i < data.size(); ++k) {
        const std::size_t n =
            std::min(std::max<std::size_t>(sizes[std::min(k, sizes.size() - 1)], 1), data.size() - i);
        p.feed(std::span(data).subspan(i, n));
        i += n;
    }
    p.finish();
    return r;
}

// Feeds the stream in chunks of `chunk` bytes (0: all at once) and finishes.
inline Printed run(const Bytes& data, vprinter::PrinterOptions options = {}, std::size_t chunk = 0)
{
    return run_pieces(data, {chunk ? chunk : data.size()}, options);
}

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
    bool empty = true;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

inline Box ink_box(const Raster& r, int y_from = 0, int y_to = -1)
{
    Box b;
    if (y_to < 0) y_to = r.height;
    for (int y = y_from; y < y_to; ++y)
        for (int x = 0; x < r.width; ++x)
            if (r.ink(x, y)) {
                if (b.empty) b = {x, y, x + 1, y + 1, false};
                b.x0 = std::min(b.x0, x);
                b.x1 = std::max(b.x1, x + 1);
                b.y0 = std::min(b.y0, y);
                b.y1 = std::max(b.y1, y + 1);
            }
    return b;
}

inline long ink_count(const Raster& r) { return std::count(r.dots.begin(), r.dots.end(), std::uint8_t{1}); }

// A small region as ASCII art: '#' ink, '.' paper.
inline std::string art(const Raster& r, int x0, int y0, int w, int h)
{
    std::string s;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) s += (x < r.width && y < r.height && r.ink(x, y)) ? '#' : '.';
        s += '\n';
    }
    return s;
}

}  // namespace vptest
