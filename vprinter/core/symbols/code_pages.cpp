#include "symbols/code_pages.h"

#include <algorithm>
#include <array>
#include "common/iconv.h"
#include <memory>
#include <mutex>
#include <unicode/ucnv.h>

namespace vprinter::symbols {

namespace {

// Pages neither glibc nor ICU has, as a published code page package tables
// them (npm_pages/regenerate); 0 where it has nothing.
struct NpmPage {
    int number;
    std::array<char32_t, 128> upper_half;
};

constexpr NpmPage kNpmPages[] = {
#include "symbols/npm_code_pages.inc"
};

constexpr const NpmPage* npm_page(int number)
{
    for (const auto& p : kNpmPages)
        if (p.number == number) return &p;
    return nullptr;
}

struct PageInfo {
    int number;
    std::string_view name;
    const char* iconv_name;          // nullptr: the katakana page (built apart), an ICU or npm one
    const char* icu_name = nullptr;  // for the pages glibc lacks
    const NpmPage* npm = nullptr;    // for the pages both lack
};

constexpr std::array kPages{
    PageInfo{0, "PC437", "IBM437"},
    PageInfo{1, "Katakana", nullptr},
    PageInfo{2, "PC850", "IBM850"},
    PageInfo{3, "PC860", "IBM860"},
    PageInfo{4, "PC863", "IBM863"},
    PageInfo{5, "PC865", "IBM865"},
    PageInfo{11, "PC851", "IBM851"},
    PageInfo{12, "PC853", nullptr, nullptr, npm_page(12)},
    PageInfo{13, "PC857", "IBM857"},
    PageInfo{14, "PC737", "CP737"},
    PageInfo{15, "ISO8859-7", "ISO-8859-7"},
    PageInfo{16, "WPC1252", "CP1252"},
    PageInfo{17, "PC866", "IBM866"},
    PageInfo{18, "PC852", "IBM852"},
    PageInfo{19, "PC858", "IBM858"},
    PageInfo{30, "TCVN-3", nullptr, nullptr, npm_page(30)},
    PageInfo{31, "TCVN-3 capitals", nullptr, nullptr, npm_page(31)},
    PageInfo{32, "PC720", nullptr, "ibm-720"},
    PageInfo{33, "WPC775", "IBM775"},
    PageInfo{34, "PC855", "IBM855"},
    PageInfo{35, "PC861", "IBM861"},
    PageInfo{36, "PC862", "IBM862"},
    PageInfo{37, "PC864", "IBM864"},
    PageInfo{38, "PC869", "IBM869"},
    PageInfo{39, "ISO8859-2", "ISO-8859-2"},
    PageInfo{40, "ISO8859-15", "ISO-8859-15"},
    PageInfo{41, "PC1098", nullptr, "ibm-1098"},
    PageInfo{45, "WPC1250", "CP1250"},
    PageInfo{46, "WPC1251", "CP1251"},
    PageInfo{47, "WPC1253", "CP1253"},
    PageInfo{48, "WPC1254", "CP1254"},
    PageInfo{49, "WPC1255", "CP1255"},
    PageInfo{50, "WPC1256", "CP1256"},
    PageInfo{51, "WPC1257", "CP1257"},
    PageInfo{52, "WPC1258", "CP1258"},
    PageInfo{44, "PC1125", "CP1125"},
    PageInfo{53, "KZ-1048", "RK1048"},
};

// Where the printers' pages differ from iconv's table of the same name: PC857
// as printed (and as IBM now defines it) has the euro sign at 0xD5.
struct PageAddition {
    int page;
    std::uint8_t byte;
    char32_t code_point;
};
constexpr std::array kAdditions{PageAddition{13, 0xD5, U'€'}};

const PageInfo* find_page(int page)
{
    for (const auto& p : kPages)
        if (p.number == page) return &p;
    return nullptr;
}

using Iconv = tivren::common::Iconv;

// One character of `in` to a code point; 0 when iconv has none for it.
char32_t convert(Iconv& cd, std::span<const std::uint8_t> in) { return cd.decode_one(in).value_or(0); }

using UpperHalf = std::array<char32_t, 128>;  // 0 = unmappable

UpperHalf build_upper_half(const PageInfo& page)
{
    UpperHalf table{};
    if (page.npm) {
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char32_t c = page.npm->upper_half[b - 0x80];
            table[b - 0x80] = c >= 0x20 && (c < 0x7F || c > 0x9F) ? c : 0;
        }
        return table;
    }
    if (page.icu_name) {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* cnv = ucnv_open(page.icu_name, &status);
        if (U_FAILURE(status)) return table;
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char in = static_cast<char>(b);
            UChar out[4];
            status = U_ZERO_ERROR;
            ucnv_reset(cnv);
            const int32_t n = ucnv_toUChars(cnv, out, 4, &in, 1, &status);
            // ICU gives U+FFFD or U+001A for a byte its table leaves empty.
            const char32_t c = U_SUCCESS(status) && n == 1 ? out[0] : 0;
            table[b - 0x80] = c >= 0xA0 && c != 0xFFFD ? c : 0;
        }
        ucnv_close(cnv);
        return table;
    }
    if (!page.iconv_name) {
        // Half-width katakana at 0xA1-0xDF as in JIS X 0201, with the
        // graphics characters of the Japanese personal computers around
        // them: block elements and box-drawing lines, card suits, circles
        // and the kanji of dates and addresses.
        Iconv cd("UTF-32LE", "SHIFT_JIS");
        for (int b = 0xA1; b <= 0xDF; ++b)
            table[b - 0x80] = convert(cd, std::array{static_cast<std::uint8_t>(b)});
        const std::u32string_view low = U"▁▂▃▄▅▆▇█▏▎▍▌▋▊▉┼┴┬┤├▔─│▕┌┐└┘╭╮╰╯";
        const std::u32string_view high = U"═╞╪╡◢◣◥◤♠♥♦♣●○╱╲╳円年月日時分秒〒市区町村人▒";
        std::copy(low.begin(), low.end(), table.begin());
        std::copy(high.begin(), high.end(), table.begin() + (0xE0 - 0x80));
        return table;
    }
    Iconv cd("UTF-32LE", page.iconv_name);
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char32_t c = convert(cd, std::array{static_cast<std::uint8_t>(b)});
        table[b - 0x80] = c >= 0x20 && (c < 0x7F || c > 0x9F) ? c : 0;  // control characters are not glyphs
    }
    for (const auto& a : kAdditions)
        if (a.page == page.number) table[a.byte - 0x80] = a.code_point;
    return table;
}

