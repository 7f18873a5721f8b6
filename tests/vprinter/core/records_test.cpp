// What the engine records beside the dots of each receipt: text as Unicode with
// its style and box, symbols with their data, images, events, warnings with
// their offsets, and the lines a person reads.
#include "core/records.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using namespace vptest;
using vprinter::Barcode;
using vprinter::Image;
using vprinter::MatrixCode;
using vprinter::ReceiptRecord;
using vprinter::TextRun;

struct Recorded {
    std::vector<Raster> receipts;
    std::vector<ReceiptRecord> records;
};

// Fed in reads of `chunk` bytes (0: all at once).
Recorded record(const Bytes& data, std::size_t chunk = 0, vprinter::PrinterOptions options = {})
{
    Recorded r;
    vprinter::Printer p(options);
    p.on_receipt = [&](const Raster& x) {
        r.receipts.push_back(x);
        r.records.push_back(p.receipt_record());
    };
    p.on_warning = [](const vprinter::Warning&) {};
    const std::size_t n = chunk ? chunk : std::max<std::size_t>(data.size(), 1);
    for (std::size_t i = 0; i < data.size(); i += n)
        p.feed(std::span(data).subspan(i, std::min(n, data.size() - i)));
    p.finish();
    return r;
}

std::vector<const TextRun*> runs(const ReceiptRecord& r)
{
    std::vector<const TextRun*> out;
    for (const auto& e : r.elements)
        if (const auto* t = std::get_if<TextRun>(&e)) out.push_back(t);
    return out;
}

// 20 QR data bytes "hello": GS ( k store then print.
Bytes qr(std::string_view data, int level = 49, int module = 4)
{
    const int n = static_cast<int>(data.size()) + 3;
    return bytes(GS, "(k", 3, 0, "1C", module, GS, "(k", 3, 0, "1E", level, GS, "(k", n & 255, n >> 8, "1P0",
                 std::string(data), GS, "(k", 3, 0, "1Q0");
}

struct LinesCase {
    const char* name;
    Bytes stream;
    std::vector<std::string> lines;
};

