#include "core/printer.h"
#include "core/barcode.h"
#include "core/bitmap.h"
#include "core/fonts.h"
#include "core/caps.h"
#include "core/store.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

namespace vprinter {

namespace {

constexpr std::uint8_t HT = 0x09, LF = 0x0A, FF = 0x0C, CR = 0x0D, CAN = 0x18;
constexpr std::uint8_t DLE = 0x10, ESC = 0x1B, FS = 0x1C, GS = 0x1D;
constexpr int kDpi = 203;
constexpr int kLineRows = 256;           // tallest line item: 24 x 8 text and rotated text fit
constexpr int kDefaultLineSpacing = 34;  // 1/6 inch
constexpr int kDefaultPageHeight = 1662;
constexpr std::size_t kCellCacheBytes = 32u << 20;
constexpr std::size_t kCellCacheEntries = 4096;

int u16(std::uint8_t lo, std::uint8_t hi) { return lo | hi << 8; }

// Steps of the byte parser: used > 0 consumed a whole command; otherwise the
// command is incomplete and needs `need` bytes in all (0: at least one more).
struct Step {
    std::size_t used = 0;
    std::size_t need = 0;
};
Step done(std::size_t n) { return {n, 0}; }
Step more(std::size_t total) { return {0, total}; }

std::string hex(std::uint8_t b)
{
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", b);
    return s;
}

std::string name(std::uint8_t lead, std::uint8_t b)
{
    std::string s = lead == ESC ? "ESC " : lead == GS ? "GS " : lead == FS ? "FS " : "DLE ";
    if (b > 0x20 && b < 0x7F)
        s += static_cast<char>(b);
    else
        s += hex(b);
    return s;
}

}  // namespace

struct Printer::Impl {
    explicit Impl(Printer& owner, PrinterOptions opts);

    Printer& self;
    PrinterOptions options;
    int paper_w;
    Fonts& fonts = Fonts::shared();

    // ---- parser
    std::vector<std::uint8_t> pending;
    std::size_t need = 0;
    std::uint64_t skip = 0;
    bool skip_to_nul = false;  // inside GS k data that never ended within 255 bytes
    int fsq_left = 0;          // images still to skip of an FS q too large to keep
    std::array<std::uint8_t, 4> fsq_header{};
    int fsq_header_len = 0;

    // ---- settings (ESC @ restores them)
    struct Settings {
        Font font = Font::A;
        bool emphasis = false, double_strike = false, reverse = false, upside_down = false, rotate = false;
        int underline = 0, cjk_underline = 0;
        int wmul = 1, hmul = 1;
        int justify = 0;
        int hunit = kDpi, vunit = kDpi;
        int left_margin = 0, print_width = 0;
        std::array<int, 2> right_spacing{0, 0};  // [standard, page], dots
        std::array<int, 2> cjk_left{0, 0}, cjk_right{0, 0};
        std::array<int, 2> line_spacing{kDefaultLineSpacing, kDefaultLineSpacing};
        std::vector<int> tabs;  // dots from the left margin
        bool chinese = false;
        int hri_position = 0;
        Font hri_font = Font::A;
        int bar_height = 162, bar_module = 3;
        int direction = 0;
        struct {
            int x = 0, y = 0, w = 0, h = 0;
        } area;
    } s;

    // ---- paper and the line being composed (standard mode)
    Raster paper;
    bool overflowed = false;
    Raster line;
    bool line_begun = false, line_has_ink = false;
    int line_x = 0, line_extent = 0, line_h = 0;
    int line_left = 0, line_width = 0, line_justify = 0;
    bool line_upside = false;

    // ---- page mode
    bool page_mode = false;
    Raster page;
    int page_bottom = 0;  // rows the page prints: the lowest area used on it
    bool page_drawn = false;
    int page_x = 0, page_y = 0;
    bool page_y_initial = true;

    // ---- stored images
    std::vector<Raster> nv_images;                             // FS q, numbered from 1
    std::map<std::uint16_t, Raster> nv_graphics, dl_graphics;  // GS ( L by key
    std::optional<Raster> buffer_graphic;                      // GS ( L fn 112
    std::optional<Raster> downloaded_bit_image;                // GS *

    int warnings = 0;
    Raster cell;  // scratch for one character

    // Styled character cells, so that repeated characters cost a lookup.
    struct CellKey {
        const Raster* glyph;
        int left, right, underline, style;
        bool operator==(const CellKey&) const = default;
    };
    struct CellHash {
        std::size_t operator()(const CellKey& k) const
        {
            return std::hash<const void*>()(k.glyph) ^ (static_cast<std::size_t>(k.left) << 40) ^
                   (static_cast<std::size_t>(k.right) << 24) ^ (static_cast<std::size_t>(k.underline) << 20) ^
                   static_cast<std::size_t>(k.style);
        }
    };
    std::unordered_map<CellKey, Raster, CellHash> cells;
    std::size_t cell_bytes = 0;

    // ---- helpers
    void warn(const std::string& text);
    void reset_settings();
    bool drop_partial_command();
    int hdots(long n) const { return static_cast<int>((n * kDpi + s.hunit / 2) / s.hunit); }
    // A width in units, at most the paper's: more could never print but would size character cells.
    int hdots_on_paper(long n) const { return std::min(hdots(n), paper_w); }
    int vdots(long n) const { return static_cast<int>((n * kDpi + s.vunit / 2) / s.vunit); }
    int mode() const { return page_mode ? 1 : 0; }

    Step parse(std::span<const std::uint8_t> b);
    Step parse_esc(std::span<const std::uint8_t> b);
    Step parse_gs(std::span<const std::uint8_t> b);
    Step parse_fs(std::span<const std::uint8_t> b);
    Step parse_dle(std::span<const std::uint8_t> b);
    Step parse_text(std::span<const std::uint8_t> b);
    Step parse_fsq(std::span<const std::uint8_t> b);
    Step parse_graphics(std::span<const std::uint8_t> body, std::size_t total);
    Step parse_barcode(std::span<const std::uint8_t> b);
    Step drop(std::uint64_t total, const std::string& why);
    bool fsq_skip_byte(std::uint8_t b);

    // paper
    int grow_paper(int rows);
    void feed_dots(int dots);
    void cut();
    void emit_receipt();

    // standard-mode line
    void begin_line();
    void place(const Raster& item, int fit_width, bool wrap);
    void print_line(int feed);
    void print_block(const Raster& image);

    // page mode
    int logical_width() const { return s.direction % 2 ? s.area.h : s.area.w; }
    int logical_height() const { return s.direction % 2 ? s.area.w : s.area.h; }
    void ensure_page();
    void page_draw(const Raster& item, int lx, int ly);
    void page_place(const Raster& item, int advance, bool wrap);
    void page_newline(int feed);
    void resolve_page_y();
    void print_page();
    void clear_page();
    void enter_page_mode();
    void leave_page_mode();
    void set_area(int x, int y, int w, int h);

    // content
    const Raster& make_char(const Raster& glyph, int left, int right, int underline);
    void put_char(const Raster& glyph, int left, int right, int underline);
    void put_image(const Raster& image);  // at once in standard mode, at the position in page mode
    Raster barcode_image(const Symbol& sym, int module);
    Raster text_image(const std::string& text, Font font);
    void horizontal_tab();
    void set_x(int dots, bool relative);

