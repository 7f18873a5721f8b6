// Standard mode: the line being composed, printed onto the paper as a whole.
#pragma once

#include "core/paper.h"
#include "core/records.h"
#include "core/settings.h"

namespace vprinter {

class Line {
public:
    Line(const Settings& settings, Paper& paper, Warnings& warn);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Sets an item on the line; with wrap, one that does not fit starts the next line.
    // fit_width: how much of the item must fit (a character's right spacing need not).
    void place(const Raster& item, int fit_width, bool wrap);
    // Prints the line (if it holds anything) and feeds the larger of `feed` and its height.
    void print(int feed);
    // Prints an image, scaled by sx x sy, at once on lines of its own; turned,
    // it is rotated 180° within the print area as an upside-down line is.
    void print_block(const Raster& image, bool turned = false, int sx = 1, int sy = 1);

    void tab();
    void set_x(int dots, bool relative);
    void upside_down_changed();
    // ESC @: the line's content is dropped.
    void clear();
    // The next item starts a new line at the left.
    void restart();

    bool has_ink() const { return has_ink_; }

    // Told where each item went, when set.
    Recorder* recorder = nullptr;

private:
    void begin();

    const Settings& s_;
    Paper& paper_;
    Warnings& warn_;
    Raster line_;
    bool begun_ = false, has_ink_ = false;
    int x_ = 0, extent_ = 0, height_ = 0;
    PrintArea area_{0, 0};
    int justify_ = 0;
    bool upside_down_ = false;
};

}  // namespace vprinter
