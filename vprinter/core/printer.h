// The virtual printer's engine: an ESC/POS interpreter that prints onto a
// 1-bit paper roll. No I/O beyond the flash-image store, no Qt.
#pragma once

#include "core/raster.h"
#include "core/warning.h"

#include <escpos/head.h>
#include <symbols/status_replies.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
};

// What DLE EOT reports; set from the command line or while running.
struct PrinterState {
    bool offline = false;
    bool cover_open = false;
    bool paper_near_end = false;
    bool paper_out = false;
    bool drawer_open = false;
    bool cutter_error = false;
    bool error = false;  // an unrecoverable error
};

// The reply of a real-time status request DLE EOT n (n = 1..4); nullopt for other n.
std::optional<std::uint8_t> realtime_status_reply(std::uint8_t n, const PrinterState& state);

// Finds real-time requests (DLE EOT n) in a raw byte stream as it arrives, the
// way a printer's receive buffer does, even in the middle of other commands or
// split across reads.
class RealtimeScanner {
public:
    // The n of every complete DLE EOT n found in this chunk, in order.
    std::vector<std::uint8_t> scan(std::span<const std::uint8_t> chunk);
    // The replies to every complete DLE EOT n and DLE DC4 fn ... in this
    // chunk, in order (the scanner keeps one position: use scan or answer).
    std::vector<std::uint8_t> answer(std::span<const std::uint8_t> chunk, const PrinterState& state);

private:
    // Calls found(request) for each complete request: the bytes after DLE.
    template <class Found>
    void run(std::span<const std::uint8_t> chunk, Found found);

    int matched_ = 0;
    std::vector<std::uint8_t> request_;  // bytes after DLE DC4 fn so far
    std::size_t wanted_ = 0;
};

struct Engine;
struct ReceiptRecord;

class Printer {
public:
    explicit Printer(PrinterOptions options);
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // Interprets bytes; a command may be split across calls.
    void feed(std::span<const std::uint8_t> bytes);
    // As feed, but stops after a command that wrote the flash memory, as a
    // printer stops taking data while it is busy writing it. Returns how many
    // bytes were taken; the rest are the caller's to feed later.
    std::size_t feed_until_busy(std::span<const std::uint8_t> bytes);
    // The sender went away: a command it left half-sent is dropped; modes,
    // images and the paper are kept.
    void reset_input();
    // The input ended: whatever is printed but not cut becomes a last receipt.
    void finish();
    // The switches status requests report from now on; with automatic status
    // back on, a change of a watched item is sent to the host at once.
    void set_state(const PrinterState& state);

    // Called at every cut with the receipt just cut off.
    std::function<void(const Raster&)> on_receipt;
    // Called when input is clipped, dropped or skipped. A handler taking the
    // text alone (const std::string&) may be assigned as well.
    std::function<void(const Warning&)> on_warning;
    // Called with bytes the printer sends back to the host: replies to the
    // status and size requests it meets in the stream, in order.
    std::function<void(std::span<const std::uint8_t>)> on_reply;
    // Called when a command has written the flash (NV) memory (FS q, GS ( L
    // define or delete), with the bytes written (0 for a delete): the printer
    // is busy for escpos::nv::write_time of them.
    std::function<void(std::size_t)> on_flash_write;

    // What has printed since the last cut (for a live view).
    const Raster& paper() const;
    // During on_receipt: what the receipt handed out holds besides its dots
    // (core/records.h). Otherwise: what the receipt being printed holds so far.
    const ReceiptRecord& receipt_record() const;

private:
    std::unique_ptr<Engine> engine_;
};

}  // namespace vprinter
