// The printers the interpreter fuzz target runs each input on, picked by the
// top bits of its first byte.
#pragma once

#include "core/printer_options.h"

#include <array>

namespace vptest {

// A roll of this length makes the fuzzed receipts' cap near enough for short
// inputs to reach it, and their rasters small enough to make and clear for
// every input (the full 3 m roll is 14 MB at the widest head). One head in
// eight has a roll longer than the tallest page, so that whole pages print.
inline constexpr int kFuzzRollMm = 100;
inline constexpr int kLongFuzzRollMm = 600;

// The heads a user can choose, each with its model; half the inputs run on
// the default one, as most printers do. No state_dir: nothing is written to disk.
inline const std::array<vprinter::PrinterOptions, 8>& fuzz_heads()
{
    static const auto all = [] {
        const auto head = [](int dots, const char* model, int dpi) {
            vprinter::PrinterOptions o;
            o.paper_dots = dots;
            o.model = *vprinter::symbols::printer_model_named(model);
            o.dpi = dpi;
            o.receipt_max_mm = kFuzzRollMm;
            return o;
        };
        std::array<vprinter::PrinterOptions, 8> h;
        vprinter::PrinterOptions usual;
        usual.receipt_max_mm = kFuzzRollMm;
        h.fill(usual);
        h[1].receipt_max_mm = kLongFuzzRollMm;
        h[4] = head(640, "TV-80", 203);
        h[5] = head(512, "TV-72", 180);
        h[6] = head(384, "TV-58", 203);
        h[7] = head(360, "TV-58", 180);
        return h;
    }();
    return all;
}

}  // namespace vptest
