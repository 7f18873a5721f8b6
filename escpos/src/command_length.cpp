#include "escpos/command_length.h"

#include "escpos/command.h"

namespace escpos {
namespace {

using Length = std::optional<std::size_t>;

// Parameter bytes after a two-byte command with fixed parameters; -1: not fixed or unknown.
int fixed_parameters(std::uint8_t prefix, std::uint8_t letter)
{
    if (prefix == ESC) {
        switch (letter) {
        case '@':
        case 'L':
        case 'S':
        case '2':
        case FF:
            return 0;
        case SP:
        case '-':
        case '3':
        case 'E':
        case 'M':
        case 'T':
        case 'V':
        case '{':
        case '!':
        case 'a':
        case 't':
        case 'R':
        case 'J':
        case 'd':
        case 'G':
            return 1;
        case '$':
        case '\\':
            return 2;
        case 'W':
            return 8;
        default:
            return -1;
        }
    }
    if (prefix == FS) {
        switch (letter) {
        case '&':
        case '.':
            return 0;
        case '-':
        case '!':
        case 'C':
            return 1;
        case 'S':
        case 'p':
            return 2;
        default:
            return -1;
        }
    }
    if (prefix == GS) {
        switch (letter) {
        case '!':
        case 'B':
        case 'H':
        case 'f':
        case 'h':
        case 'w':
        case '/':
        case 'a':
            return 1;
        case '$':
        case '\\':
        case 'L':
        case 'P':
        case 'W':
            return 2;
        default:
            return -1;
        }
    }
    if (prefix == DLE && letter == EOT) return 1;
    return -1;
}

std::size_t at(std::span<const std::uint8_t> s, std::size_t i) { return s[i]; }

Length variable(std::span<const std::uint8_t> s)
{
    const auto need = [&](std::size_t n) { return s.size() >= n; };
    const std::uint8_t prefix = s[0], letter = s[1];
    if (prefix == GS && letter == 'V') {
        if (!need(3)) return std::nullopt;
        // Function A cuts at once; B, C and D carry a feed amount; other modes are not known here.
        const std::uint8_t m = s[2];
        if (m == 0 || m == 1 || m == 48 || m == 49) return 3;
        if (m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104) return 4;
        return std::nullopt;
    }
    if (prefix == GS && letter == 'k') {
        if (!need(3)) return std::nullopt;
        if (s[2] >= 65) {
            if (!need(4)) return std::nullopt;
            return 4 + at(s, 3);
        }
        for (std::size_t i = 3; i < s.size(); ++i)  // function A: up to NUL
            if (s[i] == NUL) return i + 1;
        return std::nullopt;
    }
    if (prefix == GS && letter == 'v') {  // GS v 0 m xL xH yL yH d
        if (!need(8)) return std::nullopt;
        return 8 + (at(s, 4) + 256 * at(s, 5)) * (at(s, 6) + 256 * at(s, 7));
    }
    if (prefix == GS && letter == '(') {  // GS ( X pL pH ...
        if (!need(5)) return std::nullopt;
        return 5 + at(s, 3) + 256 * at(s, 4);
    }
    if (prefix == GS && letter == '8') {  // GS 8 L p1 p2 p3 p4 ...
        if (!need(7)) return std::nullopt;
        return 7 + at(s, 3) + (at(s, 4) << 8) + (at(s, 5) << 16) + (at(s, 6) << 24);
    }
    if (prefix == ESC && letter == '*') {  // ESC * m nL nH d: 1 or 3 bytes a column
        if (!need(5)) return std::nullopt;
        const std::uint8_t m = s[2];
        if (m != 0 && m != 1 && m != 32 && m != 33) return std::nullopt;  // a mode not known here
        return 5 + (at(s, 3) + 256 * at(s, 4)) * (m >= 32 ? 3 : 1);
    }
    if (prefix == FS && letter == 'q') {  // FS q n [xL xH yL yH d(x*y*8)]...
        if (!need(3)) return std::nullopt;
        std::size_t end = 3;
        for (std::size_t image = 0; image < s[2]; ++image) {
            if (!need(end + 4)) return std::nullopt;
            end += 4 + (at(s, end) + 256 * at(s, end + 1)) * (at(s, end + 2) + 256 * at(s, end + 3)) * 8;
        }
        return end;
    }
    return std::nullopt;
}

}  // namespace

Length command_length(std::span<const std::uint8_t> s)
{
    if (s.empty()) return std::nullopt;
    const std::uint8_t b = s[0];
    if (b != ESC && b != FS && b != GS && b != DLE) return 1;  // text, LF, FF, CAN...
    if (s.size() < 2) return std::nullopt;
    if (const int n = fixed_parameters(b, s[1]); n >= 0) return 2 + static_cast<std::size_t>(n);
    return variable(s);
}

Length missing_after_cut(std::span<const std::uint8_t> s, std::size_t taken)
{
    std::size_t pos = 0;
    while (pos < taken && pos < s.size()) {
        const auto n = command_length(s.subspan(pos));
        if (!n) return std::nullopt;
        if (pos + *n > taken) return pos + *n - taken;
        pos += *n;
    }
    return 0;
}

}  // namespace escpos
