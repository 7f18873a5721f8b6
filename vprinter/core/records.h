// What a receipt holds besides its dots: the elements the engine printed, in
// print order with their boxes, what happened while it printed and the
// warnings raised. Plain values, written out by the program; the engine
// records what its handlers drew, never what its pixels look like.
#pragma once

#include "core/fonts.h"
#include "core/raster.h"
#include "core/warning.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vprinter {

namespace symbols {
struct MatrixSymbol;
}

// In dots on the receipt, from its top-left corner.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Box&) const = default;
};

struct TextStyle {
    Font font = Font::A;
    int width_scale = 1, height_scale = 1;
    bool emphasis = false;
    int underline = 0;  // dots thick
    bool reverse = false, upside_down = false, rotated = false;
    int justify = 0;  // 0 left, 1 centre, 2 right
    bool operator==(const TextStyle&) const = default;
};

// Characters printed side by side in one style; text is UTF-8, decoded
// through the code page, international set or GB18030 that printed it
// (U+FFFD for a byte that printed as a box).
struct TextRun {
    std::string text;
    TextStyle style;
    Box box;
    std::uint64_t offset = 0;  // in the stream, of the first character
};

struct Barcode {
    int system = 0;         // m of GS k
    std::string symbology;  // its name, e.g. "ean-13"
    std::string data;       // the bytes as sent
    std::string hri;        // UTF-8
    Box box;
    std::uint64_t offset = 0;
};

struct MatrixCode {
    std::string kind;  // "qr", "micro-qr", "pdf417", "truncated-pdf417", "aztec", "data-matrix"
    std::string data;  // the bytes as stored
    std::string level;
    int module_width = 0, module_height = 0;
    Box box;
    std::uint64_t offset = 0;
};

struct Image {
    std::string command;        // "GS v 0", "FS p", "GS ( L" ...
    std::string store;          // where it was kept: "", "nv", "download", "buffer", "downloaded"
    int width = 0, height = 0;  // its own dots, before scaling
    int scale_x = 1, scale_y = 1;
    std::uint64_t hash = 0;  // FNV-1a of the width, height and dots
    Box box;
    std::uint64_t offset = 0;
};

using Element = std::variant<TextRun, Barcode, MatrixCode, Image>;

// Something that happened without printing.
struct Event {
    // "drawer-pulse", "buzzer", "status-request", "reply", "nv-write", "no-effect",
    // "printing-stopped", "printing-resumed"
    std::string kind;
    std::string command;
    std::string detail;               // e.g. "pin 2, on 100 ms, off 200 ms"
    std::vector<std::uint8_t> bytes;  // a reply's bytes
    std::uint64_t offset = 0;
    // What the command asked, by name: "pin", "on_ms", "off_ms", "times", "duration_ms".
    std::vector<std::pair<const char*, int>> numbers;
};

struct WarningRecord {
    WarningCode code;
    std::string text;
    std::uint64_t offset = 0;
};

struct ReceiptRecord {
    int width = 0, height = 0;
    std::string end;  // "full-cut", "partial-cut", "torn-off", "end-of-input"
    std::vector<Element> elements;
    std::vector<Event> events;
    std::vector<WarningRecord> warnings;
    std::vector<std::string> lines;  // the text as read, top to bottom, a printed line each
};

// The name of a warning code, as the records and the program show it.
std::string_view warning_name(WarningCode code);
// FNV-1a over width, height (4 bytes each, low first) and the dots, row after
// row, eight to a byte with the first in the high bit: the receipt JSON's dots
// hash, for a raster here and for the packed dots of an approved receipt.
class DotsHash {
public:
    DotsHash(int width, int height)
    {
        for (int v : {width, height})
            for (int k = 0; k < 4; ++k) add(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    void add(std::uint8_t b)
    {
        h_ ^= b;
        h_ *= kPrime;
    }
    // The same as adding them one by one; a run of blank bytes, most of a
    // receipt, costs a few multiplications whatever its length.
    void add(std::span<const std::uint8_t> bytes);
    std::uint64_t value() const { return h_; }

    static constexpr std::uint64_t kPrime = 0x100000001b3u;

private:
    std::uint64_t h_ = 0xcbf29ce484222325u;
};
std::uint64_t dots_hash(const Raster& r);
// n dots (zero or not) as (n + 7) / 8 bytes, eight to a byte with the first in
// the high bit; the last byte's unused bits are clear.
void pack_dots(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

// Collects a receipt's record as the engine prints. The engine says what is
// about to be drawn (describe_*), the line and the page say where it went.
class Recorder {
public:
    // A command starts at this stream offset.
    void command_start(std::span<const std::uint8_t> b, std::uint64_t offset);
    // The command being done has no effect on paper (drawer, buzzer, counters...).
    void ignored() { ignored_ = true; }
    // The command is done: drawer pulses, buzzers, status requests and the
    // commands without effect on paper are events.
    void command_done(std::span<const std::uint8_t> b);
    std::uint64_t offset() const { return offset_; }
    void set_stream_end(std::uint64_t offset) { offset_ = offset; }

    void describe_character(char32_t cp, const TextStyle& style);
    void describe_barcode(int system, std::span<const std::uint8_t> data, const std::u32string& hri);
    void describe_matrix(const symbols::MatrixSymbol& symbol);
    void describe_image(const Raster& image, int sx, int sy);

    // Standard mode: an item placed at x (from the print area's left) on the line being composed.
    void placed_on_line(const Raster& item, int x, int line_rows);
    struct LinePrint {
        int y0, rows, height, left, width, shift;
        bool upside_down;
    };
    void line_printed(const LinePrint& p);
    void line_cleared() { line_.clear(); }
    // A block printed at once (images and symbols in standard mode).
    void block_printed(const Raster& item, Box box);
    // Page mode: an item drawn at box on the page; the page printed at y0.
    void placed_on_page(const Raster& item, Box box);
    void page_printed(int y0, int rows);
    void page_cleared() { page_.clear(); }

    void warning(const Warning& w);
    void reply(std::span<const std::uint8_t> bytes);
    void nv_written(std::size_t bytes);
    // Printing stopped (causes: the switches, e.g. "paper-out") or went on,
    // with offset the next byte of the stream to print.
    void printing_stopped(const std::string& causes, std::uint64_t offset);
    void printing_resumed(std::uint64_t offset);

    void set_end(const char* end) { end_ = end; }
    const ReceiptRecord& record() const { return receipt_; }
    // The record of the receipt being handed out, valid until next_receipt().
    const ReceiptRecord& finish(const Raster& roll);
    void next_receipt();

private:
    struct Placed {
        Element element;
        int x, w, h;
    };
    Element take_pending(const Raster& item);
    void add(Element e, Box box);
    void add_line_text(const std::vector<const TextRun*>& runs);
    std::string command_name() const;

    ReceiptRecord receipt_;
    std::optional<Element> pending_;
    std::vector<Placed> line_;
    std::vector<std::pair<Element, Box>> page_;
    std::uint64_t offset_ = 0;
    std::vector<std::uint8_t> command_;  // the current command's first bytes
    bool ignored_ = false;
    const char* end_ = "end-of-input";
};

}  // namespace vprinter
