#include "core/line.h"

#include <algorithm>

namespace vprinter {

namespace {

constexpr int kLineRows = 256;  // tallest line item: 24 x 8 text and rotated text fit

int justified_shift(int justify, int width, int used)
{
    const int shift = justify == 1 ? (width - used) / 2 : justify == 2 ? width - used : 0;
    return std::max(0, shift);
}

}  // namespace

PrintArea print_area(const Settings& s, int paper_w)
{
    const int left = std::min(s.left_margin, paper_w - 1);
    return {left, std::max(1, std::min(s.print_width, paper_w - left))};
}

Line::Line(const Settings& settings, Paper& paper, Warnings& warn) : s_(settings), paper_(paper), warn_(warn)
{
    reset(line_, paper.width(), 0);
}

Line::~Line() { release_dots(line_); }

// Left margin, print width, justification and upside-down are taken at the start of a line.
void Line::begin()
{
    if (begun_) return;
    begun_ = true;
    area_ = print_area(s_, paper_.width());
    justify_ = s_.justify;
    upside_down_ = s_.upside_down;
}

void Line::place(const Raster& item, int fit_width, bool wrap)
{
    begin();
    if (wrap && x_ > 0 && x_ + fit_width > area_.width) {
        print(s_.line_spacing[0]);
        begin();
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
    reserve_dots(line_, static_cast<std::size_t>(kLineRows) * static_cast<std::size_t>(line_.width));
    // The line holds only its tallest item's rows; items stand on its bottom row.
    if (h > line_.height) add_rows_above(line_, h - line_.height);
    if (x_ < area_.width)
        blit(line_, *src, area_.left + x_, line_.height - h, area_.left, area_.left + area_.width);
    if (recorder) recorder->placed_on_line(item, x_, kLineRows);
    x_ = std::min(x_ + item.width, area_.width);
    extent_ = std::max(extent_, x_);
    height_ = std::max(height_, h);
    has_ink_ = true;
}

void Line::print(int feed)
{
    int advance = feed;
    if (has_ink_) {
        const int h = height_;
        const int shift = justified_shift(justify_, area_.width, extent_);
        const int y0 = paper_.start_rows(h);
        const int rows = paper_.grow(h);
        Raster& roll = paper_.roll();
        const int n = std::min(extent_, area_.width - shift);
        for (int r = 0; r < rows; ++r) {
            const int src_row = upside_down_ ? h - 1 - r : r;
            const std::uint8_t* src =
                &line_.dots[static_cast<std::size_t>(src_row) * line_.width + area_.left];
            std::uint8_t* dst = &roll.dots[static_cast<std::size_t>(y0 + r) * roll.width + area_.left];
            if (upside_down_)
                or_dots(dst + area_.width - 1 - shift, src, n, true);
            else
                or_dots(dst + shift, src, n);
        }
        if (recorder) recorder->line_printed({y0, rows, h, area_.left, area_.width, shift, upside_down_});
        reset(line_, line_.width, 0);
        advance = std::max(0, feed - rows);
    }
    paper_.feed(advance);
    begun_ = has_ink_ = false;
    x_ = extent_ = height_ = 0;
}

void Line::print_block(const Raster& image, bool turned, int sx, int sy)
{
    if (has_ink_) print(0);
    restart();
    const PrintArea area = print_area(s_, paper_.width());
    const int width = image.width * sx;
    int shift = justified_shift(s_.justify, area.width, width);
    if (width > area.width)
        warn_(WarningCode::ImageClipped, "image or barcode wider than the print area; clipped");
    const int y0 = paper_.start_rows(image.height * sy);
    // Past the receipt cap nothing is drawn: a stream of big images costs no more than its bytes.
    if (paper_.grow(image.height * sy) == 0) return;
    if (recorder) {
        const int shown = std::min(width, area.width - shift);
        const int rows = std::min(image.height * sy, paper_.height() - y0);
        recorder->block_printed(
            image, {turned ? area.left + area.width - shift - shown : area.left + shift, y0, shown, rows});
    }
    if (!turned)
        return blit_scaled(paper_.roll(), image, sx, sy, area.left + shift, y0, area.left,
                           area.left + area.width);
    Raster rotated = scaled(image, sx, sy);
    std::reverse(rotated.dots.begin(), rotated.dots.end());
    shift = area.width - shift - width;
    blit(paper_.roll(), rotated, area.left + shift, y0, area.left, area.left + area.width);
}

void Line::tab()
{
    begin();
    for (int t : s_.tabs) {
        if (t > x_) {
            x_ = std::min(t, area_.width);
            return;
        }
    }
}

void Line::set_x(int dots, bool relative)
{
    begin();
    const int x = relative ? x_ + dots : dots;
    if (x >= 0 && x < area_.width) x_ = x;
}

// A position command alone does not start a line's data; the mode still
// applies to a line that holds nothing yet.
void Line::upside_down_changed()
{
    if (begun_ && extent_ == 0 && !has_ink_) upside_down_ = s_.upside_down;
}

void Line::clear()
{
    if (recorder) recorder->line_cleared();
    begun_ = has_ink_ = false;
    x_ = extent_ = height_ = 0;
    reset(line_, line_.width, 0);
}

void Line::restart()
{
    begun_ = false;
    x_ = 0;
}

}  // namespace vprinter