const UpperHalf& upper_half(const PageInfo& page)
{
    static std::array<std::once_flag, kPages.size()> once;
    static std::array<UpperHalf, kPages.size()> tables;
    const auto i = static_cast<std::size_t>(&page - kPages.data());
    std::call_once(once[i], [&] { tables[i] = build_upper_half(page); });
    return tables[i];
}

constexpr std::array<std::uint8_t, 12> kVariablePositions{0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D,
                                                          0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};

// The characters at kVariablePositions in each set.
constexpr std::array<std::array<char32_t, 12>, 16> kInternational{{
    {U'#', U'$', U'@', U'[', U'\\', U']', U'^', U'`', U'{', U'|', U'}', U'~'},  // USA
    {U'#', U'$', U'à', U'°', U'ç', U'§', U'^', U'`', U'é', U'ù', U'è', U'¨'},   // France
    {U'#', U'$', U'§', U'Ä', U'Ö', U'Ü', U'^', U'`', U'ä', U'ö', U'ü', U'ß'},   // Germany
    {U'£', U'$', U'@', U'[', U'\\', U']', U'^', U'`', U'{', U'|', U'}', U'~'},  // UK
    {U'#', U'$', U'@', U'Æ', U'Ø', U'Å', U'^', U'`', U'æ', U'ø', U'å', U'~'},   // Denmark I
    {U'#', U'¤', U'É', U'Ä', U'Ö', U'Å', U'Ü', U'é', U'ä', U'ö', U'å', U'ü'},   // Sweden
    {U'#', U'$', U'@', U'°', U'\\', U'é', U'^', U'ù', U'à', U'ò', U'è', U'ì'},  // Italy
    {U'₧', U'$', U'@', U'¡', U'Ñ', U'¿', U'^', U'`', U'¨', U'ñ', U'}', U'~'},   // Spain I
    {U'#', U'$', U'@', U'[', U'¥', U']', U'^', U'`', U'{', U'|', U'}', U'~'},   // Japan
    {U'#', U'¤', U'É', U'Æ', U'Ø', U'Å', U'Ü', U'é', U'æ', U'ø', U'å', U'ü'},   // Norway
    {U'#', U'$', U'É', U'Æ', U'Ø', U'Å', U'Ü', U'é', U'æ', U'ø', U'å', U'ü'},   // Denmark II
    {U'#', U'$', U'á', U'¡', U'Ñ', U'¿', U'é', U'`', U'í', U'ñ', U'ó', U'ú'},   // Spain II
    {U'#', U'$', U'á', U'¡', U'Ñ', U'¿', U'é', U'ü', U'í', U'ñ', U'ó', U'ú'},   // Latin America
    {U'#', U'$', U'@', U'[', U'₩', U']', U'^', U'`', U'{', U'|', U'}', U'~'},   // Korea
    {U'#', U'$', U'Ž', U'Š', U'Đ', U'Ć', U'Č', U'ž', U'š', U'đ', U'ć', U'č'},   // Slovenia/Croatia
    {U'#', U'¥', U'@', U'[', U'\\', U']', U'^', U'`', U'{', U'|', U'}', U'~'},  // China
}};

}  // namespace