// The text of each line as a person reads it, decoded through what printed it.
TEST(Records, LinesReadAsPrinted)
{
    const LinesCase cases[] = {
        {"plain lines", bytes("Hello", LF, "World", LF), {"Hello", "World"}},
        {"styles change within a line", bytes("a", ESC, "E", 1, "b", ESC, "!", 0x30, "c", LF), {"abc"}},
        {"a tab reads as a space", bytes(ESC, "D", 10, 0, "Total", HT, "12.00", LF), {"Total 12.00"}},
        {"code page 437", bytes(ESC, "t", 0, 0x9C, "5", LF, 0x82, "t", 0x82, LF), {"£5", "été"}},
        {"code page 858 euro", bytes(ESC, "t", 19, 0xD5, LF), {"€"}},
        {"international set France", bytes(ESC, "R", 1, 0x40, LF), {"à"}},
        {"GB18030 in Chinese mode", bytes(FS, "&", 0xC5, 0xA3, 0xC8, 0xE2, 0xC3, 0xE6, LF), {"牛肉面"}},
        {"mixed Chinese and ASCII", bytes(FS, "&", "No.1 ", 0xC5, 0xA3, LF), {"No.1 牛"}},
        {"an unprintable byte is U+FFFD",
         bytes(ESC, "t", 16, "a", 0x81, "b", LF),
         {"a\xEF\xBF\xBD"
          "b"}},
        {"a long line wraps into two", bytes(std::string(50, 'x'), LF), {std::string(48, 'x'), "xx"}},
        {"page mode reads top to bottom",
         bytes(ESC, "L", GS, "$", 100, 0, "lower", GS, "$", 20, 0, "upper", FF),
         {"upper", "lower"}},
        {"CAN drops the page's text", bytes(ESC, "L", "gone", CAN, "kept", FF), {"kept"}},
        {"ESC @ drops the line's text", bytes("gone", ESC, "@", "kept", LF), {"kept"}},
        {"UTF-8 text",
         bytes(FS, "(C", 2, 0, 48, 2, "Caf\xC3\xA9 M\xC3\xBCller \xE2\x80\x93 5 \xE2\x82\xAC", LF),
         {"Caf\xC3\xA9 M\xC3\xBCller \xE2\x80\x93 5 \xE2\x82\xAC"}},
        {"malformed UTF-8 is U+FFFD once",
         bytes(FS, "(C", 2, 0, 48, 2, "a", 0xC3, "b", LF),
         {"a\xEF\xBF\xBD"
          "b"}},
        {"UTF-8 after one-byte text",
         bytes(ESC, "t", 16, 0xE9, FS, "(C", 2, 0, 48, 2, 0xC3, 0xA9, LF),
         {"\xC3\xA9\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = record(c.stream);
        ASSERT_EQ(r.records.size(), 1u);
        EXPECT_EQ(r.records[0].lines, c.lines);
    }
}

// Every dot printed lies in the box of some element: the boxes are where the
// engine drew, in every mode and turn.
TEST(Records, BoxesHoldEveryDot)
{
    const std::pair<const char*, Bytes> cases[] = {
        {"left", bytes("Left", LF)},
        {"centred", bytes(ESC, "a", 1, "Centre", LF)},
        {"right", bytes(ESC, "a", 2, "Right", LF)},
        {"left margin", bytes(GS, "L", 40, 0, "Margin", LF)},
        {"double size", bytes(GS, "!", 0x11, "Big", LF)},
        {"mixed heights", bytes("s", GS, "!", 0x33, "B", GS, "!", 0, "s", LF)},
        {"upside down", bytes(ESC, "{", 1, "Turned", LF, "two", LF)},
        {"upside down centred", bytes(ESC, "{", 1, ESC, "a", 1, "Turned", LF)},
        {"rotated", bytes(ESC, "V", 1, "Rot", LF)},
        {"reverse", bytes(GS, "B", 1, "Rev", LF)},
        {"underline", bytes(ESC, "-", 2, "Under", LF)},
        {"barcode centred", bytes(ESC, "a", 1, GS, "H", 2, GS, "k", 67, 12, "401234567890", LF)},
        {"qr", qr("hello")},
        {"qr upside down", bytes(ESC, "{", 1, ESC, "a", 2, qr("hello"))},
        {"raster image", bytes(GS, "v0", 0, 2, 0, 3, 0, 0xFF, 0x81, 0x81, 0xFF, 0xFF, 0x00)},
        {"raster image double", bytes(GS, "v0", 3, 1, 0, 2, 0, 0xF0, 0x0F)},
        {"bit image in line", bytes("a", ESC, "*", 0, 3, 0, 0xFF, 0x81, 0xFF, "b", LF)},
        {"page mode", bytes(ESC, "L", GS, "$", 50, 0, "page", FF)},
        {"page mode turned 1", bytes(ESC, "L", ESC, "T", 1, "up", FF)},
        {"page mode turned 2", bytes(ESC, "L", ESC, "T", 2, "down", FF)},
        {"page mode turned 3", bytes(ESC, "L", ESC, "T", 3, "side", FF)},
        {"page mode area", bytes(ESC, "L", ESC, "W", 10, 0, 20, 0, 200, 0, 100, 0, "area", qr("x"), FF)},
        {"Chinese", bytes(FS, "&", 0xC5, 0xA3, "a", LF)},
    };
    for (const auto& [name, stream] : cases) {
        SCOPED_TRACE(name);
        const auto r = record(stream);
        ASSERT_EQ(r.receipts.size(), 1u);
        const Raster& dots = r.receipts[0];
        const auto& rec = r.records[0];
        ASSERT_FALSE(rec.elements.empty());
        int outside = 0;
        for (int y = 0; y < dots.height; ++y)
            for (int x = 0; x < dots.width; ++x) {
                if (!dots.ink(x, y)) continue;
                bool in = false;
                for (const auto& e : rec.elements) {
                    const auto b = std::visit([](const auto& v) { return v.box; }, e);
                    in = in || (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h);
                }
                outside += !in;
            }
        EXPECT_EQ(outside, 0);
        // And every box has ink in it, within the receipt.
        for (const auto& e : rec.elements) {
            const auto b = std::visit([](const auto& v) { return v.box; }, e);
            ASSERT_GE(b.x, 0);
            ASSERT_GE(b.y, 0);
            ASSERT_LE(b.x + b.w, dots.width);
            ASSERT_LE(b.y + b.h, dots.height);
            bool ink = false;
            for (int y = b.y; y < b.y + b.h && !ink; ++y)
                for (int x = b.x; x < b.x + b.w && !ink; ++x) ink = dots.ink(x, y);
            EXPECT_TRUE(ink) << "box " << b.x << "," << b.y << " " << b.w << "x" << b.h;
        }
    }
}

TEST(Records, TextStyleAndPlace)
{
    const auto r = record(bytes(ESC, "a", 1, ESC, "E", 1, ESC, "-", 1, GS, "!", 0x10, ESC, "M", 1, "Hi", LF));
    ASSERT_EQ(r.records.size(), 1u);
    const auto t = runs(r.records[0]);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]->text, "Hi");
    EXPECT_EQ(t[0]->style.font, vprinter::Font::B);
    EXPECT_EQ(t[0]->style.width_scale, 2);
    EXPECT_EQ(t[0]->style.height_scale, 1);
    EXPECT_TRUE(t[0]->style.emphasis);
    EXPECT_EQ(t[0]->style.underline, 1);
    EXPECT_EQ(t[0]->style.justify, 1);
    // Two font B cells of 9 dots, doubled, centred on 576 dots.
    EXPECT_EQ(t[0]->box.w, 36);
    EXPECT_EQ(t[0]->box.x, (576 - 36) / 2);
    EXPECT_EQ(t[0]->offset, 15u);

    const auto u = record(bytes(ESC, "{", 1, GS, "B", 1, "Up", LF));
    const auto tu = runs(u.records.at(0));
    ASSERT_EQ(tu.size(), 1u);
    EXPECT_TRUE(tu[0]->style.upside_down);
    EXPECT_TRUE(tu[0]->style.reverse);
    // Turned within the print area: it ends at the right edge.
    EXPECT_EQ(tu[0]->box.x + tu[0]->box.w, 576);
}

