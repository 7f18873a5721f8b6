// GS k: a linear barcode with its human-readable text.
#include "core/barcode.h"
#include "core/engine.h"
#include "core/commands/handlers.h"

#include <symbols/linear_codes.h>

#include <string>
#include <variant>

namespace vprinter::handlers {

namespace {

constexpr int kCode128 = 73;

// Form 1 (m 0..6) ends its data with a NUL; form 2 (m 65..79) gives its length.
bool nul_terminated(std::uint8_t m) { return escpos::form::barcode_nul_ended(m); }
constexpr std::size_t kMaxNulAt = 3 + 255;  // a symbol never holds more than 255 characters

std::size_t header_of(Bytes b) { return nul_terminated(b[2]) ? 3 : 4; }

// The data as the command carries it: b may end before the declared length
// or lack its NUL when the rest of the data was handed back as ordinary data.
Bytes data_of(Bytes b)
{
    Bytes d = b.subspan(header_of(b));
    if (nul_terminated(b[2])) return !d.empty() && d.back() == 0 ? d.first(d.size() - 1) : d;
    return d.first(std::min<std::size_t>(d.size(), b[3]));
}

// Code points of UTF-8 text (the symbols' HRI); a broken sequence reads as U+FFFD.
std::u32string code_points(const std::string& text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80             ? 0
                          : (c & 0xE0) == 0xC0 ? 1
                          : (c & 0xF0) == 0xE0 ? 2
                          : (c & 0xF8) == 0xF0 ? 3
                                               : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            ok = (t & 0xC0) == 0x80;
            cp = cp << 6 | (t & 0x3F);
        }
        out += ok ? cp : U'\uFFFD';
        i += ok ? static_cast<std::size_t>(extra) + 1 : 1;
    }
    return out;
}

Raster text_image(Engine& e, const std::u32string& text, Font font)
{
    const auto m = metrics(font);
    Raster out;
    reset(out, m.width * static_cast<int>(text.size()), m.height);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t cp = text[i];
        const Raster* g =
            cp < 0x80 ? &e.fonts.single_byte(font, static_cast<std::uint8_t>(cp)) : e.fonts.find(font, cp);
        blit(out, g ? *g : e.fonts.missing(font), static_cast<int>(i) * m.width, 0);
    }
    return out;
}

// Bars of the given widths in dots, starting with a bar.
struct Bars {
    std::vector<int> dots;
    std::u32string text;
};

// The bars, with the text centred above and/or below them 2 dots apart.
Raster symbol_image(Engine& e, const Bars& bars)
{
    const Settings& s = e.s;
    int bars_w = 0;
    for (int w : bars.dots) bars_w += w;
    const bool above = s.hri_position == 1 || s.hri_position == 3;
    const bool below = s.hri_position == 2 || s.hri_position == 3;
    const Raster hri = above || below ? text_image(e, bars.text, s.hri_font) : Raster{};
    constexpr int gap = 2;
    const int hri_rows = hri.height + gap;
    const int width = std::max(bars_w, hri.width);
    Raster out;
    reset(out, width, s.bar_height + (above ? hri_rows : 0) + (below ? hri_rows : 0));
    const int bars_y = above ? hri_rows : 0;
    int x = (width - bars_w) / 2;
    bool bar = true;
    for (int w : bars.dots) {
        if (bar)
            for (int y = bars_y; y < bars_y + s.bar_height; ++y)
                std::fill_n(&at(out, x, y), w, std::uint8_t{1});
        x += w;
        bar = !bar;
    }
    const int hri_x = (width - hri.width) / 2;
    if (above) blit(out, hri, hri_x, 0);
    if (below) blit(out, hri, hri_x, bars_y + s.bar_height + gap);
    return out;
}

std::optional<Bars> code128_bars(Engine& e, Bytes data)
{
    const auto sym = encode_code128(data);
    if (!sym) {
        e.warn(WarningCode::InvalidBarcodeData, "GS k 73: invalid barcode data; nothing printed");
        return std::nullopt;
    }
    Bars bars;
    for (auto el : sym->elements) bars.dots.push_back(el * e.s.bar_module);
    for (char c : sym->text) bars.text += static_cast<unsigned char>(c);
    return bars;
}

std::optional<Bars> linear_bars(Engine& e, int m, Bytes data)
{
    const auto result = symbols::encode_linear(static_cast<std::uint8_t>(m), data);
    if (const auto* error = std::get_if<symbols::LinearError>(&result)) {
        if (*error == symbols::LinearError::UnknownSystem) {
            e.warn(WarningCode::NotSupported,
                   "barcode type " + std::to_string(m) + " is not supported; skipped");
            return std::nullopt;
        }
        e.warn(WarningCode::InvalidBarcodeData, "GS k " + std::to_string(m) + ": " +
                                                    std::string(symbols::describe(*error)) +
                                                    "; nothing printed");
        return std::nullopt;
    }
    const auto& sym = std::get<symbols::LinearSymbol>(result);
    return Bars{symbols::linear_element_dots(sym, e.s.bar_module), code_points(sym.hri)};
}

// Bytes of the data that belong to the symbol: the rest is ordinary data.
std::size_t symbol_bytes(int m, Bytes data)
{
    if (m == kCode128) return data.size();
    const auto result = symbols::encode_linear(static_cast<std::uint8_t>(m), data);
    const auto* sym = std::get_if<symbols::LinearSymbol>(&result);
    return sym ? std::min(sym->used, data.size()) : data.size();
}

}  // namespace

Step barcode_length(Engine& e, Bytes b, const escpos::Length& length)
{
    using Is = escpos::Length::Is;
    if (b.size() < 3) return more(3);
    const int m = b[2];
    if (length.is == Is::Unknown) {
        e.warn(WarningCode::NotSupported, "GS k with unknown barcode type " + std::to_string(m) + " skipped");
        return {3, 0, true};
    }
    if (!nul_terminated(b[2])) {
        if (length.is == Is::Short) return more(static_cast<std::size_t>(length.bytes));
        const Step step = whole(b, static_cast<std::size_t>(length.bytes));
        if (!step.used) return step;
        return done(4 + symbol_bytes(m, b.subspan(4, b[3])));
    }
    // Where the NUL is, or how far the bytes at hand hold none.
    const std::size_t end = length.is == Is::Known ? static_cast<std::size_t>(length.bytes) - 1 : b.size();
    if (end > kMaxNulAt) {
        e.warn(WarningCode::BarcodeTooLong, "GS k data longer than 255 bytes; skipped up to its NUL");
        e.framer.skip_to_nul();
        return {kMaxNulAt + 1, 0, true};
    }
    if (length.is == Is::Short) return more(end + 1);
    const std::size_t used = symbol_bytes(m, b.subspan(3, end - 3));
    // What follows a stop character inside the data is ordinary data, its NUL included.
    return done(used < end - 3 ? 3 + used : end + 1);
}

void barcode(Engine& e, Bytes b)
{
    const int m = b[2];
    const auto bars = m == kCode128 ? code128_bars(e, data_of(b)) : linear_bars(e, m, data_of(b));
    if (!bars) return;
    const Raster image = symbol_image(e, *bars);
    if (!e.page.active() && image.width > print_area(e.s, e.paper_width()).width)
        return e.warn(WarningCode::BarcodeTooWide, "barcode wider than the print area; nothing printed");
    e.rec.describe_barcode(m, data_of(b), bars->text);
    e.put_symbol(image);
}

}  // namespace vprinter::handlers