bool code_page_known(int page) { return find_page(page) != nullptr; }

std::string_view code_page_name(int page)
{
    const PageInfo* p = find_page(page);
    return p ? p->name : std::string_view();
}

bool international_set_known(int set) { return set >= 0 && set < static_cast<int>(kInternational.size()); }

CharMapping map_byte(int page, int international_set, std::uint8_t byte)
{
    if (byte < 0x20) return {MappingStatus::Unmappable, 0};
    if (byte < 0x80) {
        if (!international_set_known(international_set)) return {MappingStatus::UnknownPage, 0};
        for (std::size_t i = 0; i < kVariablePositions.size(); ++i)
            if (kVariablePositions[i] == byte)
                return {MappingStatus::Mapped,
                        kInternational[static_cast<std::size_t>(international_set)][i]};
        return {MappingStatus::Mapped, byte};
    }
    const PageInfo* p = find_page(page);
    if (!p) return {MappingStatus::UnknownPage, 0};
    const char32_t c = upper_half(*p)[byte - 0x80];
    return c ? CharMapping{MappingStatus::Mapped, c} : CharMapping{MappingStatus::Unmappable, 0};
}

MultiByteChar gb18030_next(std::span<const std::uint8_t> b)
{
    using S = MultiByteChar::Status;
    auto in = [](std::uint8_t v, int lo, int hi) { return v >= lo && v <= hi; };
    if (b.empty()) return {S::NeedMore, 0, 0};
    if (b[0] < 0x80) return {S::Complete, 1, b[0]};
    if (!in(b[0], 0x81, 0xFE)) return {S::Invalid, 1, 0};
    if (b.size() < 2) return {S::NeedMore, 0, 0};
    std::size_t length = 0;
    if (in(b[1], 0x40, 0x7E) || in(b[1], 0x80, 0xFE)) {
        length = 2;
    } else if (in(b[1], 0x30, 0x39)) {
        if (b.size() < 4) {
            if (b.size() == 3 && !in(b[2], 0x81, 0xFE)) return {S::Invalid, 1, 0};
            return {S::NeedMore, 0, 0};
        }
        if (!in(b[2], 0x81, 0xFE) || !in(b[3], 0x30, 0x39)) return {S::Invalid, 1, 0};
        length = 4;
    } else {
        return {S::Invalid, 1, 0};
    }
    thread_local Iconv cd("UTF-32LE", "GB18030");
    const char32_t c = convert(cd, b.first(length));
    return c ? MultiByteChar{S::Complete, length, c} : MultiByteChar{S::Invalid, length, 0};
}

}  // namespace vprinter::symbols