TEST(Records, SymbolsHoldTheirData)
{
    const auto r = record(bytes(GS, "k", 67, 12, "401234567890", LF, GS, "k", 4, "*AB-12*", 0, LF,
                                qr("https://example.test/order/17", 50, 5), GS, "Z", 0, ESC, "Z", 0, 1, 3, 5,
                                0, "PDF17"));
    ASSERT_EQ(r.records.size(), 1u);
    std::vector<const Barcode*> bars;
    std::vector<const MatrixCode*> codes;
    for (const auto& e : r.records[0].elements) {
        if (const auto* b = std::get_if<Barcode>(&e)) bars.push_back(b);
        if (const auto* m = std::get_if<MatrixCode>(&e)) codes.push_back(m);
    }
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0]->system, 67);
    EXPECT_EQ(bars[0]->symbology, "ean-13");
    EXPECT_EQ(bars[0]->data, "401234567890");
    EXPECT_EQ(bars[1]->system, 4);
    EXPECT_EQ(bars[1]->symbology, "code-39");
    EXPECT_EQ(bars[1]->data, "*AB-12*");
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0]->kind, "qr");
    EXPECT_EQ(codes[0]->data, "https://example.test/order/17");
    EXPECT_EQ(codes[0]->level, "Q");
    EXPECT_EQ(codes[0]->module_width, 5);
    EXPECT_EQ(codes[1]->kind, "pdf417");
    EXPECT_EQ(codes[1]->data, "PDF17");
    EXPECT_EQ(codes[1]->level, "1");
}

TEST(Records, ImagesByCommandAndDots)
{
    const Bytes a = bytes(GS, "v0", 0, 1, 0, 2, 0, 0xF0, 0x0F);
    const Bytes b = bytes(GS, "v0", 0, 1, 0, 2, 0, 0xF0, 0x0E);  // one dot less
    const auto ra = record(a), rb = record(b), ra2 = record(bytes(a, a));
    const auto* ia = std::get_if<Image>(&ra.records.at(0).elements.at(0));
    const auto* ib = std::get_if<Image>(&rb.records.at(0).elements.at(0));
    ASSERT_TRUE(ia && ib);
    EXPECT_EQ(ia->command, "GS v 0");
    EXPECT_EQ(ia->width, 8);
    EXPECT_EQ(ia->height, 2);
    EXPECT_NE(ia->hash, ib->hash);
    ASSERT_EQ(ra2.records.at(0).elements.size(), 2u);
    EXPECT_EQ(std::get<Image>(ra2.records[0].elements[1]).hash, ia->hash);
    EXPECT_EQ(std::get<Image>(ra2.records[0].elements[1]).box.y, ia->box.y + 2);
}

