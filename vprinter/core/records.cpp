#include "core/records.h"

#include <escpos/barcode.h>
#include <escpos/command.h>
#include <symbols/matrix_codes.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace vprinter {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string matrix_kind(symbols::MatrixKind kind)
{
    using K = symbols::MatrixKind;
    switch (kind) {
    case K::Pdf417:
        return "pdf417";
    case K::TruncatedPdf417:
        return "truncated-pdf417";
    case K::QrCode:
        return "qr";
    case K::MicroQr:
        return "micro-qr";
    case K::Aztec:
        return "aztec";
    case K::DataMatrix:
        return "data-matrix";
    }
    return "unknown";
}

Box intersect(Box a, Box b)
{
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

Box& box_of(Element& e)
{
    return std::visit([](auto& v) -> Box& { return v.box; }, e);
}

void rtrim(std::string& s)
{
    while (!s.empty() && (s.back() == ' ')) s.pop_back();
}

}  // namespace

std::string_view warning_name(WarningCode code)
{
    using W = WarningCode;
    switch (code) {
    case W::TooManyWarnings:
        return "too-many-warnings";
    case W::UnknownCommand:
        return "unknown-command";
    case W::InvalidParameters:
        return "invalid-parameters";
    case W::NotSupported:
        return "not-supported";
    case W::CommandTooLong:
        return "command-too-long";
    case W::ImageClipped:
        return "image-clipped";
    case W::ImageTooLarge:
        return "image-too-large";
    case W::NoSuchImage:
        return "no-such-image";
    case W::GraphicsMemoryFull:
        return "graphics-memory-full";
    case W::FlashNotSaved:
        return "flash-not-saved";
    case W::FlashWritten:
        return "flash-written";
    case W::NotInPageMode:
        return "not-in-page-mode";
    case W::InvalidBarcodeData:
        return "invalid-barcode-data";
    case W::BarcodeTooLong:
        return "barcode-too-long";
    case W::BarcodeTooWide:
        return "barcode-too-wide";
    case W::PageAreaIgnored:
        return "page-area-ignored";
    case W::PageAreaClipped:
        return "page-area-clipped";
    case W::ReceiptTooLong:
        return "receipt-too-long";
    case W::FeedTooLong:
        return "feed-too-long";
    case W::SenderGone:
        return "sender-gone";
    case W::InputEndedInCommand:
        return "input-ended-in-command";
    case W::InputEndedInPageMode:
        return "input-ended-in-page-mode";
    case W::InputEndedInLine:
        return "input-ended-in-line";
    case W::SymbolNoData:
        return "symbol-no-data";
    case W::SymbolDataDoesNotFit:
        return "symbol-data-does-not-fit";
    case W::SymbolSubstituted:
        return "symbol-substituted";
    case W::UnprintableCharacter:
        return "unprintable-character";
    case W::NoCutter:
        return "no-cutter";
    case W::PaperTornOff:
        return "paper-torn-off";
    case W::FlashNotLoaded:
        return "flash-not-loaded";
    }
    return "unknown";
}

void pack_dots(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8, in += 8) {
        if constexpr (std::endian::native == std::endian::little) {
            // Each byte folded to its lowest bit, then the eight gathered into the top byte.
            std::uint64_t t;
            std::memcpy(&t, in, 8);
            t |= t >> 4;
            t |= t >> 2;
            t |= t >> 1;
            t &= 0x0101010101010101u;
            *out++ = static_cast<std::uint8_t>((t * 0x8040201008040201u) >> 56);
        } else {
            unsigned bits = 0;
            for (int k = 0; k < 8; ++k) bits = bits << 1 | (in[k] != 0);
            *out++ = static_cast<std::uint8_t>(bits);
        }
    }
    if (i < n) {
        unsigned bits = 0;
        for (std::size_t k = 0; k < 8; ++k) bits = bits << 1 | (i + k < n && in[k] != 0);
        *out = static_cast<std::uint8_t>(bits);
    }
}

