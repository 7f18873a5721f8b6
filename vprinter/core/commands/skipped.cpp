// Commands accepted but not printed: their length is all that matters.
#include "core/caps.h"
#include <escpos/command.h>
#include "core/engine.h"
#include "core/commands/handlers.h"
#include "symbols/status_replies.h"

namespace vprinter::handlers {

// DLE EOT n (n 7 and 8 carry one more byte) and DLE DC4 fn ..., as long as
// the program's real-time scanner takes them.
Step realtime_length(Engine&, Bytes b)
{
    if (b.size() < 3) return more(3);
    if (b[1] == escpos::EOT) return whole(b, b[2] == 7 || b[2] == 8 ? 4 : 3);
    return whole(b, 3 + symbols::dle_dc4_parameter_count(b[2]));
}

// ESC 4 is italic on in some dialects and ESC 4 n (0 off, 1 on) in others.
Step italic_length(Engine&, Bytes b)
{
    if (b.size() < 3) return more(3);
    return done(b[2] <= 1 ? 3 : 2);
}

namespace {

Step parenthesis_length(Engine& e, Bytes b, const char* why)
{
    if (b.size() < 5) return more(5);
    const std::size_t total = 5 + static_cast<std::size_t>(u16(b[3], b[4]));
    if (total > limits::kCommandMaxBytes) return e.drop(total, WarningCode::CommandTooLong, why);
    return whole(b, total);
}

}  // namespace

Step esc_parenthesis_length(Engine& e, Bytes b)
{
    return parenthesis_length(e, b, "ESC ( command too long; skipped");
}

Step fs_parenthesis_length(Engine& e, Bytes b)
{
    return parenthesis_length(e, b, "FS ( command too long; skipped");
}

// ESC GS ... of the other dialect whose printers take it: alignment (a n),
// code page (t n), and the QR Code (y) and PDF417 (x) settings (S), data (D)
// and print (P).
Step esc_gs_length(Engine& e, Bytes b)
{
    if (b.size() < 3) return more(3);
    const std::uint8_t sub = b[2];
    if (sub == 'a' || sub == 't') return whole(b, 4);
    if (sub == 'x' || sub == 'y') {
        if (b.size() < 4) return more(4);
        std::size_t total = 0;
        switch (b[3]) {
        case 'P':
            return whole(b, 4);
        case 'S':
            if (b.size() < 5) return more(5);
            return whole(b, sub == 'x' && b[4] == '0' ? 8 : 6);  // x S 0 n p1 p2
        case 'D':
            // y D 1 m nL nH d1...dn; x D nL nH d1...dn
            if (sub == 'y') {
                if (b.size() < 8) return more(8);
                total = 8 + static_cast<std::size_t>(u16(b[6], b[7]));
            } else {
                if (b.size() < 6) return more(6);
                total = 6 + static_cast<std::size_t>(u16(b[4], b[5]));
            }
            if (total > limits::kCommandMaxBytes)
                return e.drop(total, WarningCode::CommandTooLong, "ESC GS command too long; skipped");
            return whole(b, total);
        default:
            break;
        }
    }
    e.warn(WarningCode::UnknownCommand, "unknown command ESC GS skipped");
    return {2, 0, true};
}

void user_double_byte_character(Engine& e, Bytes)
{
    e.warn(WarningCode::NotSupported,
           "user-defined double-byte characters (FS 2) are not supported; skipped");
}

// FS g 1 (write, with a length) and FS g 2 (read).
Step user_memory_length(Engine& e, Bytes b)
{
    if (b.size() < 3) return more(3);
    if (b[2] == '1') {
        if (b.size() < 10) return more(10);
        return whole(b, 10 + static_cast<std::size_t>(u16(b[8], b[9])));
    }
    if (b[2] == '2') return whole(b, 10);
    e.warn(WarningCode::UnknownCommand, "unknown command FS g skipped");
    return {2, 0, true};
}

}  // namespace vprinter::handlers