    // stores
    void load_state();
    void save_nv_images();
    void save_graphic(std::uint16_t key, const Raster* image);
};

Printer::Impl::Impl(Printer& owner, PrinterOptions opts) : self(owner), options(std::move(opts))
{
    paper_w = std::clamp(options.paper_dots, 8, limits::kMaxPaperDots);
    reset(paper, paper_w, 0);
    reset(line, paper_w, kLineRows);
    reset_settings();
    load_state();
}

void Printer::Impl::warn(const std::string& text)
{
    if (!self.on_warning) return;
    ++warnings;
    if (warnings < limits::kWarningsPerReceipt)
        self.on_warning(text);
    else if (warnings == limits::kWarningsPerReceipt)
        self.on_warning("too many warnings; the rest are suppressed until the next cut");
}

void Printer::Impl::reset_settings()
{
    s = Settings{};
    s.print_width = paper_w;
    s.area = {0, 0, paper_w, kDefaultPageHeight};
    for (int i = 1; i <= 32; ++i) s.tabs.push_back(i * 8 * 12);
}

// ---------------------------------------------------------------- stores

void Printer::Impl::load_state()
{
    if (options.state_dir.empty()) return;
    for (int n = 1; n <= 255; ++n) {
        char file[32];
        std::snprintf(file, sizeof file, "nv-%03d.pbm", n);
        auto img = load_pbm(options.state_dir / file, limits::kImageMaxWidth, limits::kImageMaxHeight);
        if (!img) break;
        nv_images.push_back(std::move(*img));
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(options.state_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string f = it->path().filename().string();
        unsigned k1 = 0, k2 = 0;
        char tail[8] = {};
        if (f.size() == 16 && std::sscanf(f.c_str(), "graphic-%02x%02x.pbm%1s", &k1, &k2, tail) == 2 &&
            nv_graphics.size() < limits::kMaxGraphics) {
            if (auto img = load_pbm(it->path(), limits::kImageMaxWidth, limits::kImageMaxHeight))
                nv_graphics[static_cast<std::uint16_t>(k1 << 8 | k2)] = std::move(*img);
        }
    }
}

void Printer::Impl::save_nv_images()
{
    if (options.state_dir.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(options.state_dir, ec);
    bool ok = true;
    for (std::size_t i = 0; i < nv_images.size(); ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "nv-%03zu.pbm", i + 1);
        ok = save_pbm(options.state_dir / file, nv_images[i]) && ok;
    }
    for (std::size_t n = nv_images.size() + 1; n <= 255; ++n) {
        char file[32];
        std::snprintf(file, sizeof file, "nv-%03zu.pbm", n);
        if (!std::filesystem::remove(options.state_dir / file, ec)) break;
    }
    if (!ok) warn("could not save the flash images under " + options.state_dir.string());
}

void Printer::Impl::save_graphic(std::uint16_t key, const Raster* image)
{
    if (options.state_dir.empty()) return;
    char file[32];
    std::snprintf(file, sizeof file, "graphic-%02x%02x.pbm", key >> 8, key & 0xFF);
    std::error_code ec;
    std::filesystem::create_directories(options.state_dir, ec);
    if (image) {
        if (!save_pbm(options.state_dir / file, *image))
            warn("could not save a flash graphic under " + options.state_dir.string());
    } else {
        std::filesystem::remove(options.state_dir / file, ec);
    }
}

// ---------------------------------------------------------------- paper

// Adds up to `rows` blank rows; returns how many fitted under the receipt cap.
int Printer::Impl::grow_paper(int rows)
{
    if (rows <= 0) return 0;
    const int room = limits::kReceiptMaxDots - paper.height;
    if (overflowed || room <= 0) {
        if (!overflowed)
            warn("receipt longer than " + std::to_string(limits::kReceiptMaxDots) +
                 " dots; output dropped until the next cut");
        overflowed = true;
        return 0;
    }
    const int add = std::min(rows, room);
    if (add < rows) {
        warn("receipt longer than " + std::to_string(limits::kReceiptMaxDots) +
             " dots; output dropped until the next cut");
        overflowed = true;
    }
    paper.height += add;
    paper.dots.resize(static_cast<std::size_t>(paper.width) * paper.height, 0);
    return add;
}

void Printer::Impl::feed_dots(int dots)
{
    if (dots > limits::kFeedMaxDots) {
        warn("paper feed of " + std::to_string(dots) + " dots cut to " +
             std::to_string(limits::kFeedMaxDots));
        dots = limits::kFeedMaxDots;
    }
    grow_paper(dots);
}

void Printer::Impl::emit_receipt()
{
    if (paper.height > 0 && self.on_receipt) self.on_receipt(paper);
    reset(paper, paper_w, 0);
    overflowed = false;
    warnings = 0;
}

// In page mode the cut takes what has printed so far; the page being composed stays.
void Printer::Impl::cut()
{
    if (line_has_ink) print_line(0);
    emit_receipt();
}

// ---------------------------------------------------------------- standard-mode line

void Printer::Impl::begin_line()
{
    if (line_begun) return;
    line_begun = true;
    line_left = std::min(s.left_margin, paper_w - 1);
    line_width = std::max(1, std::min(s.print_width, paper_w - line_left));
    line_justify = s.justify;
    line_upside = s.upside_down;
}

void Printer::Impl::place(const Raster& item, int fit_width, bool wrap)
{
    begin_line();
    if (wrap && line_x > 0 && line_x + fit_width > line_width) {
        print_line(s.line_spacing[0]);
        begin_line();
    }
    const int h = std::min(item.height, kLineRows);
    Raster clipped;
    const Raster* src = &item;
    if (item.height > kLineRows) {  // keep the bottom rows, where the baseline is
        reset(clipped, item.width, kLineRows);
        std::copy(item.dots.end() - static_cast<std::ptrdiff_t>(item.width) * kLineRows, item.dots.end(),
                  clipped.dots.begin());
        src = &clipped;
    }
    if (line_x < line_width)
        blit(line, *src, line_left + line_x, kLineRows - h, line_left, line_left + line_width);
    line_x = std::min(line_x + item.width, line_width);
    line_extent = std::max(line_extent, line_x);
    line_h = std::max(line_h, h);
    line_has_ink = true;
}

void Printer::Impl::print_line(int feed)
{
    int advance = feed;
    if (line_has_ink) {
        const int h = line_h;
        int shift = 0;
        if (line_justify == 1)
            shift = (line_width - line_extent) / 2;
        else if (line_justify == 2)
            shift = line_width - line_extent;
        shift = std::max(0, shift);
        const int y0 = paper.height;
        const int rows = grow_paper(h);
        for (int r = 0; r < rows; ++r) {
            const int src_row = line_upside ? kLineRows - 1 - r : kLineRows - h + r;
            const std::uint8_t* src = &line.dots[static_cast<std::size_t>(src_row) * line.width];
            std::uint8_t* dst = &paper.dots[static_cast<std::size_t>(y0 + r) * paper.width];
            const int n = std::min(line_extent, line_width - shift);
            if (line_upside) {
                for (int x = 0; x < n; ++x) dst[line_left + line_width - 1 - x - shift] |= src[line_left + x];
            } else {
                for (int x = 0; x < n; ++x) dst[line_left + shift + x] |= src[line_left + x];
            }
        }
        std::fill(line.dots.begin() + static_cast<std::ptrdiff_t>(kLineRows - h) * line.width,
                  line.dots.end(), 0);
        advance = std::max(0, feed - rows);
    }
    feed_dots(advance);
    line_begun = line_has_ink = false;
    line_x = line_extent = line_h = 0;
}

void Printer::Impl::print_block(const Raster& image)
{
    if (line_has_ink) print_line(0);
    line_begun = false;
    line_x = 0;
    const int left = std::min(s.left_margin, paper_w - 1);
    const int width = std::max(1, std::min(s.print_width, paper_w - left));
    int shift = 0;
    if (s.justify == 1)
        shift = (width - image.width) / 2;
    else if (s.justify == 2)
        shift = width - image.width;
    shift = std::max(0, shift);
    if (image.width > width) warn("image or barcode wider than the print area; clipped");
    const int y0 = paper.height;
    grow_paper(image.height);
    blit(paper, image, left + shift, y0, left, left + width);
}

// ---------------------------------------------------------------- page mode

void Printer::Impl::set_area(int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0) {
        warn("ESC W with an empty area ignored");
        return;
    }
    if (x >= paper_w) {
        warn("ESC W area starts beyond the paper; ignored");
        return;
    }
    if (x + w > paper_w) {
        warn("ESC W area clipped to the paper width");
        w = paper_w - x;
    }
    if (y >= limits::kPageMaxHeight) {
        warn("ESC W area starts below the page height cap; ignored");
        return;
    }
    if (y + h > limits::kPageMaxHeight) {
        warn("ESC W area clipped to " + std::to_string(limits::kPageMaxHeight) + " dots high");
        h = limits::kPageMaxHeight - y;
    }
    s.area = {x, y, w, h};
    if (page_mode) {
        page_x = 0;
        page_y_initial = true;
        page_bottom = page_drawn ? std::max(page_bottom, y + h) : y + h;
    }
}

void Printer::Impl::ensure_page()
{
    const int bottom = s.area.y + s.area.h;
    if (page.height < bottom) {
        page.width = paper_w;
        page.height = bottom;
        page.dots.resize(static_cast<std::size_t>(page.width) * page.height, 0);
    }
}

void Printer::Impl::page_draw(const Raster& item, int lx, int ly)
{
    ensure_page();
    page_drawn = true;
    const int lw = logical_width(), lh = logical_height();
    const auto& a = s.area;
    for (int j = 0; j < item.height; ++j) {
        const int y = ly + j;
        if (y < 0 || y >= lh) continue;
        for (int i = 0; i < item.width; ++i) {
            const int x = lx + i;
            if (x < 0 || x >= lw || !item.dots[static_cast<std::size_t>(j) * item.width + i]) continue;
            int px, py;
            switch (s.direction) {
            case 1:
                px = a.x + y, py = a.y + a.h - 1 - x;
                break;
            case 2:
                px = a.x + a.w - 1 - x, py = a.y + a.h - 1 - y;
                break;
            case 3:
                px = a.x + a.w - 1 - y, py = a.y + x;
                break;
            default:
                px = a.x + x, py = a.y + y;
                break;
            }
            at(page, px, py) = 1;
        }
    }
}

void Printer::Impl::resolve_page_y()
{
    if (!page_y_initial) return;
    page_y_initial = false;
    page_y = metrics(s.font).height * s.hmul;
}

void Printer::Impl::page_place(const Raster& item, int advance, bool wrap)
{
    if (wrap && page_x > 0 && page_x + item.width > logical_width()) page_newline(s.line_spacing[1]);
    if (page_y_initial) {
        // The first line hangs from the top of the area: its bottom sits one item height down.
        page_y_initial = false;
        page_y = item.height;
    }
    page_draw(item, page_x, page_y - item.height);
    page_x = std::min(page_x + advance, logical_width());
}

void Printer::Impl::page_newline(int feed)
{
    resolve_page_y();
    page_x = 0;
    page_y += std::min(feed, limits::kPageMaxHeight);
    page_y = std::min(page_y, limits::kPageMaxHeight * 2);
}

void Printer::Impl::print_page()
{
    ensure_page();
    const int y0 = paper.height;
    grow_paper(page_bottom);
    blit(paper, page, 0, y0);
}

void Printer::Impl::clear_page()
{
    std::fill(page.dots.begin(), page.dots.end(), 0);
    page_drawn = false;
}

void Printer::Impl::enter_page_mode()
{
    if (page_mode) return;
    if (line_has_ink) print_line(s.line_spacing[0]);
    line_begun = false;
    line_x = 0;
    page_mode = true;
    reset(page, paper_w, 0);
    page_drawn = false;
    page_bottom = s.area.y + s.area.h;
    page_x = 0;
    page_y_initial = true;
}

void Printer::Impl::leave_page_mode()
{
    page_mode = false;
    reset(page, 0, 0);
    s.area = {0, 0, paper_w, kDefaultPageHeight};
    line_begun = false;
    line_x = 0;
}

// ---------------------------------------------------------------- content

// left and right: the spacings in dots, already scaled and held to the line.
const Raster& Printer::Impl::make_char(const Raster& g, int left, int right, int underline)
{
    const int sx = s.wmul, sy = s.hmul;
    const bool rot = s.rotate && !page_mode;
    const int gw = g.width * sx, gh = g.height * sy;
    const int cw = rot ? gh : gw, ch = rot ? gw : gh;
    cell.width = left + cw + right;
    cell.height = ch;
    cell.dots.assign(static_cast<std::size_t>(cell.width) * cell.height, 0);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            if (!g.dots[static_cast<std::size_t>(y) * g.width + x]) continue;
            for (int dy = 0; dy < sy; ++dy)
                for (int dx = 0; dx < sx; ++dx) {
                    const int gx = x * sx + dx, gy = y * sy + dy;
                    if (rot)
                        at(cell, left + gh - 1 - gy, gx) = 1;
                    else
                        at(cell, left + gx, gy) = 1;
                }
        }
    if (s.emphasis || s.double_strike) {
        // Printers embolden by printing each dot again one dot to the right.
        for (int y = 0; y < ch; ++y)
            for (int x = left + cw - 1; x > left; --x)
                if (at(cell, x - 1, y)) at(cell, x, y) = 1;
    }
    if (underline > 0 && !rot)
        for (int y = std::max(0, ch - underline); y < ch; ++y)
            for (int x = 0; x < cell.width; ++x) at(cell, x, y) = 1;
    if (s.reverse)
        for (auto& d : cell.dots) d ^= 1;
    return cell;
}