namespace {

// The prime to the powers 2^i: a blank byte only multiplies, so a run of n of
// them multiplies by the prime to the n.
constexpr auto kPrimeSquares = [] {
    std::array<std::uint64_t, 64> powers{};
    std::uint64_t p = DotsHash::kPrime;
    for (auto& v : powers) {
        v = p;
        p *= p;
    }
    return powers;
}();

std::uint64_t prime_to_the(std::size_t n)
{
    std::uint64_t m = 1;
    for (std::size_t i = 0; n; ++i, n >>= 1)
        if (n & 1) m *= kPrimeSquares[i];
    return m;
}

}  // namespace

void DotsHash::add(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p < end) {
        if (*p) {
            add(*p++);
            continue;
        }
        const std::uint8_t* const blank = p;
        for (std::uint64_t word = 0; end - p >= 8; p += 8) {
            std::memcpy(&word, p, 8);
            if (word) break;
        }
        while (p < end && !*p) ++p;
        h_ *= prime_to_the(static_cast<std::size_t>(p - blank));
    }
}

std::uint64_t dots_hash(const Raster& r)
{
    DotsHash h(r.width, r.height);
    // A run of dots packed at a time, the dots one bitstream across the rows.
    constexpr std::size_t kRun = 4096;
    std::array<std::uint8_t, kRun / 8> packed;
    const std::size_t n = r.dots.size();
    for (std::size_t i = 0; i < n; i += kRun) {
        const std::size_t count = std::min(kRun, n - i);
        pack_dots(r.dots.data() + i, count, packed.data());
        h.add(std::span(packed.data(), (count + 7) / 8));
    }
    return h.value();
}

void Recorder::command_start(std::span<const std::uint8_t> b, std::uint64_t offset)
{
    offset_ = offset;
    ignored_ = false;
    pending_.reset();
    command_.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(b.size(), 9)));
}

