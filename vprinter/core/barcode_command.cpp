// GS k: a linear barcode with its human-readable text.
#include "core/barcode.h"
#include "core/command_table.h"
#include "core/engine.h"
#include "core/handlers.h"

#include <string>

namespace vprinter::handlers {

namespace {

// Form 1 (m 0..6) ends its data with a NUL; form 2 (m 65..79) gives its length.
bool nul_terminated(int m) { return m <= 6; }
bool length_prefixed(int m) { return m >= 65 && m <= 79; }
constexpr std::size_t kMaxNulAt = 3 + 255;  // a symbol never holds more than 255 characters

Bytes data_of(Bytes b) { return nul_terminated(b[2]) ? b.subspan(3, b.size() - 4) : b.subspan(4, b[3]); }

std::optional<Symbol> encode(int m, Bytes data)
{
    if (m == 73) return encode_code128(data);
    if (m == 2 || m == 67) return encode_ean13(data);
    return encode_code39(data, 3);
}

bool supported(int m) { return m == 73 || m == 2 || m == 67 || m == 4 || m == 69; }

Raster text_image(Engine& e, const std::string& text, Font font)
{
    const auto m = metrics(font);
    Raster out;
    reset(out, m.width * static_cast<int>(text.size()), m.height);
    for (std::size_t i = 0; i < text.size(); ++i)
        blit(out, e.fonts.single_byte(font, static_cast<std::uint8_t>(text[i])),
             static_cast<int>(i) * m.width, 0);
    return out;
}

// The bars, with the text centred above and/or below them 2 dots apart.
Raster symbol_image(Engine& e, const Symbol& sym)
{
    const Settings& s = e.s;
    int bars_w = 0;
    for (auto el : sym.elements) bars_w += el * s.bar_module;
    const bool above = s.hri_position == 1 || s.hri_position == 3;
    const bool below = s.hri_position == 2 || s.hri_position == 3;
    const Raster hri = above || below ? text_image(e, sym.text, s.hri_font) : Raster{};
    constexpr int gap = 2;
    const int hri_rows = hri.height + gap;
    const int width = std::max(bars_w, hri.width);
    Raster out;
    reset(out, width, s.bar_height + (above ? hri_rows : 0) + (below ? hri_rows : 0));
    const int bars_y = above ? hri_rows : 0;
    int x = (width - bars_w) / 2;
    bool bar = true;
    for (auto el : sym.elements) {
        const int w = el * s.bar_module;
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

}  // namespace

Step barcode_length(Engine& e, Bytes b)
{
    if (b.size() < 3) return more(3);
    const int m = b[2];
    if (length_prefixed(m)) {
        if (b.size() < 4) return more(4);
        return whole(b, 4 + static_cast<std::size_t>(b[3]));
    }
    if (!nul_terminated(m)) {
        e.warn(WarningCode::NotSupported, "GS k with unknown barcode type " + std::to_string(m) + " skipped");
        return {3, 0, true};
    }
    std::size_t end = 3;
    while (end < b.size() && end <= kMaxNulAt && b[end] != 0) ++end;
    if (end > kMaxNulAt) {
        e.warn(WarningCode::BarcodeTooLong, "GS k data longer than 255 bytes; skipped up to its NUL");
        e.framer.skip_to_nul();
        return {end, 0, true};
    }
    return whole(b, end + 1);
}

void barcode(Engine& e, Bytes b)
{
    const int m = b[2];
    if (!supported(m))
        return e.warn(WarningCode::NotSupported,
                      "barcode type " + std::to_string(m) + " is not supported; skipped");
    const auto sym = encode(m, data_of(b));
    if (!sym)
        return e.warn(WarningCode::InvalidBarcodeData,
                      "GS k " + std::to_string(m) + ": invalid barcode data; nothing printed");
    const Raster image = symbol_image(e, *sym);
    if (!e.page.active() && image.width > print_area(e.s, e.paper_width()).width)
        return e.warn(WarningCode::BarcodeTooWide, "barcode wider than the print area; nothing printed");
    e.put_image(image);
}

}  // namespace vprinter::handlers