void Printer::Impl::put_char(const Raster& glyph, int left, int right, int underline)
{
    const bool rot = s.rotate && !page_mode;
    // Spacing past the line's end only pushes the next character to a new
    // line, which a spacing of the line's width does as well.
    const int line_end = page_mode ? logical_width() : paper_w;
    left = std::min(left * s.wmul, line_end);
    right = std::min(right * s.wmul, line_end);
    const CellKey key{&glyph, left, right, underline,
                      s.wmul | s.hmul << 4 | (s.emphasis || s.double_strike) << 8 | s.reverse << 9 |
                          rot << 10};
    auto it = cells.find(key);
    if (it == cells.end()) {
        const Raster& made = make_char(glyph, left, right, underline);
        if (cells.size() >= kCellCacheEntries || cell_bytes + made.dots.size() > kCellCacheBytes) {
            cells.clear();
            cell_bytes = 0;
        }
        cell_bytes += made.dots.size();
        it = cells.emplace(key, made).first;
    }
    const Raster& c = it->second;
    const int fit = c.width - right;
    if (page_mode)
        page_place(c, c.width, true);
    else
        place(c, fit, true);
}

void Printer::Impl::put_image(const Raster& image)
{
    if (page_mode)
        page_place(image, image.width, false);
    else
        print_block(image);
}

