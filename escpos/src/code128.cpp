#include "escpos/code128.h"

#include <array>

namespace escpos::code128 {
namespace {

constexpr std::array<std::string_view, 107> kPatterns = {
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

enum class Set { A, B, C };

// The value of byte b in set A or B; -1 when the set has no such character.
int value_in(Set set, std::uint8_t b)
{
    if (set == Set::A) {
        if (b <= 0x5F) return b >= 0x20 ? b - 0x20 : b + 64;
        return -1;
    }
    if (b >= 0x20 && b <= 0x7F) return b - 0x20;
    return -1;
}

Set other(Set s) { return s == Set::A ? Set::B : Set::A; }

class Parser {
public:
    Error run(std::span<const std::uint8_t> d, Symbol& out)
    {
        if (d.size() > kMaxDataBytes) return Error::TooLong;
        if (d.size() < 2 || d[0] != '{' || d[1] < 'A' || d[1] > 'C') return Error::NoStartSet;
        set_ = static_cast<Set>(d[1] - 'A');
        out.values.push_back(static_cast<std::uint8_t>(kStartA + (d[1] - 'A')));
        for (std::size_t i = 2; i < d.size(); ++i) {
            Error e = Error::None;
            if (d[i] == '{') {
                if (i + 1 == d.size()) return Error::DanglingEscape;
                e = escape(d[++i], out);
            } else {
                e = character(d[i], out);
            }
            if (e != Error::None) return e;
        }
        if (shifted_) return Error::ShiftNotFollowed;
        if (out.values.size() < 2) return Error::Empty;
        return Error::None;
    }

private:
    Error escape(std::uint8_t s, Symbol& out)
    {
        if (s == '{') return character('{', out);
        if (shifted_) return Error::ShiftNotFollowed;
        switch (s) {
        case 'A':
        case 'B':
        case 'C': {
            const auto to = static_cast<Set>(s - 'A');
            if (to == set_) return Error::SameSet;
            out.values.push_back(to == Set::A ? kCodeA : to == Set::B ? kCodeB : kCodeC);
            set_ = to;
            return Error::None;
        }
        case 'S':
            if (set_ == Set::C) return Error::NotInSetC;
            out.values.push_back(kShift);
            shifted_ = true;
            return Error::None;
        case '1':
            out.values.push_back(kFnc1);
            return Error::None;
        case '2':
        case '3':
        case '4':
            if (set_ == Set::C) return Error::NotInSetC;
            out.values.push_back(s == '2' ? kFnc2 : s == '3' ? kFnc3 : set_ == Set::A ? kFnc4InA : kFnc4InB);
            return Error::None;
        default:
            return Error::UnknownEscape;
        }
    }

    Error character(std::uint8_t b, Symbol& out)
    {
        if (set_ == Set::C && !shifted_) {
            if (b == '{') return Error::NotInSetC;
            if (b > 99) return Error::NotInSet;
            out.values.push_back(b);
            out.text += static_cast<char>('0' + b / 10);
            out.text += static_cast<char>('0' + b % 10);
            return Error::None;
        }
        const Set use = shifted_ ? other(set_) : set_;
        shifted_ = false;
        const int v = value_in(use, b);
        if (v < 0) return Error::NotInSet;
        out.values.push_back(static_cast<std::uint8_t>(v));
        out.text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : ' ';
        return Error::None;
    }

    Set set_ = Set::A;
    bool shifted_ = false;
};

}  // namespace

std::string_view to_string(Error e)
{
    switch (e) {
    case Error::None:
        return "none";
    case Error::NoStartSet:
        return "no code set selector at the start";
    case Error::TooLong:
        return "more than 255 bytes";
    case Error::Empty:
        return "no data character";
    case Error::UnknownEscape:
        return "unknown escape after '{'";
    case Error::DanglingEscape:
        return "'{' at the end";
    case Error::SameSet:
        return "selects the code set in use";
    case Error::NotInSet:
        return "byte not in the code set";
    case Error::NotInSetC:
        return "shift, FNC2-4 or '{' in code set C";
    case Error::ShiftNotFollowed:
        return "shift not followed by a data character";
    }
    return "unknown";
}

Parsed parse(std::span<const std::uint8_t> data)
{
    Parsed p;
    p.error = Parser().run(data, p.symbol);
    if (!p.ok()) p.symbol = {};
    return p;
}

Parsed parse(std::string_view data)
{
    return parse(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::uint8_t Symbol::check() const
{
    if (values.empty()) return 0;
    std::uint64_t sum = values[0];
    for (std::size_t i = 1; i < values.size(); ++i) sum += i * values[i];
    return static_cast<std::uint8_t>(sum % 103);
}

std::int64_t Symbol::modules() const
{
    return kModulesPerCharacter * (static_cast<std::int64_t>(values.size()) + 1) + kStopModules;
}

std::vector<std::uint8_t> Symbol::elements() const
{
    std::vector<std::uint8_t> out;
    out.reserve((values.size() + 1) * 6 + 7);
    const auto append = [&](std::uint8_t v) {
        for (char c : pattern(v)) out.push_back(static_cast<std::uint8_t>(c - '0'));
    };
    for (auto v : values) append(v);
    append(check());
    append(kStop);
    return out;
}

std::string_view pattern(std::uint8_t value) { return value < kPatterns.size() ? kPatterns[value] : ""; }

}  // namespace escpos::code128
