// ESC t and ESC R: which characters the bytes of text print as.
#include "core/engine.h"
#include "core/commands/handlers.h"

#include <symbols/code_pages.h>

#include <string>

namespace vprinter::handlers {

void code_page(Engine& e, Bytes b)
{
    if (!e.model.has_code_page(b[2]))
        return e.warn(WarningCode::NotSupported,
                      "ESC t: code page " + std::to_string(b[2]) + " is not available; the page stays");
    e.s.code_page = b[2];
}

void international_set(Engine& e, Bytes b)
{
    if (!symbols::international_set_known(b[2]))
        return e.warn(WarningCode::NotSupported,
                      "ESC R: character set " + std::to_string(b[2]) + " is not available; the set stays");
    e.s.international_set = b[2];
}

namespace {

// Fonts A and B each have a download area of 95 characters, 3 bytes (24 dots) high.
constexpr int kUserBytesHigh = escpos::form::kUserCharacterBytesHigh;

bool valid_user_characters(Bytes b) { return escpos::form::user_characters(b[2], b[3], b[4]); }

int user_font(const Settings& s) { return s.font == Font::B ? 1 : 0; }

// x columns of y bytes each, the top dot in each byte's high bit; rows below the font's cell are not printed.
Raster user_glyph(Bytes data, int x, int height)
{
    Raster r;
    reset(r, x, height);
    for (int col = 0; col < x; ++col)
        for (int row = 0; row < height; ++row)
            if (data[static_cast<std::size_t>(col * kUserBytesHigh + row / 8)] >> (7 - row % 8) & 1)
                at(r, col, row) = 1;
    return r;
}

}  // namespace

// Defines the characters for the font selected now; a width beyond the
// font's cell refuses the whole command, as the download area has no room.
void user_characters(Engine& e, Bytes b)
{
    if (!valid_user_characters(b))
        return e.warn(WarningCode::InvalidParameters, "ESC & with invalid parameters skipped");
    const FontMetrics cell = metrics(e.s.font);
    for (std::size_t off = 5; off < b.size(); off += 1 + static_cast<std::size_t>(kUserBytesHigh) * b[off])
        if (b[off] > cell.width)
            return e.warn(WarningCode::InvalidParameters, "ESC & character " + std::to_string(b[off]) +
                                                              " dots wide, more than the font's " +
                                                              std::to_string(cell.width) + "; skipped");
    auto& area = e.user_glyphs[static_cast<std::size_t>(user_font(e.s))];
    std::size_t off = 5;
    for (int c = b[3]; c <= b[4]; ++c) {
        const int x = b[off];
        auto& u = area[static_cast<std::size_t>(c - 32)];
        if (u.defined) e.glyphs.forget(u.glyph);
        u.glyph = user_glyph(b.subspan(off + 1), x, cell.height);
        u.defined = true;
        off += 1 + static_cast<std::size_t>(kUserBytesHigh) * x;
    }
}

void user_character_set(Engine& e, Bytes b) { e.s.user_characters = b[2] & 1; }

// ESC ? n: the character prints from the font again.
void cancel_user_character(Engine& e, Bytes b)
{
    if (b[2] < 32 || b[2] > 126) return;
    auto& u = e.user_glyphs[static_cast<std::size_t>(user_font(e.s))][b[2] - 32u];
    if (!u.defined) return;
    e.glyphs.forget(u.glyph);
    u.defined = false;
}

// FS ( C pL pH fn ...: fn 48 m selects how text is encoded, one byte a
// character by the code page (m 1) or UTF-8 (m 2), each also as the digit.
// The other FS ( functions choose fonts this printer does not have.
void fs_functions(Engine& e, Bytes b)
{
    const std::string name = "FS ( " + std::string(1, static_cast<char>(b[2]));
    if (b[2] != 'C' || b.size() < 6 || b[5] != 48)
        return e.warn(WarningCode::NotSupported, name + " not supported; skipped");
    const int m = b.size() == 7 ? b[6] % 48 : -1;
    if (m != 1 && m != 2)
        return e.warn(WarningCode::InvalidParameters,
                      "FS ( C fn 48 with " +
                          (b.size() == 7 ? "m " + std::to_string(b[6]) : std::string("a wrong length")) +
                          " refused; the encoding is kept");
    e.s.utf8 = m == 2;
}

}  // namespace vprinter::handlers