Raster Printer::Impl::text_image(const std::string& text, Font font)
{
    const auto m = metrics(font);
    Raster out;
    reset(out, m.width * static_cast<int>(text.size()), m.height);
    for (std::size_t i = 0; i < text.size(); ++i)
        blit(out, fonts.single_byte(font, static_cast<std::uint8_t>(text[i])), static_cast<int>(i) * m.width,
             0);
    return out;
}

Raster Printer::Impl::barcode_image(const Symbol& sym, int module)
{
    int bars_w = 0;
    for (auto e : sym.elements) bars_w += e * module;
    const bool above = s.hri_position == 1 || s.hri_position == 3;
    const bool below = s.hri_position == 2 || s.hri_position == 3;
    Raster hri;
    if (above || below) hri = text_image(sym.text, s.hri_font);
    constexpr int gap = 2;
    const int hri_rows = hri.height + gap;
    const int width = std::max(bars_w, hri.width);
    const int height = s.bar_height + (above ? hri_rows : 0) + (below ? hri_rows : 0);
    Raster out;
    reset(out, width, height);
    const int bars_x = (width - bars_w) / 2;
    const int bars_y = above ? hri_rows : 0;
    int x = bars_x;
    bool bar = true;
    for (auto e : sym.elements) {
        const int w = e * module;
        if (bar)
            for (int y = bars_y; y < bars_y + s.bar_height; ++y) std::fill_n(&at(out, x, y), w, 1);
        x += w;
        bar = !bar;
    }
    const int hri_x = (width - hri.width) / 2;
    if (above) blit(out, hri, hri_x, 0);
    if (below) blit(out, hri, hri_x, bars_y + s.bar_height + gap);
    return out;
}

void Printer::Impl::horizontal_tab()
{
    int& x = page_mode ? page_x : line_x;
    const int limit = page_mode ? logical_width() : (begin_line(), line_width);
    for (int t : s.tabs) {
        if (t > x) {
            x = std::min(t, limit);
            return;
        }
    }
}

void Printer::Impl::set_x(int dots, bool relative)
{
    if (page_mode) {
        const int x = relative ? page_x + dots : dots;
        if (x >= 0 && x < logical_width()) page_x = x;
        return;
    }
    begin_line();
    const int x = relative ? line_x + dots : dots;
    if (x >= 0 && x < line_width) line_x = x;
}

// ---------------------------------------------------------------- parser

Step Printer::Impl::drop(std::uint64_t total, const std::string& why)
{
    warn(why);
    skip = total;
    return {};
}

Step Printer::Impl::parse(std::span<const std::uint8_t> b)
{
    const std::uint8_t c = b[0];
    switch (c) {
    case LF:
        if (page_mode)
            page_newline(s.line_spacing[1]);
        else
            print_line(s.line_spacing[0]);
        return done(1);
    case HT:
        horizontal_tab();
        return done(1);
    case CR:
        return done(1);  // line thermal printers print on LF only
    case FF:
        if (page_mode) {
            print_page();
            leave_page_mode();
        }
        return done(1);
    case CAN:
        if (page_mode) clear_page();
        return done(1);
    case DLE:
        return parse_dle(b);
    case ESC:
        return parse_esc(b);
    case GS:
        return parse_gs(b);
    case FS:
        return parse_fs(b);
    default:
        break;
    }
    if (c < 0x20) return done(1);  // other control codes do nothing
    return parse_text(b);
}

Step Printer::Impl::parse_text(std::span<const std::uint8_t> b)
{
    const std::uint8_t c = b[0];
    const int m = mode();
    if (s.chinese && c >= 0x81 && c <= 0xFE) {
        if (b.size() < 2) return more(2);
        const std::uint8_t t = b[1];
        if (t >= 0x40 && t <= 0xFE && t != 0x7F) {
            put_char(fonts.gbk(c, t), s.cjk_left[m], s.cjk_right[m], s.cjk_underline);
            return done(2);
        }
        // Not a pair: the lead byte prints as an unknown character, the next byte stands alone.
        put_char(fonts.gbk(0, 0), s.cjk_left[m], s.cjk_right[m], s.cjk_underline);
        return done(1);
    }
    put_char(fonts.single_byte(s.font, c), 0, s.right_spacing[m], s.underline);
    return done(1);
}

Step Printer::Impl::parse_dle(std::span<const std::uint8_t> b)
{
    auto whole = [&](std::size_t n) { return b.size() < n ? more(n) : done(n); };
    if (b.size() < 2) return more(2);
    switch (b[1]) {
    case 0x04:  // DLE EOT n: answered by the program from the raw stream
        if (b.size() < 3) return more(3);
        return whole(b[2] == 7 || b[2] == 8 ? 4 : 3);
    case 0x05:
        return whole(3);  // DLE ENQ n
    case 0x14: {          // DLE DC4 fn ...
        if (b.size() < 3) return more(3);
        switch (b[2]) {
        case 1:
        case 2:
            return whole(5);
        case 7:
            return whole(4);
        case 8:
            return whole(10);
        default:
            return done(3);
        }
    }
    default:
        warn("unknown command " + name(DLE, b[1]) + " skipped");
        return done(2);
    }
}

