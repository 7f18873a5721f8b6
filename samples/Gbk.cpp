#include "Gbk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace {

struct Character {
    char32_t unicode;
    std::uint16_t gbk;  // lead byte, then trail byte
};

// Every non-ASCII character of the program's texts, by code point.
constexpr std::array<Character, 44> kCharacters{{
    {0x4E00, 0xD2BB},  // 一
    {0x4E0A, 0xC9CF},  // 上
    {0x4F53, 0xCCE5},  // 体
    {0x5012, 0xB5B9},  // 倒
    {0x51FA, 0xB3F6},  // 出
    {0x5200, 0xB5B6},  // 刀
    {0x5207, 0xC7D0},  // 切
    {0x5370, 0xD3A1},  // 印
    {0x53CD, 0xB7B4},  // 反
    {0x5931, 0xCAA7},  // 失
    {0x5B57, 0xD7D6},  // 字
    {0x5C06, 0xBDAB},  // 将
    {0x5C3D, 0xBEA1},  // 尽
    {0x5C9A, 0xE1B0},  // 岚
    {0x5E38, 0xB3A3},  // 常
    {0x5EA6, 0xB6C8},  // 度
    {0x5F00, 0xBFAA},  // 开
    {0x6001, 0xCCAC},  // 态
    {0x6253, 0xB4F2},  // 打
    {0x654F, 0xC3F4},  // 敏
    {0x65CB, 0xD0FD},  // 旋
    {0x65F6, 0xCAB1},  // 时
    {0x663E, 0xCFD4},  // 显
    {0x6709, 0xD3D0},  // 有
    {0x6714, 0xCBB7},  // 朔
    {0x673A, 0xBBFA},  // 机
    {0x67E5, 0xB2E9},  // 查
    {0x6B63, 0xD5FD},  // 正
    {0x70ED, 0xC8C8},  // 热
    {0x72B6, 0xD7B4},  // 状
    {0x76D6, 0xB8C7},  // 盖
    {0x7BB1, 0xCFE4},  // 箱
    {0x7EB8, 0xD6BD},  // 纸
    {0x7F3A, 0xC8B1},  // 缺
    {0x7F6E, 0xD6C3},  // 置
    {0x8131, 0xCDD1},  // 脱
    {0x8BE2, 0xD1AF},  // 询
    {0x8D25, 0xB0DC},  // 败
    {0x8F6C, 0xD7AA},  // 转
    {0x9488, 0xD5EB},  // 针
    {0x94B1, 0xC7AE},  // 钱
    {0x9519, 0xB4ED},  // 错
    {0x987A, 0xCBB3},  // 顺
    {0xFF01, 0xA3A1},  // ！
}};

static_assert(std::is_sorted(kCharacters.begin(), kCharacters.end(),
                             [](const Character& a, const Character& b) { return a.unicode < b.unicode; }));

std::optional<std::uint16_t> GbkOf(char32_t unicode)
{
    const auto found = std::lower_bound(kCharacters.begin(), kCharacters.end(), unicode,
                                        [](const Character& c, char32_t u) { return c.unicode < u; });
    if (found == kCharacters.end() || found->unicode != unicode) return std::nullopt;
    return found->gbk;
}

std::optional<char32_t> UnicodeOf(std::uint16_t gbk)
{
    const auto found = std::find_if(kCharacters.begin(), kCharacters.end(),
                                    [gbk](const Character& c) { return c.gbk == gbk; });
    if (found == kCharacters.end()) return std::nullopt;
    return found->unicode;
}

// The length of the sequence that starts with `lead`, so that an
// unconvertible character is skipped whole.
std::size_t Utf8Length(unsigned char lead)
{
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The code point of a well-formed sequence; nullopt for anything else.
std::optional<char32_t> DecodeUtf8(std::string_view sequence)
{
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1 || sequence.size() != Utf8Length(lead) || lead > 0xF4) return std::nullopt;
    char32_t unicode = lead & (0x7F >> sequence.size());
    for (std::size_t i = 1; i < sequence.size(); ++i) {
        const auto trail = static_cast<unsigned char>(sequence[i]);
        if ((trail & 0xC0) != 0x80) return std::nullopt;
        unicode = (unicode << 6) | (trail & 0x3F);
    }
    return unicode;
}

void AppendUtf8(std::string& out, char32_t unicode)
{
    if (unicode < 0x800) {
        out += static_cast<char>(0xC0 | (unicode >> 6));
    } else {
        if (unicode < 0x10000) {
            out += static_cast<char>(0xE0 | (unicode >> 12));
        } else {
            out += static_cast<char>(0xF0 | (unicode >> 18));
            out += static_cast<char>(0x80 | ((unicode >> 12) & 0x3F));
        }
        out += static_cast<char>(0x80 | ((unicode >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (unicode & 0x3F));
}

}  // namespace

GbkText ToGbk(std::string_view utf8)
{
    if (utf8.size() > kMaxGbkText) return {{}, GbkError::TooLong};
    GbkText result;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        if (lead < 0x80) {
            result.bytes += static_cast<char>(lead);
            ++at;
            continue;
        }
        const std::size_t length = std::min(Utf8Length(lead), utf8.size() - at);
        const auto unicode = DecodeUtf8(utf8.substr(at, length));
        const auto gbk = unicode ? GbkOf(*unicode) : std::nullopt;
        if (gbk) {
            result.bytes += static_cast<char>(*gbk >> 8);
            result.bytes += static_cast<char>(*gbk & 0xFF);
        } else {
            result.bytes += '?';
            result.error = GbkError::Unconvertible;
        }
        at += length;
    }
    return result;
}

GbkText FromGbk(std::string_view gbk)
{
    if (gbk.size() > kMaxGbkText) return {{}, GbkError::TooLong};
    GbkText result;
    for (std::size_t at = 0; at < gbk.size();) {
        const auto lead = static_cast<unsigned char>(gbk[at]);
        if (lead < 0x80) {
            result.bytes += static_cast<char>(lead);
            ++at;
            continue;
        }
        const bool pair = lead >= 0x81 && lead != 0xFF && at + 1 < gbk.size();
        const auto unicode =
            pair ? UnicodeOf(static_cast<std::uint16_t>(lead << 8 | static_cast<unsigned char>(gbk[at + 1])))
                 : std::nullopt;
        if (unicode) {
            AppendUtf8(result.bytes, *unicode);
        } else {
            result.bytes += '?';
            result.error = GbkError::Unconvertible;
        }
        at += pair ? 2 : 1;
    }
    return result;
}
