// The virtual printer's engine: an ESC/POS interpreter that prints onto a
// 1-bit paper roll. No I/O beyond the flash-image store, no Qt.
#pragma once

#include "core/printer_options.h"
#include "core/printer_state.h"
#include "core/raster.h"
#include "core/warning.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace vprinter {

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
    // printer stops taking data while it is busy writing it, and takes
    // nothing while stopped(). Returns how many bytes were taken; the rest
    // are the caller's to feed later.
    std::size_t feed_until_busy(std::span<const std::uint8_t> bytes);
    // From now on a state that stops printing (stops_printing) stops it, as
    // on a served printer: a feed ends after the command being done when the
    // state changed, and feed_until_busy takes nothing until it clears. Until
    // then, and in feed() always, everything prints: a captured stream is
    // rendered whole whatever the state.
    void stop_when_offline();
    bool stopped() const;
    // The sender went away: a command it left half-sent is dropped; modes,
    // images and the paper are kept.
    void reset_input();
    // DLE ENQ 2: the data not yet printed is dropped, a half-read command and
    // the line being composed (in page mode, the page: back to standard mode).
    void clear_buffers();
    // The input ended: whatever is printed but not cut becomes a last receipt.
    void finish();
    // The switches status requests report from now on; with automatic status
    // back on, a change of a watched item is sent to the host at once. Where
    // printing stops and goes on is recorded in the receipt's events.
    void set_state(const PrinterState& state);
    // Passes on what was found while the printer was built (unreadable flash
    // images), once on_warning listens.
    void report_start_warnings();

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
    // Called when printing stops or goes on with a change of state: the
    // switches that stopped it ("paper-out", "cover-open, error"; empty when it
    // goes on) and the stream offset of the next byte to print.
    std::function<void(const std::string&, std::uint64_t)> on_stopped;
    // Called with the name of each command met that has no effect on paper
    // (buzzer, drawer pulse, maintenance counters: "ESC p"); nothing is printed
    // or warned for them.
    std::function<void(const std::string&)> on_ignored;

    // What has printed since the last cut (for a live view).
    const Raster& paper() const;
    // During on_receipt: what the receipt handed out holds besides its dots
    // (core/records.h). Otherwise: what the receipt being printed holds so far.
    const ReceiptRecord& receipt_record() const;

private:
    std::size_t take(std::span<const std::uint8_t> bytes);
    void stop_changed();

    std::unique_ptr<Engine> engine_;
    bool stops_ = false;
    bool feeding_ = false;
    // Printing stopped during a feed: recorded where the feed ends.
    bool stop_pending_ = false;
    // Records a command without effect on paper, then tells on_ignored.
    std::function<void(const std::string&)> ignored_;
};

}  // namespace vprinter