Step Printer::Impl::parse_esc(std::span<const std::uint8_t> b)
{
    if (b.size() < 2) return more(2);
    const std::uint8_t c = b[1];
    const int m = mode();
    auto need = [&](std::size_t n) { return b.size() < n; };
    auto n = [&](std::size_t i) { return b[i]; };
    switch (c) {
    case FF:  // ESC FF: print the page and stay in page mode
        if (page_mode) print_page();
        return done(2);
    case ' ':
        if (need(3)) return more(3);
        s.right_spacing[m] = hdots_on_paper(n(2));
        return done(3);
    case '!':
        if (need(3)) return more(3);
        s.font = n(2) & 1 ? Font::B : Font::A;
        s.emphasis = n(2) & 0x08;
        s.hmul = n(2) & 0x10 ? 2 : 1;
        s.wmul = n(2) & 0x20 ? 2 : 1;
        s.underline = n(2) & 0x80 ? 1 : 0;
        return done(3);
    case '$':
        if (need(4)) return more(4);
        set_x(page_mode && s.direction % 2 ? vdots(u16(n(2), n(3))) : hdots(u16(n(2), n(3))), false);
        return done(4);
    case '%':
    case '=':
    case '?':
    case 'R':
    case 't':
    case 'U':
    case 'r':
    case 'u':
    case 'K':
    case 'e':
        if (need(3)) return more(3);
        return done(3);
    case '&': {  // user-defined characters: skipped by their length
        if (need(5)) return more(5);
        const int y = n(2), c1 = n(3), c2 = n(4);
        if (y < 1 || y > 3 || c1 < 32 || c2 > 126 || c1 > c2) {
            warn("ESC & with invalid parameters skipped");
            return done(5);
        }
        std::size_t off = 5;
        for (int ch = c1; ch <= c2; ++ch) {
            if (need(off + 1)) return more(off + 1);
            off += 1 + static_cast<std::size_t>(y) * n(off);
        }
        if (need(off)) return more(off);
        warn("user-defined characters (ESC &) are not supported; skipped");
        return done(off);
    }
    case '*': {
        if (need(5)) return more(5);
        const int mm = n(2), cols = u16(n(3), n(4));
        if (mm != 0 && mm != 1 && mm != 32 && mm != 33) {
            warn("ESC * with unknown mode " + std::to_string(mm) + " skipped");
            return done(5);
        }
        const int bytes_per_col = mm >= 32 ? 3 : 1;
        const std::size_t total = 5 + static_cast<std::size_t>(cols) * bytes_per_col;
        if (need(total)) return more(total);
        if (cols == 0) return done(total);
        const int sx = mm == 0 || mm == 32 ? 2 : 1, sy = mm < 32 ? 3 : 1;
        const int shown = std::min(cols, paper_w);  // the rest would fall off the paper anyway
        Raster img = from_column_bits(b.data() + 5, shown, bytes_per_col * 8);
        if (shown < cols) warn("ESC * image wider than the paper; clipped");
        img = scaled(img, sx, sy);
        if (page_mode)
            page_place(img, img.width, false);
        else
            place(img, img.width, false);
        return done(total);
    }
    case '-':
        if (need(3)) return more(3);
        if (n(2) % 48 <= 2) s.underline = n(2) % 48;
        return done(3);
    case '2':
        s.line_spacing[m] = kDefaultLineSpacing;
        return done(2);
    case '3':
        if (need(3)) return more(3);
        s.line_spacing[m] = vdots(n(2));
        return done(3);
    case '@': {
        if (page_mode) leave_page_mode();
        line_begun = line_has_ink = false;
        line_x = line_extent = line_h = 0;
        std::fill(line.dots.begin(), line.dots.end(), 0);
        reset_settings();
        return done(2);
    }
    case 'D': {
        std::vector<int> tabs;
        std::size_t i = 2;
        for (;; ++i) {
            if (need(i + 1)) return more(i + 1);
            if (n(i) == 0) {
                ++i;
                break;
            }
            if (tabs.size() == 32) break;  // further bytes are ordinary data
            tabs.push_back(n(i));
        }
        const int col = (metrics(s.font).width + s.right_spacing[m]) * s.wmul;
        s.tabs.clear();
        int last = 0;
        for (int t : tabs) {
            if (t * col <= last) break;  // positions must ascend
            last = t * col;
            s.tabs.push_back(last);
        }
        return done(i);
    }
    case 'E':
        if (need(3)) return more(3);
        s.emphasis = n(2) & 1;
        return done(3);
    case 'G':
        if (need(3)) return more(3);
        s.double_strike = n(2) & 1;
        return done(3);
    case 'J':
        if (need(3)) return more(3);
        if (page_mode) {
            resolve_page_y();
            page_y = std::min(page_y + vdots(n(2)), limits::kPageMaxHeight * 2);
        } else {
            print_line(vdots(n(2)));
        }
        return done(3);
    case 'L':
        enter_page_mode();
        return done(2);
    case 'M':
        if (need(3)) return more(3);
        if (n(2) % 48 <= 2) s.font = n(2) % 48 == 0 ? Font::A : Font::B;
        return done(3);
    case 'S':
        if (page_mode) leave_page_mode();
        return done(2);
    case 'T':
        if (need(3)) return more(3);
        if (n(2) % 48 <= 3) {
            s.direction = n(2) % 48;
            if (page_mode) {
                page_x = 0;
                page_y_initial = true;
            }
        }
        return done(3);
    case 'V':
        if (need(3)) return more(3);
        if (n(2) % 48 <= 2) s.rotate = n(2) % 48 != 0;
        return done(3);
    case 'W': {
        if (need(10)) return more(10);
        set_area(hdots(u16(n(2), n(3))), vdots(u16(n(4), n(5))), hdots(u16(n(6), n(7))),
                 vdots(u16(n(8), n(9))));
        return done(10);
    }
    case '\\': {
        if (need(4)) return more(4);
        const int v = static_cast<std::int16_t>(u16(n(2), n(3)));
        set_x(page_mode && s.direction % 2 ? vdots(v) : hdots(v), true);
        return done(4);
    }
    case 'a':
        if (need(3)) return more(3);
        if (n(2) % 48 <= 2) s.justify = n(2) % 48;
        return done(3);
    case 'c':
        if (need(4)) return more(4);
        return done(4);
    case 'd':
        if (need(3)) return more(3);
        if (page_mode) {
            page_newline(s.line_spacing[1] * n(2));
        } else {
            print_line(s.line_spacing[0] * n(2));
        }
        return done(3);
    case 'i':
    case 'm':
        cut();
        return done(2);
    case 'p':
        if (need(5)) return more(5);
        return done(5);
    case 'v':
        return done(2);
    case '{':
        if (need(3)) return more(3);
        s.upside_down = n(2) & 1;
        // A position command alone does not start a line's data; the mode
        // still applies to a line that holds nothing yet.
        if (line_begun && line_extent == 0 && !line_has_ink) line_upside = s.upside_down;
        return done(3);
    case '(': {
        if (need(5)) return more(5);
        const std::size_t total = 5 + static_cast<std::size_t>(u16(n(3), n(4)));
        if (total > limits::kCommandMaxBytes) return drop(total, "ESC ( command too long; skipped");
        if (need(total)) return more(total);
        return done(total);
    }
    default:
        warn("unknown command " + name(ESC, c) + " skipped");
        return done(2);
    }
}

