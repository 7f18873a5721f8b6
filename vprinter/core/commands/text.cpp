// Printable bytes: single-byte characters of the selected code page, and
// GB18030 characters in Chinese mode.
#include "core/engine.h"
#include "core/commands/handlers.h"

namespace vprinter::handlers {

Step text(Engine& e, Bytes b)
{
    const std::uint8_t c = b[0];
    const Settings& s = e.s;
    const int m = e.mode();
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