// An image is recorded with its own dots and the scale it printed at, and its
// box is the two multiplied, whichever command printed it.
TEST(Records, ImagesRecordTheirOwnSizeAndScale)
{
    const struct {
        const char* name;
        Bytes stream;
        int width, height, scale_x, scale_y;
    } cases[] = {
        {"ESC * 8-dot single density", bytes(ESC, "*", 0, 2, 0, 0xFF, 0x81, LF), 2, 8, 2, 3},
        {"ESC * 8-dot double density", bytes(ESC, "*", 1, 2, 0, 0xFF, 0x81, LF), 2, 8, 1, 3},
        {"ESC * 24-dot single density", bytes(ESC, "*", 32, 2, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, LF), 2, 24, 2,
         1},
        {"ESC * 24-dot double density", bytes(ESC, "*", 33, 2, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, LF), 2, 24, 1,
         1},
        {"ESC * in page mode", bytes(ESC, "L", ESC, "*", 32, 2, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, FF), 2, 24, 2,
         1},
        {"GS v 0 double both ways", bytes(GS, "v0", 3, 1, 0, 2, 0, 0xF0, 0x0F), 8, 2, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = record(c.stream);
        ASSERT_EQ(r.records.size(), 1u);
        ASSERT_EQ(r.records[0].elements.size(), 1u);
        const auto* image = std::get_if<Image>(&r.records[0].elements[0]);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->scale_x, c.scale_x);
        EXPECT_EQ(image->scale_y, c.scale_y);
        EXPECT_EQ(image->box.w, c.width * c.scale_x);
        EXPECT_EQ(image->box.h, c.height * c.scale_y);
    }
    // The hash is of the image's own dots: the same columns at either density.
    const auto single = record(bytes(ESC, "*", 0, 2, 0, 0xFF, 0x81, LF));
    const auto twice = record(bytes(ESC, "*", 1, 2, 0, 0xFF, 0x81, LF));
    EXPECT_EQ(std::get<Image>(single.records.at(0).elements.at(0)).hash,
              std::get<Image>(twice.records.at(0).elements.at(0)).hash);
}

TEST(Records, EventsAndReceiptEnd)
{
    const auto r = record(
        bytes("a", LF, ESC, "p", 1, 25, 50, GS, "r", 1, DLE, 4, 1, GS, "V", 1, "b", LF, GS, "V", 0, "c", LF));
    ASSERT_EQ(r.records.size(), 3u);
    EXPECT_EQ(r.records[0].end, "partial-cut");
    EXPECT_EQ(r.records[1].end, "full-cut");
    EXPECT_EQ(r.records[2].end, "end-of-input");
    const auto& ev = r.records[0].events;
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].kind, "drawer-pulse");
    EXPECT_EQ(ev[0].detail, "pin 5, on 50 ms, off 100 ms");
    EXPECT_EQ(ev[0].offset, 2u);
    EXPECT_EQ(ev[1].kind, "reply");
    EXPECT_EQ(ev[1].command, "GS r");
    EXPECT_EQ(ev[1].bytes.size(), 1u);
    EXPECT_EQ(ev[2].kind, "status-request");
    EXPECT_TRUE(r.records[1].events.empty());
}

struct EventCase {
    const char* name;
    Bytes stream;
    struct Expected {
        const char* kind;
        const char* command;
        std::uint64_t offset;
        std::vector<std::pair<std::string, int>> numbers;
    };
    std::vector<Expected> events;
};

