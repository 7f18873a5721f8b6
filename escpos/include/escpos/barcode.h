// The symbologies GS k selects: m 0-6 take their data up to a NUL, 65-79
// count it; both forms of one symbology share its name.
#pragma once

#include <cstdint>
#include <string_view>

namespace escpos {

// The symbology GS k m selects, in lower case with hyphens; empty for an m that selects none.
constexpr std::string_view barcode_symbology(std::uint8_t m)
{
    switch (m) {
    case 0:
    case 65:
        return "upc-a";
    case 1:
    case 66:
        return "upc-e";
    case 2:
    case 67:
        return "ean-13";
    case 3:
    case 68:
        return "ean-8";
    case 4:
    case 69:
        return "code-39";
    case 5:
    case 70:
        return "itf";
    case 6:
    case 71:
        return "codabar";
    case 72:
        return "code-93";
    case 73:
        return "code-128";
    case 74:
        return "gs1-128";
    case 75:
        return "gs1-databar-omnidirectional";
    case 76:
        return "gs1-databar-truncated";
    case 77:
        return "gs1-databar-limited";
    case 78:
        return "gs1-databar-expanded";
    default:
        return {};
    }
}

}  // namespace escpos