std::string Recorder::command_name() const
{
    using namespace escpos;
    if (command_.empty()) return {};
    const std::uint8_t p = command_[0];
    std::string name = p == ESC ? "ESC" : p == GS ? "GS" : p == FS ? "FS" : p == DLE ? "DLE" : "";
    if (name.empty() || command_.size() < 2) return name;
    auto byte_name = [](std::uint8_t c) {
        if (c > 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
        if (c <= 0x20) return std::string(detail::kMnemonics[c]);
        static constexpr char kDigits[] = "0123456789ABCDEF";
        return std::string("0x") + kDigits[c >> 4] + kDigits[c & 15];
    };
    name += ' ' + byte_name(command_[1]);
    // Commands whose function follows: GS ( L, GS 8 L, GS v 0.
    if ((command_[1] == '(' || command_[1] == '8' || command_[1] == 'v') && command_.size() > 2)
        name += ' ' + byte_name(command_[2]);
    return name;
}

void Recorder::command_done(std::span<const std::uint8_t> b)
{
    using namespace escpos;
    using Numbers = std::vector<std::pair<const char*, int>>;
    bool on_off = false;  // a buzzer with its on and off times
    auto event = [&](const char* kind, std::string detail, Numbers numbers = {}) {
        receipt_.events.push_back({kind, command_name(), std::move(detail), {}, offset_, std::move(numbers)});
    };
    auto pulse = [&](int pin, int on, int off) {
        event("drawer-pulse",
              "pin " + std::to_string(pin) + ", on " + std::to_string(on) + " ms, off " +
                  std::to_string(off) + " ms",
              {{"pin", pin}, {"on_ms", on}, {"off_ms", off}});
    };
    auto beep = [&](int times, int on, int off) {
        Numbers numbers{{"times", times}, {on_off ? "on_ms" : "duration_ms", on}};
        std::string detail =
            std::to_string(times) + " times, " + (on_off ? "on " : "") + std::to_string(on) + " ms";
        if (on_off) {
            numbers.emplace_back("off_ms", off);
            detail += ", off " + std::to_string(off) + " ms";
        }
        event("buzzer", std::move(detail), std::move(numbers));
    };
    const std::size_t n = b.size();
    if (n >= 5 && b[0] == ESC && b[1] == 'p') {
        // t1 and t2 count 2 ms each.
        pulse(b[2] & 1 ? 5 : 2, b[3] * 2, b[4] * 2);
    } else if (n >= 5 && b[0] == DLE && b[1] == DC4 && b[2] == 1) {
        // DLE DC4 1 m t: on and off for t x 100 ms each.
        const int t = std::clamp<int>(b[4], 1, 8) * 100;
        pulse(b[3] & 1 ? 5 : 2, t, t);
    } else if (n >= 4 && b[0] == ESC && b[1] == 'B') {
        // ESC B n t of other dialects: n beeps of t x 100 ms.
        beep(b[2], b[3] * 100, 0);
    } else if (n >= 9 && b[0] == ESC && b[1] == '(' && b[2] == 'A' && b[5] == 48) {
        // fn 48, n c t: c beeps, t x 100 ms each.
        beep(b[7], b[8] * 100, 0);
    } else if (n >= 10 && b[0] == ESC && b[1] == '(' && b[2] == 'A' && b[5] == 97) {
        // fn 97, n c t1 t2: c times t1 x 100 ms on, t2 x 100 ms off.
        on_off = true;
        beep(b[7], b[8] * 100, b[9] * 100);
    } else if (n >= 3 && b[0] == DLE && b[1] == EOT) {
        event("status-request", "n " + std::to_string(b[2]));
    } else if (ignored_) {
        event("no-effect", "");
    }
}

void Recorder::describe_character(char32_t cp, const TextStyle& style)
{
    TextRun run;
    append_utf8(run.text, cp);
    run.style = style;
    run.offset = offset_;
    pending_ = std::move(run);
}

void Recorder::describe_barcode(int system, std::span<const std::uint8_t> data, const std::u32string& hri)
{
    Barcode b;
    b.system = system;
    b.symbology = escpos::barcode_symbology(static_cast<std::uint8_t>(system));
    b.data.assign(data.begin(), data.end());
    for (char32_t c : hri) append_utf8(b.hri, c);
    b.offset = offset_;
    pending_ = std::move(b);
}

void Recorder::describe_matrix(const symbols::MatrixSymbol& symbol)
{
    MatrixCode m;
    m.kind = matrix_kind(symbol.kind);
    m.data.assign(symbol.data.begin(), symbol.data.end());
    m.level = symbol.level;
    m.module_width = symbol.module_width;
    m.module_height = symbol.module_height;
    m.offset = offset_;
    pending_ = std::move(m);
}

void Recorder::describe_image(const Raster& image, int sx, int sy)
{
    using namespace escpos;
    Image i;
    i.command = command_name();
    const auto& c = command_;
    if (i.command == "FS p") {
        i.store = "nv";
    } else if (i.command == "GS /") {
        i.store = "downloaded";
    } else if (i.command == "GS ( L" || i.command == "GS 8 L") {
        const std::size_t fn_at = i.command == "GS ( L" ? 6 : 8;
        const int fn = fn_at < c.size() ? c[fn_at] : 0;
        i.store = fn == 69 ? "nv" : fn == 85 ? "download" : fn == 50 ? "buffer" : "";
    }
    i.width = image.width;
    i.height = image.height;
    i.scale_x = sx;
    i.scale_y = sy;
    i.hash = dots_hash(image);
    i.offset = offset_;
    pending_ = std::move(i);
}

Element Recorder::take_pending(const Raster& item)
{
    if (pending_) return *std::exchange(pending_, std::nullopt);
    describe_image(item, 1, 1);
    return *std::exchange(pending_, std::nullopt);
}

void Recorder::placed_on_line(const Raster& item, int x, int line_rows)
{
    Element e = take_pending(item);
    const int h = std::min(item.height, line_rows);
    // A character right after one of the same style on the same line extends its run.
    if (auto* run = std::get_if<TextRun>(&e); run && !line_.empty()) {
        Placed& last = line_.back();
        if (auto* prev = std::get_if<TextRun>(&last.element);
            prev && prev->style == run->style && last.x + last.w == x) {
            prev->text += run->text;
            last.w += item.width;
            last.h = std::max(last.h, h);
            return;
        }
    }
    line_.push_back({std::move(e), x, item.width, h});
}

void Recorder::line_printed(const LinePrint& p)
{
    std::vector<const TextRun*> runs;
    const std::size_t first = receipt_.elements.size();
    for (Placed& item : line_) {
        Box b;
        if (p.upside_down) {
            b = {p.left + p.width - p.shift - item.x - item.w, p.y0, item.w, item.h};
        } else {
            b = {p.left + p.shift + item.x, p.y0 + p.height - item.h, item.w, item.h};
        }
        b = intersect(b, {p.left, p.y0, p.width, p.rows});
        if (b.w == 0) continue;
        add(std::move(item.element), b);
    }
    line_.clear();
    for (std::size_t i = first; i < receipt_.elements.size(); ++i)
        if (const auto* run = std::get_if<TextRun>(&receipt_.elements[i])) runs.push_back(run);
    add_line_text(runs);
}

void Recorder::block_printed(const Raster& item, Box box) { add(take_pending(item), box); }

void Recorder::placed_on_page(const Raster& item, Box box)
{
    Element e = take_pending(item);
    if (box.w == 0 || box.h == 0) return;
    if (auto* run = std::get_if<TextRun>(&e); run && !page_.empty()) {
        auto& [last, last_box] = page_.back();
        if (auto* prev = std::get_if<TextRun>(&last);
            prev && prev->style == run->style && !run->style.rotated && last_box.y == box.y &&
            last_box.h == box.h && last_box.x + last_box.w == box.x) {
            prev->text += run->text;
            last_box.w += box.w;
            return;
        }
    }
    page_.emplace_back(std::move(e), box);
}

// The page's text read top to bottom: runs sharing rows make one line, left to right.
void Recorder::page_printed(int y0, int rows)
{
    const std::size_t first = receipt_.elements.size();
    for (const auto& [element, box] : page_) {
        Box b = intersect({box.x, box.y + y0, box.w, box.h}, {box.x, y0, box.w, rows});
        if (b.w == 0) continue;
        add(element, b);
    }
    std::vector<const TextRun*> runs;
    for (std::size_t i = first; i < receipt_.elements.size(); ++i)
        if (const auto* run = std::get_if<TextRun>(&receipt_.elements[i])) runs.push_back(run);
    std::stable_sort(runs.begin(), runs.end(), [](const TextRun* a, const TextRun* b) {
        return a->box.y + a->box.h < b->box.y + b->box.h;
    });
    std::vector<const TextRun*> line;
    for (const TextRun* run : runs) {
        if (!line.empty() && run->box.y >= line.front()->box.y + line.front()->box.h) {
            add_line_text(line);
            line.clear();
        }
        line.push_back(run);
    }
    add_line_text(line);
}

void Recorder::add_line_text(const std::vector<const TextRun*>& runs_in)
{
    if (runs_in.empty()) return;
    std::vector<const TextRun*> runs = runs_in;
    std::stable_sort(runs.begin(), runs.end(),
                     [](const TextRun* a, const TextRun* b) { return a->box.x < b->box.x; });
    std::string text;
    int end = runs.front()->box.x;
    for (const TextRun* run : runs) {
        // Space left by a tab or a position command reads as a space.
        if (!text.empty() && run->box.x > end && text.back() != ' ') text += ' ';
        text += run->text;
        end = std::max(end, run->box.x + run->box.w);
    }
    rtrim(text);
    receipt_.lines.push_back(std::move(text));
}

void Recorder::add(Element e, Box box)
{
    box_of(e) = box;
    receipt_.elements.push_back(std::move(e));
}

void Recorder::warning(const Warning& w) { receipt_.warnings.push_back({w.code, w.text, offset_}); }

void Recorder::reply(std::span<const std::uint8_t> bytes)
{
    receipt_.events.push_back({"reply", command_name(), "", {bytes.begin(), bytes.end()}, offset_, {}});
}

void Recorder::nv_written(std::size_t bytes)
{
    receipt_.events.push_back(
        {"nv-write", command_name(), std::to_string(bytes) + " bytes", {}, offset_, {}});
}

void Recorder::printing_stopped(const std::string& causes, std::uint64_t offset)
{
    receipt_.events.push_back({"printing-stopped", "", causes, {}, offset, {}});
}

void Recorder::printing_resumed(std::uint64_t offset)
{
    receipt_.events.push_back({"printing-resumed", "", "", {}, offset, {}});
}

const ReceiptRecord& Recorder::finish(const Raster& roll)
{
    receipt_.width = roll.width;
    receipt_.height = roll.height;
    receipt_.end = end_;
    return receipt_;
}

void Recorder::next_receipt()
{
    receipt_ = ReceiptRecord{};
    end_ = "end-of-input";
}

}  // namespace vprinter