// Commands without effect on paper are events with what they asked and where
// they were in the stream; the text around them still prints.
TEST(Records, CommandsWithoutEffectOnPaperAreEvents)
{
    using N = std::vector<std::pair<std::string, int>>;
    const EventCase cases[] = {
        {"drawer pulse, pin 2 and 5",
         bytes("a", ESC, "p", 0, 50, 100, ESC, "p", 49, 25, 250, LF),
         {{"drawer-pulse", "ESC p", 1, N{{"pin", 2}, {"on_ms", 100}, {"off_ms", 200}}},
          {"drawer-pulse", "ESC p", 6, N{{"pin", 5}, {"on_ms", 50}, {"off_ms", 500}}}}},
        {"real-time pulse",
         bytes("ab", DLE, 20, 1, 1, 3, LF),
         {{"drawer-pulse", "DLE DC4", 2, N{{"pin", 5}, {"on_ms", 300}, {"off_ms", 300}}}}},
        {"buzzer of other dialects",
         bytes(ESC, "B", 2, 3, "x", LF),
         {{"buzzer", "ESC B", 0, N{{"times", 2}, {"duration_ms", 300}}}}},
        {"buzzer, fn 48",
         bytes("x", ESC, "(A", 4, 0, 48, 51, 3, 10, LF),
         {{"buzzer", "ESC ( A", 1, N{{"times", 3}, {"duration_ms", 1000}}}}},
        {"beeper, fn 97",
         bytes(ESC, "(A", 5, 0, 97, 100, 2, 5, 1, "x", LF),
         {{"buzzer", "ESC ( A", 0, N{{"times", 2}, {"on_ms", 500}, {"off_ms", 100}}}}},
        {"counters, head and sensors",
         bytes("x", GS, "c", ESC, "U", 1, GS, "g0", 0, 20, 0, ESC, "c3", 0, GS, "E", 2, LF),
         {{"no-effect", "GS c", 1, {}},
          {"no-effect", "ESC U", 3, {}},
          {"no-effect", "GS g", 6, {}},
          {"no-effect", "ESC c", 12, {}},
          {"no-effect", "GS E", 16, {}}}},
        {"a beeper setting (fn 99) beeps nothing",
         bytes("x", ESC, "(A", 7, 0, 99, 48, 1, 100, 0, 10, 10, LF),
         {{"no-effect", "ESC ( A", 1, {}}}},
        {"printing commands are no events", bytes(ESC, "E", 1, "x", ESC, "a", 1, LF), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = record(c.stream);
        ASSERT_EQ(r.records.size(), 1u);
        EXPECT_FALSE(r.records[0].lines.empty());
        const auto& ev = r.records[0].events;
        ASSERT_EQ(ev.size(), c.events.size());
        for (std::size_t i = 0; i < ev.size(); ++i) {
            EXPECT_EQ(ev[i].kind, c.events[i].kind);
            EXPECT_EQ(ev[i].command, c.events[i].command);
            EXPECT_EQ(ev[i].offset, c.events[i].offset);
            N numbers;
            for (const auto& [name, value] : ev[i].numbers) numbers.emplace_back(name, value);
            EXPECT_EQ(numbers, c.events[i].numbers);
        }
    }
}

// Offsets count from the stream's start however the stream is split.
TEST(Records, WarningOffsetsAcrossReads)
{
    const Bytes stream =
        bytes("ab", ESC, "q", ESC, "E", 1, "cd", GS, "v0", 9, 1, 0, 1, 0, 0xFF, "e", ESC, "t", 16, 0x81, LF);
    for (std::size_t chunk : {0u, 1u, 3u, 7u}) {
        SCOPED_TRACE(chunk);
        const auto r = record(stream, chunk);
        ASSERT_EQ(r.records.size(), 1u);
        const auto& w = r.records[0].warnings;
        ASSERT_EQ(w.size(), 3u);
        EXPECT_EQ(w[0].code, WarningCode::UnknownCommand);
        EXPECT_EQ(w[0].offset, 2u);
        EXPECT_EQ(w[1].code, WarningCode::InvalidParameters);
        EXPECT_EQ(w[1].offset, 9u);
        EXPECT_EQ(w[2].code, WarningCode::UnprintableCharacter);
        EXPECT_EQ(w[2].offset, 22u);
        const auto t = runs(r.records[0]);
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[1]->offset, 7u);
        EXPECT_EQ(t[1]->text, "cde\xEF\xBF\xBD");
    }
}

}  // namespace

namespace {

// FNV-1a 64 as its authors define it, a byte at a time: what the receipt's
// dots hash is, whatever shortcut reads blank runs.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
    return h;
}

}  // namespace

TEST(Records, DotsHashReadsBlankRunsAsBytes)
{
    const struct {
        const char* name;
        std::vector<std::pair<std::size_t, std::uint8_t>> runs;  // (count, byte)
    } cases[] = {
        {"nothing", {}},
        {"one blank", {{1, 0}}},
        {"blank, then ink", {{7, 0}, {1, 0x80}}},
        {"ink, blank of every short length",
         {{1, 1},
          {1, 0},
          {1, 2},
          {2, 0},
          {1, 3},
          {3, 0},
          {1, 4},
          {8, 0},
          {1, 5},
          {9, 0},
          {1, 6},
          {15, 0},
          {1, 7},
          {16, 0},
          {1, 8}}},
        {"long blank runs", {{1, 0xFF}, {4096, 0}, {1, 1}, {72 * 1000 + 5, 0}, {3, 0x55}, {1 << 20, 0}}},
        {"ink throughout", {{1000, 0xA5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes;
        for (const auto& [count, b] : c.runs) bytes.insert(bytes.end(), count, b);
        vprinter::DotsHash h(0, 0);
        vprinter::DotsHash one_by_one(0, 0);
        h.add(std::span<const std::uint8_t>(bytes));
        for (const std::uint8_t b : bytes) one_by_one.add(b);
        EXPECT_EQ(h.value(), one_by_one.value());
        std::vector<std::uint8_t> with_size(8, 0);
        with_size.insert(with_size.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(h.value(), fnv1a(with_size));
    }
}
