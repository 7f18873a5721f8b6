#include "symbols/linear_codes.h"

#include "symbols/zint_encoder.h"

#include <algorithm>
#include <zint.h>

namespace vprinter::symbols {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool all_digits(Bytes d)
{
    return std::all_of(d.begin(), d.end(), [](std::uint8_t b) { return b >= '0' && b <= '9'; });
}

// The GS1 modulo 10 check digit of digits given without it.
char gs1_check_digit(std::string_view digits)
{
    int sum = 0;
    int weight = 3;  // the rightmost data digit weighs 3
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += (*it - '0') * weight;
        weight = 4 - weight;
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Run lengths of a module row from its first to its last dark module.
std::vector<std::uint8_t> run_lengths(const ZintModules& m)
{
    std::vector<std::uint8_t> runs;
    for (int c = 0; c < m.width; ++c) {
        const bool dark = m.modules[static_cast<std::size_t>(c)] != 0;
        if (runs.empty() && !dark) continue;
        const bool in_bar = runs.size() % 2 == 1;
        if (runs.empty() || in_bar != dark) runs.push_back(0);
        ++runs.back();
    }
    if (runs.size() % 2 == 0 && !runs.empty()) runs.pop_back();  // a closing space is quiet zone
    return runs;
}

LinearResult from_zint(LinearSystem system, int symbology, std::string_view data, std::string hri,
                       std::size_t used, bool two_width, bool gs1 = false)
{
    const ZintModules m = zint_encode({.symbology = symbology, .gs1 = gs1},
                                      Bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    if (!m.ok || m.height < 1) return LinearError::EncoderFailed;
    LinearSymbol s;
    s.system = system;
    s.elements = run_lengths(m);
    s.two_width = two_width;
    if (two_width)
        for (auto& e : s.elements) e = e > 1 ? 2 : 1;
    s.hri = std::move(hri);
    s.used = used;
    return s;
}

std::string text(Bytes d) { return std::string(d.begin(), d.end()); }

// Takes digits without or with their check digit; gives them with it.
std::variant<std::string, LinearError> with_check_digit(Bytes d, std::size_t without)
{
    if (d.size() != without && d.size() != without + 1) return LinearError::BadLength;
    if (!all_digits(d)) return LinearError::BadCharacter;
    std::string digits = text(d.first(without));
    const char check = gs1_check_digit(digits);
    if (d.size() == without + 1 && static_cast<char>(d.back()) != check) return LinearError::BadCheckDigit;
    return digits + check;
}

// UPC-E's six digits as the eleven UPC-A digits they stand for, the number
// system digit first and without the check digit.
std::string upce_to_upca(std::string_view e, char number_system)
{
    std::string a(1, number_system);
    switch (e[5]) {
    case '0':
    case '1':
    case '2':
        a += std::string(e.substr(0, 2)) + e[5] + "0000" + std::string(e.substr(2, 3));
        break;
    case '3':
        a += std::string(e.substr(0, 3)) + "00000" + std::string(e.substr(3, 2));
        break;
    case '4':
        a += std::string(e.substr(0, 4)) + "00000" + e[4];
        break;
    default:
        a += std::string(e.substr(0, 5)) + "0000" + e[5];
        break;
    }
    return a;
}

// The six UPC-E digits of eleven UPC-A digits, or empty when there are none.
std::string upca_to_upce(std::string_view a)
{
    const std::string_view maker = a.substr(1, 5), item = a.substr(6, 5);
    std::string e;
    if (maker.substr(2) == "000" || maker.substr(2) == "100" || maker.substr(2) == "200")
        e = std::string(maker.substr(0, 2)) + std::string(item.substr(2)) + maker[2];
    else if (maker.substr(3) == "00")
        e = std::string(maker.substr(0, 3)) + std::string(item.substr(3)) + '3';
    else if (maker[4] == '0')
        e = std::string(maker.substr(0, 4)) + item[4] + '4';
    else
        e = std::string(maker) + item[4];
    return upce_to_upca(e, a[0]) == a ? e : std::string();
}

LinearResult upc_e(Bytes d)
{
    if (!all_digits(d)) return LinearError::BadCharacter;
    std::string six;
    std::size_t check_at = 0;  // position of a given check digit, 0 for none
    switch (d.size()) {
    case 6:
        six = text(d);
        break;
    case 7:
    case 8:
        six = text(d.subspan(1, 6));
        check_at = d.size() == 8 ? 7 : 0;
        break;
    case 11:
    case 12:
        six = upca_to_upce(text(d.first(11)));
        if (six.empty()) return LinearError::NotCompressible;
        check_at = d.size() == 12 ? 11 : 0;
        break;
    default:
        return LinearError::BadLength;
    }
    if (d.size() > 6 && d[0] != '0') return LinearError::BadNumberSystem;
    const char check = gs1_check_digit(upce_to_upca(six, '0'));
    if (check_at && static_cast<char>(d[check_at]) != check) return LinearError::BadCheckDigit;
    return from_zint(LinearSystem::UpcE, BARCODE_UPCE, "0" + six, "0" + six + check, d.size(), false);
}

bool is_code39_char(std::uint8_t b)
{
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || b == ' ' || b == '$' || b == '%' || b == '+' ||
           b == '-' || b == '.' || b == '/';
}

// A leading '*' is the start character; the next '*' is the stop character
// and ends the symbol, whatever follows it being ordinary data.
LinearResult code39(Bytes d)
{
    std::size_t begin = !d.empty() && d[0] == '*' ? 1 : 0;
    std::size_t end = begin;
    while (end < d.size() && d[end] != '*') ++end;
    const std::size_t used = end < d.size() ? end + 1 : d.size();
    const Bytes body = d.subspan(begin, end - begin);
    if (body.empty()) return LinearError::BadLength;
    if (!std::all_of(body.begin(), body.end(), is_code39_char)) return LinearError::BadCharacter;
    const std::string data = text(body);
    return from_zint(LinearSystem::Code39, BARCODE_CODE39, data, "*" + data + "*", used, true);
}

LinearResult itf(Bytes d, bool counted)
{
    if (!all_digits(d)) return LinearError::BadCharacter;
    // Counted data must be even; a NUL-ended odd one loses its last digit.
    if (counted && d.size() % 2) return LinearError::BadLength;
    const Bytes even = d.first(d.size() - d.size() % 2);
    if (even.empty()) return LinearError::BadLength;
    return from_zint(LinearSystem::Itf, BARCODE_C25INTER, text(even), text(even), d.size(), true);
}

LinearResult codabar(Bytes d)
{
    auto start_stop = [](std::uint8_t b) { return b >= 'A' && b <= 'D'; };
    auto body_char = [](std::uint8_t b) {
        return (b >= '0' && b <= '9') || b == '$' || b == '+' || b == '-' || b == '.' || b == '/' || b == ':';
    };
    if (d.size() < 2) return LinearError::BadLength;
    for (std::uint8_t b : d)
        if (!start_stop(b) && !body_char(b)) return LinearError::BadCharacter;
    if (!start_stop(d.front()) || !start_stop(d.back())) return LinearError::BadStartStop;
    if (!std::all_of(d.begin() + 1, d.end() - 1, body_char)) return LinearError::BadStartStop;
    return from_zint(LinearSystem::Codabar, BARCODE_CODABAR, text(d), text(d), d.size(), true);
}

// Control characters print as a black square and a letter; start and stop as
// a white square.
std::string code93_hri(Bytes d)
{
    static constexpr std::string_view kWhiteSquare = "\u25A1", kBlackSquare = "\u25A0";
    std::string hri(kWhiteSquare);
    for (std::uint8_t b : d) {
        if (b >= 0x20 && b < 0x7F) {
            hri += static_cast<char>(b);
            continue;
        }
        hri += kBlackSquare;
        if (b == 0x00)
            hri += 'U';
        else if (b <= 0x1A)
            hri += static_cast<char>('A' + b - 1);
        else if (b <= 0x1F)
            hri += static_cast<char>('A' + b - 0x1B);
        else
            hri += 'F';  // DEL
    }
    return hri + std::string(kWhiteSquare);
}

LinearResult code93(Bytes d)
{
    if (d.empty()) return LinearError::BadLength;
    if (std::any_of(d.begin(), d.end(), [](std::uint8_t b) { return b > 0x7F; }))
        return LinearError::BadCharacter;
    return from_zint(LinearSystem::Code93, BARCODE_CODE93, text(d), code93_hri(d), d.size(), false);
}

struct Gs1Data {
    std::string bracketed;  // the element string with its AIs in [], for the encoder
    std::string hri;
};

std::variant<Gs1Data, LinearError> parse_gs1(Bytes d)
{
    Gs1Data out;
    std::string field_digits;  // digits of the current field, for '*'
    std::size_t ai_start = std::string::npos;
    bool bare = false;    // AIs without parentheses
    bool ai_due = false;  // in bare data, after FNC1: the next field's AI
    for (std::size_t i = 0; i < d.size(); ++i) {
        const char c = static_cast<char>(d[i]);
        if (ai_start != std::string::npos) {  // inside (...)
            if (c == ')') {
                const std::size_t digits = out.bracketed.size() - ai_start;
                if (digits < 2 || digits > 4) return LinearError::BadApplicationIdentifier;
                out.bracketed += ']';
                out.hri += ')';
                ai_start = std::string::npos;
                field_digits.clear();
                continue;
            }
            if (c < '0' || c > '9') return LinearError::BadApplicationIdentifier;
            out.bracketed += c;
            out.hri += c;
            continue;
        }
        if (c == '(' && !bare) {
            out.bracketed += '[';
            out.hri += '(';
            ai_start = out.bracketed.size();
            continue;
        }
        if (out.bracketed.empty() && c == ' ') {
            out.hri += ' ';
            continue;
        }
        if (out.bracketed.empty() && c == '{' && i + 1 < d.size() && d[i + 1] == '1') {
            ++i;  // the FNC1 that starts every GS1 symbol, given
            continue;
        }
        if (out.bracketed.empty() || ai_due) {
            // Without parentheses the data is the element string itself, as
            // most senders give it. The encoder takes the first two digits of
            // each field as its AI: they are what decides whether a separator
            // follows, and the symbol's bits are the same however the AI is split.
            if (!(c >= '0' && c <= '9' && i + 1 < d.size() && d[i + 1] >= '0' && d[i + 1] <= '9'))
                return LinearError::BadApplicationIdentifier;
            out.bracketed += std::string{'[', c, static_cast<char>(d[i + 1]), ']'};
            out.hri += std::string{c, static_cast<char>(d[i + 1])};
            ++i;
            bare = true;
            ai_due = false;
            field_digits.clear();
            continue;
        }
        char data_char = c;
        if (c == '{') {
            if (++i == d.size()) return LinearError::BadCharacter;
            const char e = static_cast<char>(d[i]);
            if (e == '1') {  // the encoder places the separators itself
                out.hri += ' ';
                ai_due = bare;
                continue;
            }
            if (e != '(' && e != ')' && e != '*' && e != '{') return LinearError::BadCharacter;
            data_char = e;
        } else if (c == ' ') {
            out.hri += ' ';
            continue;
        } else if (c == '*') {
            data_char = gs1_check_digit(field_digits);
        } else if (c == ')' || c < 0x20 || c > 0x7E) {
            return LinearError::BadCharacter;
        }
        out.bracketed += data_char;
        out.hri += data_char;
        if (data_char >= '0' && data_char <= '9') field_digits += data_char;
    }
    if (ai_start != std::string::npos || out.bracketed.empty()) return LinearError::BadApplicationIdentifier;
    if (out.bracketed.back() == ']') return LinearError::BadLength;  // an AI with no data
    return out;
}

LinearResult gs1_element_string(LinearSystem system, int symbology, Bytes d)
{
    if (d.size() < 2) return LinearError::BadLength;
    auto parsed = parse_gs1(d);
    if (auto* e = std::get_if<LinearError>(&parsed)) return *e;
    auto& g = std::get<Gs1Data>(parsed);
    return from_zint(system, symbology, g.bracketed, std::move(g.hri), d.size(), false, true);
}

// DataBar carries AI 01 and a GTIN whose check digit is added.
LinearResult data_bar(Bytes d)
{
    if (d.size() != 13) return LinearError::BadLength;
    if (!all_digits(d)) return LinearError::BadCharacter;
    const std::string digits = text(d);
    return from_zint(LinearSystem::DataBar, BARCODE_DBAR_OMN, digits,
                     "(01)" + digits + gs1_check_digit(digits), d.size(), false);
}

template <class F>
LinearResult with_digits(Bytes d, std::size_t without, F&& encode)
{
    auto digits = with_check_digit(d, without);
    if (auto* e = std::get_if<LinearError>(&digits)) return *e;
    return encode(std::get<std::string>(digits));
}

}  // namespace

std::string_view describe(LinearError error)
{
    switch (error) {
    case LinearError::UnknownSystem:
        return "unknown bar code system";
    case LinearError::BadLength:
        return "wrong number of data bytes";
    case LinearError::BadCharacter:
        return "character outside the symbology's set";
    case LinearError::BadCheckDigit:
        return "check digit does not match the data";
    case LinearError::BadNumberSystem:
        return "UPC-E number system digit is not 0";
    case LinearError::NotCompressible:
        return "UPC-A data has no UPC-E form";
    case LinearError::BadStartStop:
        return "Codabar needs A-D at both ends only";
    case LinearError::BadApplicationIdentifier:
        return "GS1 data needs (AI) of 2-4 digits before its fields";
    case LinearError::EncoderFailed:
        return "the encoder refused the data";
    }
    return "?";
}

LinearResult encode_linear(std::uint8_t m, std::span<const std::uint8_t> d)
{
    const bool counted = m >= 65;
    switch (counted ? m - 65 : m) {
    case 0:
        return with_digits(d, 11, [&](const std::string& digits) {
            return from_zint(LinearSystem::UpcA, BARCODE_UPCA, digits.substr(0, 11), digits, d.size(), false);
        });
    case 1:
        return upc_e(d);
    case 2:
        return with_digits(d, 12, [&](const std::string& digits) {
            return from_zint(LinearSystem::Ean13, BARCODE_EANX, digits.substr(0, 12), digits, d.size(),
                             false);
        });
    case 3:
        return with_digits(d, 7, [&](const std::string& digits) {
            return from_zint(LinearSystem::Ean8, BARCODE_EANX, digits.substr(0, 7), digits, d.size(), false);
        });
    case 4:
        return code39(d);
    case 5:
        return itf(d, counted);
    case 6:
        return codabar(d);
    case 7:
        if (counted) return code93(d);
        return LinearError::UnknownSystem;
    case 9:
        if (counted) return gs1_element_string(LinearSystem::Gs1_128, BARCODE_GS1_128, d);
        return LinearError::UnknownSystem;
    case 10:
    case 11:
        if (counted) return data_bar(d);
        return LinearError::UnknownSystem;
    case 13:
        if (counted) return gs1_element_string(LinearSystem::DataBarExpanded, BARCODE_DBAR_EXP, d);
        return LinearError::UnknownSystem;
    default:
        return LinearError::UnknownSystem;
    }
}

std::vector<int> linear_element_dots(const LinearSymbol& symbol, int module_dots)
{
    const int n = std::clamp(module_dots, 1, 6);
    const int wide = (5 * n + 1) / 2;
    std::vector<int> dots;
    dots.reserve(symbol.elements.size());
    for (std::uint8_t e : symbol.elements) dots.push_back(symbol.two_width ? (e > 1 ? wide : n) : e * n);
    return dots;
}

}  // namespace vprinter::symbols
