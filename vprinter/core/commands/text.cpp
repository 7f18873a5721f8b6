// Printable bytes: single-byte characters of the selected code page, and
// GB18030 characters in Chinese mode.
#include "core/engine.h"
#include "core/commands/handlers.h"

namespace vprinter::handlers {

namespace {

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
std::size_t utf8_length(std::uint8_t c)
{
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// A character of UTF-8 text; a malformed sequence prints one box for its first byte.
Step utf8_text(Engine& e, Bytes b)
{
    const Settings& s = e.s;
    const std::size_t n = utf8_length(b[0]);
    char32_t cp = n == 2 ? b[0] & 0x1F : n == 3 ? b[0] & 0x0F : b[0] & 0x07;
    std::size_t used = n;
    for (std::size_t i = 1; i < n; ++i) {
        if (b.size() <= i) return more(i + 1);
        if ((b[i] & 0xC0) != 0x80) {
            used = 0;
            break;
        }
        cp = cp << 6 | (b[i] & 0x3F);
    }
    const bool valid = used > 0 &&
                       cp >= (n == 3   ? 0x800u
                              : n == 4 ? 0x10000u
                                       : 0x80u) &&
                       cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    e.put_char(e.charset.code_point(s.font, valid ? cp : 0xFFFD), 0, s.right_spacing[e.mode()], s.underline);
    return done(valid ? used : 1);
}

}  // namespace

Step text(Engine& e, Bytes b)
{
    const std::uint8_t c = b[0];
    const Settings& s = e.s;
    const int m = e.mode();
    if (s.utf8 && c >= 0x80) return utf8_text(e, b);
    if (s.user_characters && c >= 32 && c <= 126 && s.font != Font::Cjk) {
        const auto& u = e.user_glyphs[s.font == Font::B ? 1 : 0][c - 32u];
        if (u.defined) {
            e.put_char(u.glyph, 0, s.right_spacing[m], s.underline);
            return done(1);
        }
    }
    if (!s.chinese || c < 0x81 || c > 0xFE) {
        e.put_char(e.charset.single_byte(s.font, s.code_page, s.international_set, c), 0, s.right_spacing[m],
                   s.underline);
        return done(1);
    }
    const auto character = e.charset.chinese(b);
    // A lead byte without a valid follower prints as a box; the follower is read again.
    if (!character.length) return more(b.size() + 1);
    e.put_char(*character.glyph, s.cjk_left[m], s.cjk_right[m], s.cjk_underline);
    return done(character.length);
}

}  // namespace vprinter::handlers
