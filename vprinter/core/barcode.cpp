#include "core/barcode.h"

#include <escpos/code128.h>

#include <cstring>

namespace vprinter {

namespace {

void append_pattern(std::vector<std::uint8_t>& out, const char* p)
{
    for (; *p; ++p) out.push_back(static_cast<std::uint8_t>(*p - '0'));
}

}  // namespace

std::optional<Symbol> encode_code128(std::span<const std::uint8_t> data)
{
    auto parsed = escpos::code128::parse(data);
    if (!parsed.ok()) return std::nullopt;
    return Symbol{parsed.symbol.elements(), std::move(parsed.symbol.text)};
}

std::optional<Symbol> encode_ean13(std::span<const std::uint8_t> d)
{
    if (d.size() != 12 && d.size() != 13) return std::nullopt;
    int digits[13];
    for (std::size_t i = 0; i < 12; ++i) {
        if (d[i] < '0' || d[i] > '9') return std::nullopt;
        digits[i] = d[i] - '0';
    }
    if (d.size() == 13 && (d[12] < '0' || d[12] > '9')) return std::nullopt;
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += digits[i] * (i % 2 ? 3 : 1);
    digits[12] = (10 - sum % 10) % 10;

    static constexpr const char* kL[10] = {"3211", "2221", "2122", "1411", "1132",
                                           "1231", "1114", "1312", "1213", "3112"};
    static constexpr const char* kParity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                                "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
    Symbol sym;
    auto& e = sym.elements;
    // Elements alternate bar/space starting with a bar; the L digits start
    // with a space, so each half is written as space,bar,space,bar.
    append_pattern(e, "111");  // guard: bar space bar
    for (int i = 1; i <= 6; ++i) {
        const char* w = kL[digits[i]];
        if (kParity[digits[0]][i - 1] == 'G') {  // G = L reversed
            char rev[5] = {w[3], w[2], w[1], w[0], 0};
            append_pattern(e, rev);
        } else {
            append_pattern(e, w);
        }
    }
    append_pattern(e, "11111");  // centre guard: space bar space bar space
    for (int i = 7; i <= 12; ++i) append_pattern(e, kL[digits[i]]);  // R digits: bar first, same widths
    append_pattern(e, "111");
    for (int i = 0; i < 13; ++i) sym.text += static_cast<char>('0' + digits[i]);
    return sym;
}

std::optional<Symbol> encode_code39(std::span<const std::uint8_t> d, int wide)
{
    static constexpr const char* kChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. *$/+%";
    // Nine elements a character, 1 = wide.
    static constexpr const char* kWide[44] = {
        "000110100", "100100001", "001100001", "101100000", "000110001", "100110000", "001110000",
        "000100101", "100100100", "001100100", "100001001", "001001001", "101001000", "000011001",
        "100011000", "001011000", "000001101", "100001100", "001001100", "000011100", "100000011",
        "001000011", "101000010", "000010011", "100010010", "001010010", "000000111", "100000110",
        "001000110", "000010110", "110000001", "011000001", "111000000", "010010001", "110010000",
        "011010000", "010000101", "110000100", "011000100", "010010100", "010101000", "010100010",
        "010001010", "000101010"};
    if (d.size() >= 2 && d.front() == '*' && d.back() == '*') d = d.subspan(1, d.size() - 2);
    if (d.empty()) return std::nullopt;
    Symbol sym;
    auto put = [&](char c) {
        const char* p = std::strchr(kChars, c);
        const char* w = kWide[p - kChars];
        if (!sym.elements.empty()) sym.elements.push_back(1);  // gap between characters
        for (int i = 0; i < 9; ++i) sym.elements.push_back(static_cast<std::uint8_t>(w[i] == '1' ? wide : 1));
    };
    put('*');
    for (std::uint8_t b : d) {
        if (b == 0 || b == '*' || !std::strchr(kChars, b)) return std::nullopt;
        put(static_cast<char>(b));
        sym.text += static_cast<char>(b);
    }
    put('*');
    sym.text = "*" + sym.text + "*";
    return sym;
}

}  // namespace vprinter
