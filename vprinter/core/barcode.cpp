#include "core/barcode.h"

#include <array>
#include <cstring>

namespace vprinter {

namespace {

// Bar/space widths of Code 128 symbol values 0..105, then the stop (7 elements).
constexpr std::array<const char*, 107> kCode128 = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

constexpr int kShift = 98, kCodeC = 99, kFnc1 = 102, kStartA = 103;

void append_pattern(std::vector<std::uint8_t>& out, const char* p)
{
    for (; *p; ++p) out.push_back(static_cast<std::uint8_t>(*p - '0'));
}

// Value of byte b in code set A (0) or B (1); -1 if it has none.
int value_in(int set, std::uint8_t b)
{
    if (set == 0) {
        if (b >= 0x20 && b <= 0x5F) return b - 0x20;
        if (b < 0x20) return b + 64;
        return -1;
    }
    if (b >= 0x20 && b <= 0x7F) return b - 0x20;
    return -1;
}

}  // namespace

std::optional<Symbol> encode_code128(std::span<const std::uint8_t> d)
{
    if (d.size() < 2 || d[0] != '{' || d[1] < 'A' || d[1] > 'C') return std::nullopt;
    int set = d[1] - 'A';  // 0 = A, 1 = B, 2 = C
    std::vector<int> values{kStartA + set};
    std::string text;
    bool shifted = false;
    for (std::size_t i = 2; i < d.size(); ++i) {
        const std::uint8_t b = d[i];
        if (b == '{') {
            if (i + 1 >= d.size()) return std::nullopt;
            const std::uint8_t s = d[++i];
            const int use = shifted ? 1 - set : set;
            if (s == '{') {
                if (use != 1) return std::nullopt;  // '{' exists in code set B only
                values.push_back('{' - 0x20);
                text += '{';
                shifted = false;
                continue;
            }
            if (shifted) return std::nullopt;
            switch (s) {
            case 'A':
            case 'B':
            case 'C': {
                const int to = s - 'A';
                if (to == set) return std::nullopt;
                values.push_back(to == 2 ? kCodeC : (to == 1 ? 100 : 101));
                set = to;
                continue;
            }
            case 'S':
                if (set == 2) return std::nullopt;
                values.push_back(kShift);
                shifted = true;
                continue;
            case '1':
                values.push_back(kFnc1);
                continue;
            case '2':
            case '3':
                if (set == 2) return std::nullopt;
                values.push_back(s == '2' ? 97 : 96);
                continue;
            case '4':
                if (set == 2) return std::nullopt;
                values.push_back(set == 0 ? 101 : 100);
                continue;
            default:
                return std::nullopt;
            }
        }
        if (set == 2 && !shifted) {
            if (b > 99) return std::nullopt;
            values.push_back(b);
            text += static_cast<char>('0' + b / 10);
            text += static_cast<char>('0' + b % 10);
            continue;
        }
        const int use = shifted ? 1 - set : set;
        shifted = false;
        const int v = value_in(use, b);
        if (v < 0) return std::nullopt;
        values.push_back(v);
        text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : ' ';
    }
    if (shifted || values.size() < 2) return std::nullopt;
    long sum = values[0];
    for (std::size_t i = 1; i < values.size(); ++i) sum += static_cast<long>(i) * values[i];
    values.push_back(static_cast<int>(sum % 103));
    values.push_back(106);
    Symbol sym;
    for (int v : values) append_pattern(sym.elements, kCode128[static_cast<std::size_t>(v)]);
    sym.text = std::move(text);
    return sym;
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
