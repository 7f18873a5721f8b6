// The engine's parts and what they do together; Printer is its face.
#pragma once

#include "core/charset.h"
#include "core/fonts.h"
#include "core/framer.h"
#include "core/glyphs.h"
#include "core/image_store.h"
#include "core/line.h"
#include "core/page.h"
#include "core/paper.h"
#include "core/printer_options.h"
#include "core/printer_state.h"
#include "core/records.h"
#include "core/settings.h"
#include "core/warnings.h"

#include <escpos/command.h>
#include <symbols/matrix_codes.h>

#include <algorithm>
#include <array>
#include <string>

namespace vprinter {

struct Engine {
    Engine(const PrinterOptions& options, const std::function<void(const Warning&)>& on_warning,
           const std::function<void(const Raster&)>& on_receipt,
           const std::function<void(std::span<const std::uint8_t>)>& on_reply);

    int paper_width() const { return paper.width(); }
    int mode() const { return page.active() ? 1 : 0; }
    // A width in units, at most the paper's: more could never print but would size character cells.
    int hdots_on_paper(long n) const { return std::min(s.hdots(n), paper_width()); }

    // left and right spacing in dots (before the width scale).
    void put_char(const Raster& glyph, int left, int right, int underline);
    // At once in standard mode, at the position in page mode.
    void put_image(const Raster& image, int sx = 1, int sy = 1);
    // A barcode or 2D symbol: as put_image, but turned with the text in upside-down mode.
    void put_symbol(const Raster& symbol, int sx = 1, int sy = 1);
    // partial: a cut leaving a point or more uncut.
    void cut(bool partial = false);
    void enter_page_mode();
    void leave_page_mode();
    void initialize();  // ESC @
    // Skips a command by its declared length as it streams past.
    Step drop(std::uint64_t total, WarningCode code, std::string why);
    void finish();
    // A command wrote `bytes` to the flash memory: the printer is busy, and the
    // current feed ends after this command.
    void flash_written(std::size_t bytes)
    {
        framer.stop_after_command();
        rec.nv_written(bytes);
        if (on_flash_write && *on_flash_write) (*on_flash_write)(bytes);
    }
    // A command with no effect on paper (buzzer, drawer, counters) was met.
    void ignored(const escpos::Command& c) const
    {
        if (on_ignored && *on_ignored) (*on_ignored)(c.name());
    }
    // Bytes back to the host.
    void reply(std::span<const std::uint8_t> bytes)
    {
        if (!bytes.empty()) rec.reply(bytes);
        if (on_reply && !bytes.empty()) on_reply(bytes);
    }

    const int dpi;  // the head's
    // What the receipt being printed holds besides its dots.
    Recorder rec;
    const std::function<void(const Warning&)> recorded_warning;
    Warnings warn;
    Settings s;
    Paper paper;
    Line line;
    Page page;
    Glyphs glyphs;
    ImageStore store;
    Framer framer;
    Fonts& fonts = Fonts::shared();
    symbols::MatrixCodes matrix;
    Charset charset{fonts, warn};
    PrinterState state;
    // ESC &: characters 0x20-0x7E downloaded for fonts A and B; ESC % prints them.
    struct UserGlyph {
        bool defined = false;
        Raster glyph;
    };
    std::array<std::array<UserGlyph, 95>, 2> user_glyphs;
    symbols::AutoStatusBack asb;
    symbols::PrinterModel model;
    const std::function<void(std::span<const std::uint8_t>)>& on_reply;
    const std::function<void(std::size_t)>* on_flash_write = nullptr;
    const std::function<void(const std::string&)>* on_ignored = nullptr;
};

}  // namespace vprinter