Step Printer::Impl::parse_fs(std::span<const std::uint8_t> b)
{
    if (b.size() < 2) return more(2);
    const std::uint8_t c = b[1];
    const int m = mode();
    auto need = [&](std::size_t n) { return b.size() < n; };
    switch (c) {
    case '!':
        if (need(3)) return more(3);
        s.wmul = b[2] & 0x04 ? 2 : 1;
        s.hmul = b[2] & 0x08 ? 2 : 1;
        s.cjk_underline = b[2] & 0x80 ? 1 : 0;
        return done(3);
    case '&':
        s.chinese = true;
        return done(2);
    case '.':
        s.chinese = false;
        return done(2);
    case '-':
        if (need(3)) return more(3);
        if (b[2] % 48 <= 2) s.cjk_underline = b[2] % 48;
        return done(3);
    case 'C':
    case 'W':
        if (need(3)) return more(3);
        if (c == 'W') s.wmul = s.hmul = b[2] & 1 ? 2 : 1;
        return done(3);
    case 'S':
        if (need(4)) return more(4);
        s.cjk_left[m] = hdots_on_paper(b[2]);
        s.cjk_right[m] = hdots_on_paper(b[3]);
        return done(4);
    case '2':
        if (need(76)) return more(76);
        warn("user-defined double-byte characters (FS 2) are not supported; skipped");
        return done(76);
    case '?':
        if (need(4)) return more(4);
        return done(4);
    case 'p': {
        if (need(4)) return more(4);
        const int idx = b[2], scale = b[3] % 48;
        if (idx < 1 || idx > static_cast<int>(nv_images.size()) || scale > 3) {
            warn("FS p: no flash image " + std::to_string(idx));
            return done(4);
        }
        put_image(scaled(nv_images[static_cast<std::size_t>(idx - 1)], scale & 1 ? 2 : 1, scale & 2 ? 2 : 1));
        return done(4);
    }
    case 'q':
        return parse_fsq(b);
    case 'g': {
        if (need(3)) return more(3);
        if (b[2] == '1') {
            if (need(10)) return more(10);
            const std::size_t total = 10 + static_cast<std::size_t>(u16(b[8], b[9]));
            if (need(total)) return more(total);
            return done(total);
        }
        if (b[2] == '2') return need(10) ? more(10) : done(10);
        warn("unknown command FS g skipped");
        return done(2);
    }
    case '(': {
        if (need(5)) return more(5);
        const std::size_t total = 5 + static_cast<std::size_t>(u16(b[3], b[4]));
        if (total > limits::kCommandMaxBytes) return drop(total, "FS ( command too long; skipped");
        if (need(total)) return more(total);
        return done(total);
    }
    default:
        warn("unknown command " + name(FS, c) + " skipped");
        return done(2);
    }
}

Step Printer::Impl::parse_fsq(std::span<const std::uint8_t> b)
{
    if (b.size() < 3) return more(3);
    const int count = b[2];
    std::size_t off = 3;
    std::uint64_t total_data = 0;
    bool valid = count > 0;
    for (int i = 0; i < count; ++i) {
        if (b.size() < off + 4) return more(off + 4);
        const int x = u16(b[off], b[off + 1]), y = u16(b[off + 2], b[off + 3]);
        const std::uint64_t k = static_cast<std::uint64_t>(x) * y * 8;
        if (x == 0 || y == 0 || x * 8 > limits::kImageMaxWidth || y * 8 > limits::kImageMaxHeight)
            valid = false;
        total_data += k;
        if (off + 4 + k > limits::kCommandMaxBytes) {
            fsq_left = count - i - 1;
            fsq_header_len = 0;
            return drop(off + 4 + k, "FS q definitions larger than " +
                                         std::to_string(limits::kNvImagesMaxBytes) + " bytes; skipped");
        }
        off += 4 + static_cast<std::size_t>(k);
    }
    if (b.size() < off) return more(off);
    if (!valid || total_data > limits::kNvImagesMaxBytes) {
        warn("FS q with invalid or oversized images skipped; the stored images are kept");
        return done(off);
    }
    nv_images.clear();
    off = 3;
    for (int i = 0; i < count; ++i) {
        const int x = u16(b[off], b[off + 1]), y = u16(b[off + 2], b[off + 3]);
        nv_images.push_back(from_column_bits(b.data() + off + 4, x * 8, y * 8));
        off += 4 + static_cast<std::size_t>(x) * y * 8;
    }
    save_nv_images();
    return done(off);
}

bool Printer::Impl::fsq_skip_byte(std::uint8_t v)
{
    fsq_header[static_cast<std::size_t>(fsq_header_len++)] = v;
    if (fsq_header_len < 4) return false;
    fsq_header_len = 0;
    --fsq_left;
    skip =
        static_cast<std::uint64_t>(u16(fsq_header[0], fsq_header[1])) * u16(fsq_header[2], fsq_header[3]) * 8;
    return true;
}

