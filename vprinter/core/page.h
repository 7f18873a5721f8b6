// Page mode: a page composed anywhere in its area, printed as a whole. The
// only owner of the page position.
#pragma once

#include "core/paper.h"
#include "core/records.h"
#include "core/settings.h"

namespace vprinter {

class Page {
public:
    Page(Settings& settings, Paper& paper, Warnings& warn);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    bool active() const { return active_; }
    bool drawn() const { return drawn_; }
    void enter();
    void leave();

    // ESC W, in dots.
    void set_area(int x, int y, int w, int h);
    // ESC T: a new direction starts again at the area's origin.
    void set_direction(int direction);

    // An item with its bottom on the vertical position; the position then moves
    // right by `advance`. With wrap, an item past the area's width starts a new line.
    void place(const Raster& item, int advance, bool wrap);
    void newline(int feed);
    void feed(int dots);
    void set_x(int dots, bool relative);
    void set_y(int dots);
    void move_y(int dots);
    void tab();

    // Prints the page onto the paper; it stays for ESC FF.
    void print();
    void clear();

    // Told where each item went, when set.
    Recorder* recorder = nullptr;

    int width() const { return s_.direction % 2 ? s_.area.h : s_.area.w; }
    int height() const { return s_.direction % 2 ? s_.area.w : s_.area.h; }

private:
    void draw(const Raster& item, int lx, int ly);
    void resolve_y();
    void restart_position();

    Settings& s_;
    Paper& paper_;
    Warnings& warn_;
    bool active_ = false;
    Raster page_;
    int bottom_ = 0;  // rows the page prints: the lowest area used on it
    bool drawn_ = false;
    int x_ = 0, y_ = 0;
    bool y_initial_ = true;
};

}  // namespace vprinter
