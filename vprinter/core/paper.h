// The paper roll: what has printed since the last cut.
#pragma once

#include "core/raster.h"
#include "core/records.h"
#include "core/warnings.h"

#include <functional>

namespace vprinter {

class Paper {
public:
    // max_rows: the longest receipt (max_mm long), beyond which output is
    // dropped until the next cut. tears_off (a printer without cutter, where nothing ever cuts):
    // a full roll is torn off as a receipt instead, and printing goes on.
    Paper(int width, int max_rows, int max_mm, bool tears_off, Warnings& warn,
          const std::function<void(const Raster&)>& on_receipt);
    ~Paper();
    Paper(const Paper&) = delete;
    Paper& operator=(const Paper&) = delete;

    int width() const { return roll_.width; }
    int height() const { return roll_.height; }
    int max_rows() const { return max_rows_; }
    const Raster& roll() const { return roll_; }
    Raster& roll() { return roll_; }

    // The row where `rows` about to be added will start (a full roll may be torn off first).
    int start_rows(int rows);
    // Adds up to `rows` blank rows; returns how many fitted under the receipt cap.
    int grow(int rows);
    // Feeds blank paper, at most the cap of one feed command.
    void feed(int dots);
    // Hands what has printed to the receipt callback and starts a new receipt.
    void deliver();
    // The input ended: delivers what is left, unless it is blank paper fed
    // after a cut, which is no receipt of its own.
    void deliver_last();

    // Given the receipt's record as it is handed out, when set.
    Recorder* recorder = nullptr;

private:
    Raster roll_;
    int max_rows_;
    int max_mm_;
    bool tears_off_;
    bool cut_ = false;  // a receipt was delivered before
    bool overflowed_ = false;
    Warnings& warn_;
    const std::function<void(const Raster&)>& on_receipt_;
};

}  // namespace vprinter
