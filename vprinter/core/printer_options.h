// How a printer is built: its head, its model and where its flash images persist.
#pragma once

#include "core/caps.h"

#include <escpos/head.h>
#include <symbols/status_replies.h>

#include <filesystem>

namespace vprinter {

// The head is fixed for the printer's life: its width in dots (8..640) and its
// resolution (180..203 dpi), which sets what motion units are in dots and how
// many dots the longest receipt has. The model says what GS I tells and
// whether cuts cut; it does not choose the head (the program does, from it).
struct PrinterOptions {
    int paper_dots = escpos::head::kDots80mmPaper;  // 576 for 80 mm paper, 384 for 58/56 mm
    std::filesystem::path state_dir;                // where NV (flash) images persist; empty: memory only
    symbols::PrinterModel model;
    int dpi = escpos::head::kDotsPerInch;
    // The longest receipt, beyond which output is dropped until the next cut
    // (1..limits::kReceiptMaxMm); a test may choose a shorter roll to reach it sooner.
    int receipt_max_mm = limits::kReceiptMaxMm;
};

}  // namespace vprinter
