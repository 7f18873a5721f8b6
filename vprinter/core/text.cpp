// Printable bytes: single-byte characters, and GBK pairs in Chinese mode.
#include "core/engine.h"
#include "core/handlers.h"

namespace vprinter::handlers {

Step text(Engine& e, Bytes b)
{
    const std::uint8_t c = b[0];
    const Settings& s = e.s;
    const int m = e.mode();
    if (!s.chinese || c < 0x81 || c > 0xFE) {
        e.put_char(e.fonts.single_byte(s.font, c), 0, s.right_spacing[m], s.underline);
        return done(1);
    }
    if (b.size() < 2) return more(2);
    const std::uint8_t t = b[1];
    if (t >= 0x40 && t <= 0xFE && t != 0x7F) {
        e.put_char(e.fonts.gbk(c, t), s.cjk_left[m], s.cjk_right[m], s.cjk_underline);
        return done(2);
    }
    // Not a pair: the lead byte prints as an unknown character, the next byte stands alone.
    e.put_char(e.fonts.gbk(0, 0), s.cjk_left[m], s.cjk_right[m], s.cjk_underline);
    return done(1);
}

}  // namespace vprinter::handlers