Step Printer::Impl::parse_gs(std::span<const std::uint8_t> b)
{
    if (b.size() < 2) return more(2);
    const std::uint8_t c = b[1];
    auto need = [&](std::size_t n) { return b.size() < n; };
    auto n = [&](std::size_t i) { return b[i]; };
    switch (c) {
    case '!':
        if (need(3)) return more(3);
        if ((n(2) & 0x88) == 0) {
            s.wmul = (n(2) >> 4 & 7) + 1;
            s.hmul = (n(2) & 7) + 1;
        }
        return done(3);
    case '$':
        if (need(4)) return more(4);
        if (page_mode) {
            const int y = s.direction % 2 ? hdots(u16(n(2), n(3))) : vdots(u16(n(2), n(3)));
            if (y < logical_height()) {
                page_y = y;
                page_y_initial = false;
            }
        }
        return done(4);
    case '\\':
        if (need(4)) return more(4);
        if (page_mode) {
            const int v = static_cast<std::int16_t>(u16(n(2), n(3)));
            resolve_page_y();
            const int y = page_y + (s.direction % 2 ? hdots(v) : vdots(v));
            if (y >= 0 && y < logical_height()) page_y = y;
        }
        return done(4);
    case '(': {
        if (need(5)) return more(5);
        const std::size_t total = 5 + static_cast<std::size_t>(u16(n(3), n(4)));
        if (total > limits::kCommandMaxBytes) return drop(total, "GS ( command too long; skipped");
        if (need(total)) return more(total);
        if (n(2) == 'L') return parse_graphics(b.subspan(5, total - 5), total);
        return done(total);
    }
    case '8': {
        if (need(3)) return more(3);
        if (n(2) != 'L') {
            warn("unknown command GS 8 skipped");
            return done(2);
        }
        if (need(7)) return more(7);
        const std::uint64_t len = static_cast<std::uint64_t>(n(3)) | static_cast<std::uint64_t>(n(4)) << 8 |
                                  static_cast<std::uint64_t>(n(5)) << 16 |
                                  static_cast<std::uint64_t>(n(6)) << 24;
        const std::uint64_t total = 7 + len;
        if (total > limits::kCommandMaxBytes) return drop(total, "GS 8 L command too long; skipped");
        if (need(total)) return more(total);
        return parse_graphics(b.subspan(7, total - 7), total);
    }
    case '*': {
        if (need(4)) return more(4);
        const int x = n(2), y = n(3);
        const std::size_t total = 4 + static_cast<std::size_t>(x) * y * 8;
        if (need(total)) return more(total);
        if (x == 0 || y == 0 || x * y > 1536) {
            warn("GS * with invalid size skipped");
            return done(total);
        }
        downloaded_bit_image = from_column_bits(b.data() + 4, x * 8, y * 8);
        return done(total);
    }
    case '/': {
        if (need(3)) return more(3);
        const int mm = n(2) % 48;
        if (!downloaded_bit_image || mm > 3) {
            warn("GS /: no downloaded bit image");
            return done(3);
        }
        put_image(scaled(*downloaded_bit_image, mm & 1 ? 2 : 1, mm & 2 ? 2 : 1));
        return done(3);
    }
    case 'B':
        if (need(3)) return more(3);
        s.reverse = n(2) & 1;
        return done(3);
    case 'H':
        if (need(3)) return more(3);
        if (n(2) % 48 <= 3) s.hri_position = n(2) % 48;
        return done(3);
    case 'L':
        if (need(4)) return more(4);
        s.left_margin = hdots_on_paper(u16(n(2), n(3)));
        return done(4);
    case 'P':
        if (need(4)) return more(4);
        s.hunit = n(2) ? n(2) : kDpi;
        s.vunit = n(3) ? n(3) : kDpi;
        return done(4);
    case 'V': {
        if (need(3)) return more(3);
        const int mm = n(2);
        if (mm == 0 || mm == 1 || mm == 48 || mm == 49) {
            cut();
            return done(3);
        }
        if (need(4)) return more(4);
        if (mm == 65 || mm == 66 || mm == 97 || mm == 98 || mm == 103 || mm == 104) {
            if (page_mode)
                feed_dots(vdots(n(3)));
            else
                print_line(vdots(n(3)));
            cut();
        } else {
            warn("GS V with unknown mode " + std::to_string(mm) + " skipped");
        }
        return done(4);
    }
    case 'W':
        if (need(4)) return more(4);
        s.print_width = hdots_on_paper(u16(n(2), n(3)));
        if (s.print_width == 0) s.print_width = paper_w;
        return done(4);
    case 'f':
        if (need(3)) return more(3);
        s.hri_font = n(2) % 48 == 1 ? Font::B : Font::A;
        return done(3);
    case 'h':
        if (need(3)) return more(3);
        if (n(2) > 0) s.bar_height = n(2);
        return done(3);
    case 'w':
        if (need(3)) return more(3);
        if (n(2) >= 1 && n(2) <= 6) s.bar_module = n(2);
        return done(3);
    case 'k':
        return parse_barcode(b);
    case 'v': {
        if (need(3)) return more(3);
        if (n(2) != '0') {
            warn("unknown command GS v skipped");
            return done(2);
        }
        if (need(8)) return more(8);
        const int mm = n(3) % 48, xb = u16(n(4), n(5)), y = u16(n(6), n(7));
        const std::uint64_t total = 8 + static_cast<std::uint64_t>(xb) * y;
        if (total > limits::kCommandMaxBytes) return drop(total, "GS v 0 image too large; skipped");
        if (need(total)) return more(total);
        if (mm > 3 || xb == 0 || y == 0) {
            warn("GS v 0 with invalid parameters skipped");
            return done(total);
        }
        const int w = std::min(xb * 8, paper_w), h = std::min(y, limits::kImageMaxHeight);
        if (w < xb * 8 || h < y) warn("GS v 0 image larger than the paper or the height cap; clipped");
        Raster img;
        reset(img, w, h);
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
                if (b[8 + static_cast<std::size_t>(yy) * xb + xx / 8] & (0x80 >> (xx % 8)))
                    at(img, xx, yy) = 1;
        put_image(scaled(img, mm & 1 ? 2 : 1, mm & 2 ? 2 : 1));
        return done(total);
    }
    case 'I':
    case 'E':
    case 'T':
    case 'a':
    case 'b':
    case 'j':
    case 'r':
        if (need(3)) return more(3);
        return done(3);
    case 'c':
    case ':':
        return done(2);
    case '^':
        if (need(5)) return more(5);
        return done(5);
    case 'z':
        if (need(5)) return more(5);
        return done(5);
    default:
        warn("unknown command " + name(GS, c) + " skipped");
        return done(2);
    }
}

// GS ( L and GS 8 L: body starts at m fn.
Step Printer::Impl::parse_graphics(std::span<const std::uint8_t> p, std::size_t total)
{
    if (p.size() < 2) {
        warn("GS ( L too short; skipped");
        return done(total);
    }
    const int fn = p[1];
    auto key_of = [&](std::size_t i) { return static_cast<std::uint16_t>(p[i] << 8 | p[i + 1]); };
    auto define = [&](std::map<std::uint16_t, Raster>& store, bool nv) {
        // m fn a kc1 kc2 b xL xH yL yH [c d1...dk]...
        if (p.size() < 11) return;
        const bool column = fn == 68 || fn == 84;
        const int x = u16(p[6], p[7]), y = u16(p[8], p[9]), colors = p[5];
        if (p[2] != 48 || x == 0 || y == 0 || colors < 1 || colors > 4) {
            warn("GS ( L graphics definition with invalid parameters skipped");
            return;
        }
        if (x > limits::kImageMaxWidth || y > limits::kImageMaxHeight) {
            warn("GS ( L graphic larger than " + std::to_string(limits::kImageMaxWidth) + "x" +
                 std::to_string(limits::kImageMaxHeight) + "; skipped");
            return;
        }
        const std::size_t k =
            column ? static_cast<std::size_t>(x) * ((y + 7) / 8) : static_cast<std::size_t>((x + 7) / 8) * y;
        if (p.size() < 10 + (k + 1) * static_cast<std::size_t>(colors)) {
            warn("GS ( L graphics data shorter than its size; skipped");
            return;
        }
        const std::uint16_t key = key_of(3);
        std::size_t dots = static_cast<std::size_t>(x) * y;
        for (auto& [kk, img] : store)
            if (kk != key) dots += static_cast<std::size_t>(img.width) * img.height;
        if (dots > limits::kGraphicsMaxDots || (store.size() >= limits::kMaxGraphics && !store.count(key))) {
            warn("graphics memory full; GS ( L definition skipped");
            return;
        }
        const std::uint8_t* data = p.data() + 11;  // first color's data, after its c byte
        Raster img = column ? from_column_bits(data, x, y) : from_raster_bits(data, x, y);
        store[key] = std::move(img);
        if (nv) save_graphic(key, &store[key]);
    };
    auto print_key = [&](std::map<std::uint16_t, Raster>& store) {
        if (p.size() < 6) return;
        const auto it = store.find(key_of(2));
        const int sx = p[4], sy = p[5];
        if (it == store.end() || sx < 1 || sx > 2 || sy < 1 || sy > 2) {
            warn("GS ( L: no graphic with key " + std::string(1, static_cast<char>(p[2])) +
                 std::string(1, static_cast<char>(p[3])));
            return;
        }
        put_image(scaled(it->second, sx, sy));
    };
    switch (fn) {
    case 50:
    case 2:
        if (buffer_graphic) put_image(*buffer_graphic);
        buffer_graphic.reset();
        break;
    case 65:
        for (auto& [k, img] : nv_graphics) save_graphic(k, nullptr);
        nv_graphics.clear();
        break;
    case 66:
        if (p.size() >= 4 && nv_graphics.erase(key_of(2))) save_graphic(key_of(2), nullptr);
        break;
    case 67:
    case 68:
        define(nv_graphics, true);
        break;
    case 69:
        print_key(nv_graphics);
        break;
    case 81:
        dl_graphics.clear();
        break;
    case 82:
        if (p.size() >= 4) dl_graphics.erase(key_of(2));
        break;
    case 83:
    case 84:
        define(dl_graphics, false);
        break;
    case 85:
        print_key(dl_graphics);
        break;
    case 112:
    case 113: {
        // m fn a bx by c xL xH yL yH d1...dk
        if (p.size() < 10) break;
        const int sx = p[3], sy = p[4], x = u16(p[6], p[7]), y = u16(p[8], p[9]);
        const bool column = fn == 113;
        const std::size_t k =
            column ? static_cast<std::size_t>(x) * ((y + 7) / 8) : static_cast<std::size_t>((x + 7) / 8) * y;
        if (p[2] != 48 || sx < 1 || sx > 2 || sy < 1 || sy > 2 || x == 0 || y == 0 ||
            x > limits::kImageMaxWidth || y > limits::kImageMaxHeight || p.size() < 10 + k) {
            warn("GS ( L buffer graphic with invalid or oversized parameters skipped");
            break;
        }
        Raster img = column ? from_column_bits(p.data() + 10, x, y) : from_raster_bits(p.data() + 10, x, y);
        buffer_graphic = scaled(img, sx, sy);
        break;
    }
    default:
        break;  // queries and settings: nothing to print
    }
    return done(total);
}

