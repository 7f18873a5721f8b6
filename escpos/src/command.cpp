#include "escpos/command.h"

#include <cstdio>

namespace escpos {
namespace {

std::string byte_name(std::uint8_t b)
{
    if (b < detail::kMnemonics.size()) return std::string(detail::kMnemonics[b]);
    if (b == 0x7F) return "DEL";
    if (b < 0x7F) return std::string(1, static_cast<char>(b));
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", b);
    return hex;
}

}  // namespace

std::string Command::name() const
{
    std::string s;
    for (std::size_t i = 0; i < size_; ++i) {
        if (i) s += ' ';
        s += byte_name(bytes_[i]);
    }
    return s;
}

}  // namespace escpos
