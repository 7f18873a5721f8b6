#include "core/page.h"

#include "core/caps.h"

#include <algorithm>
#include <string>

namespace vprinter {

namespace {

// Where an item drawn at logical (lx, ly) lands on the page, within the area.
Box turned_box(int w, int h, int lx, int ly, const TurnedArea& a)
{
    Box b;
    switch (a.direction) {
    case 1:
        b = {a.x + ly, a.y + a.h - lx - w, h, w};
        break;
    case 2:
        b = {a.x + a.w - lx - w, a.y + a.h - ly - h, w, h};
        break;
    case 3:
        b = {a.x + a.w - ly - h, a.y + lx, h, w};
        break;
    default:
        b = {a.x + lx, a.y + ly, w, h};
        break;
    }
    const int x0 = std::max(b.x, a.x), y0 = std::max(b.y, a.y);
    const int x1 = std::min(b.x + b.w, a.x + a.w), y1 = std::min(b.y + b.h, a.y + a.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

Page::Page(Settings& settings, Paper& paper, Warnings& warn) : s_(settings), paper_(paper), warn_(warn) {}

Page::~Page() { release_dots(page_); }

void Page::restart_position()
{
    x_ = 0;
    y_initial_ = true;
}

void Page::enter()
{
    active_ = true;
    reset(page_, paper_.width(), 0);
    if (recorder) recorder->page_cleared();
    drawn_ = false;
    bottom_ = s_.area.y + s_.area.h;
    restart_position();
}

void Page::leave()
{
    active_ = false;
    reset(page_, 0, 0);
    if (recorder) recorder->page_cleared();
    s_.area = s_.default_area(paper_.width());
}

void Page::set_area(int x, int y, int w, int h)
{
    const int paper_w = paper_.width();
    if (w <= 0 || h <= 0) return warn_(WarningCode::PageAreaIgnored, "ESC W with an empty area ignored");
    if (x >= paper_w)
        return warn_(WarningCode::PageAreaIgnored, "ESC W area starts beyond the paper; ignored");
    if (x + w > paper_w) {
        warn_(WarningCode::PageAreaClipped, "ESC W area clipped to the paper width");
        w = paper_w - x;
    }
    if (y >= limits::kPageMaxHeight)
        return warn_(WarningCode::PageAreaIgnored, "ESC W area starts below the page height cap; ignored");
    if (y + h > limits::kPageMaxHeight) {
        warn_(WarningCode::PageAreaClipped,
              "ESC W area clipped to " + std::to_string(limits::kPageMaxHeight) + " dots high");
        h = limits::kPageMaxHeight - y;
    }
    s_.area = {x, y, w, h};
    if (active_) {
        restart_position();
        bottom_ = drawn_ ? std::max(bottom_, y + h) : y + h;
    }
}

void Page::set_direction(int direction)
{
    s_.direction = direction;
    if (active_) restart_position();
}

// The page holds rows down to the lowest drawn on; print() feeds the paper
// to the bottom of the areas used.
void Page::draw(const Raster& item, int lx, int ly)
{
    drawn_ = true;
    const PageArea& a = s_.area;
    const TurnedArea area{a.x, a.y, a.w, a.h, s_.direction};
    // Room for the tallest page at once: growing it item by item would copy it at every doubling.
    reserve_dots(page_,
                 static_cast<std::size_t>(limits::kPageMaxHeight) * static_cast<std::size_t>(page_.width));
    add_rows(page_, turned_rows_needed(item, lx, ly, area) - page_.height);
    blit_turned(page_, item, lx, ly, area);
    if (recorder) recorder->placed_on_page(item, turned_box(item.width, item.height, lx, ly, area));
}

void Page::resolve_y()
{
    if (!y_initial_) return;
    y_initial_ = false;
    y_ = metrics(s_.font).height * s_.hmul;
}

void Page::place(const Raster& item, int advance, bool wrap)
{
    if (wrap && x_ > 0 && x_ + item.width > width()) newline(s_.line_spacing[1]);
    if (y_initial_) {
        // The first line hangs from the top of the area: its bottom sits one item height down.
        y_initial_ = false;
        y_ = item.height;
    }
    draw(item, x_, y_ - item.height);
    x_ = std::min(x_ + advance, width());
}

void Page::newline(int feed)
{
    resolve_y();
    x_ = 0;
    y_ += std::min(feed, limits::kPageMaxHeight);
    y_ = std::min(y_, limits::kPageMaxHeight * 2);
}

void Page::feed(int dots)
{
    resolve_y();
    y_ = std::min(y_ + dots, limits::kPageMaxHeight * 2);
}

void Page::set_x(int dots, bool relative)
{
    const int x = relative ? x_ + dots : dots;
    if (x >= 0 && x < width()) x_ = x;
}

void Page::set_y(int dots)
{
    if (dots < height()) {
        y_ = dots;
        y_initial_ = false;
    }
}

void Page::move_y(int dots)
{
    resolve_y();
    const int y = y_ + dots;
    if (y >= 0 && y < height()) y_ = y;
}

void Page::tab()
{
    for (int t : s_.tabs) {
        if (t > x_) {
            x_ = std::min(t, width());
            return;
        }
    }
}

void Page::print()
{
    const int y0 = paper_.start_rows(bottom_);
    const int rows = paper_.grow(bottom_);
    blit(paper_.roll(), page_, 0, y0);
    if (recorder) recorder->page_printed(y0, rows);
}

void Page::clear()
{
    if (recorder) recorder->page_cleared();
    clear_rows(page_, 0, page_.height);
    drawn_ = false;
}

}  // namespace vprinter