Step Printer::Impl::parse_barcode(std::span<const std::uint8_t> b)
{
    if (b.size() < 3) return more(3);
    const int m = b[2];
    std::span<const std::uint8_t> data;
    std::size_t total;
    if (m <= 6) {
        // NUL-terminated data; a symbol never holds more than 255 characters.
        constexpr std::size_t last = 3 + 255;  // where the NUL is at the latest
        std::size_t end = 3;
        while (end < b.size() && end <= last && b[end] != 0) ++end;
        if (end > last) {
            warn("GS k data longer than 255 bytes; skipped up to its NUL");
            skip_to_nul = true;
            return done(end);
        }
        if (end >= b.size()) return more(end + 1);
        data = b.subspan(3, end - 3);
        total = end + 1;
    } else if (m >= 65 && m <= 79) {
        if (b.size() < 4) return more(4);
        total = 4 + static_cast<std::size_t>(b[3]);
        if (b.size() < total) return more(total);
        data = b.subspan(4, b[3]);
    } else {
        warn("GS k with unknown barcode type " + std::to_string(m) + " skipped");
        return done(3);
    }
    std::optional<Symbol> sym;
    if (m == 73)
        sym = encode_code128(data);
    else if (m == 2 || m == 67)
        sym = encode_ean13(data);
    else if (m == 4 || m == 69)
        sym = encode_code39(data, 3);
    else {
        warn("barcode type " + std::to_string(m) + " is not supported; skipped");
        return done(total);
    }
    if (!sym) {
        warn("GS k " + std::to_string(m) + ": invalid barcode data; nothing printed");
        return done(total);
    }
    Raster img = barcode_image(*sym, s.bar_module);
    if (!page_mode) {
        const int left = std::min(s.left_margin, paper_w - 1);
        const int width = std::min(s.print_width, paper_w - left);
        if (img.width > width) {
            warn("barcode wider than the print area; nothing printed");
            return done(total);
        }
    }
    put_image(img);
    return done(total);
}

// ---------------------------------------------------------------- Printer

Printer::Printer(PrinterOptions options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

Printer::~Printer() = default;

void Printer::feed(std::span<const std::uint8_t> in)
{
    Impl& p = *impl_;
    std::size_t pos = 0;
    auto& pend = p.pending;
    for (;;) {
        if (p.skip > 0) {
            if (!pend.empty()) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(p.skip, pend.size()));
                pend.erase(pend.begin(), pend.begin() + static_cast<std::ptrdiff_t>(n));
                p.skip -= n;
                continue;
            }
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(p.skip, in.size() - pos));
            pos += n;
            p.skip -= n;
            if (p.skip > 0) return;
            continue;
        }
        if (p.skip_to_nul) {
            if (!pend.empty()) {
                const auto nul = std::find(pend.begin(), pend.end(), 0);
                p.skip_to_nul = nul == pend.end();
                pend.erase(pend.begin(), nul == pend.end() ? nul : nul + 1);
                continue;
            }
            const auto rest = in.subspan(pos);
            const auto nul = std::find(rest.begin(), rest.end(), 0);
            if (nul == rest.end()) return;
            pos += static_cast<std::size_t>(nul - rest.begin()) + 1;
            p.skip_to_nul = false;
            continue;
        }
        if (p.fsq_left > 0) {
            if (!pend.empty()) {
                const std::uint8_t v = pend.front();
                pend.erase(pend.begin());
                p.fsq_skip_byte(v);
            } else if (pos < in.size()) {
                p.fsq_skip_byte(in[pos++]);
            } else {
                return;
            }
            continue;
        }
        if (pend.empty()) {
            if (pos >= in.size()) return;
            const Step st = p.parse(in.subspan(pos));
            if (st.used) {
                pos += st.used;
                continue;
            }
            if (p.skip > 0 || p.fsq_left > 0 || p.skip_to_nul) continue;
            pend.assign(in.begin() + static_cast<std::ptrdiff_t>(pos), in.end());
            pos = in.size();
            p.need = std::max(st.need, pend.size() + 1);
            return;
        }
        if (pend.size() < p.need) {
            if (pos >= in.size()) return;
            const std::size_t n = std::min(p.need - pend.size(), in.size() - pos);
            pend.insert(pend.end(), in.begin() + static_cast<std::ptrdiff_t>(pos),
                        in.begin() + static_cast<std::ptrdiff_t>(pos + n));
            pos += n;
            if (pend.size() < p.need) return;
        }
        const Step st = p.parse(pend);
        if (st.used) {
            pend.erase(pend.begin(),
                       pend.begin() + static_cast<std::ptrdiff_t>(std::min(st.used, pend.size())));
            p.need = 0;
            continue;
        }
        if (p.skip > 0 || p.fsq_left > 0 || p.skip_to_nul) continue;
        p.need = std::max(st.need, pend.size() + 1);
    }
}

bool Printer::Impl::drop_partial_command()
{
    if (pending.empty() && skip == 0 && fsq_left == 0 && !skip_to_nul) return false;
    pending.clear();
    need = 0;
    skip = 0;
    fsq_left = 0;
    skip_to_nul = false;
    return true;
}

void Printer::reset_input()
{
    if (impl_->drop_partial_command())
        impl_->warn("the sender went away inside a command; its bytes were dropped");
}

void Printer::finish()
{
    Impl& p = *impl_;
    if (p.drop_partial_command()) p.warn("input ended inside a command; its bytes were dropped");
    if (p.page_mode && p.page_drawn) p.warn("input ended in page mode; the unprinted page is kept");
    if (p.line_has_ink) {
        p.warn("input ended inside a line; the line was printed");
        p.print_line(0);
    }
    p.emit_receipt();
}

const Raster& Printer::paper() const { return impl_->paper; }

}  // namespace vprinter
