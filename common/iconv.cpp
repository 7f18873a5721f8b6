#include "common/iconv.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace tivren::common {

namespace {

iconv_t handle(void* cd) { return static_cast<iconv_t>(cd); }
const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

}  // namespace

Iconv::Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}

Iconv::~Iconv()
{
    if (valid()) iconv_close(handle(cd_));
}

bool Iconv::valid() const { return handle(cd_) != kInvalid; }

std::optional<char32_t> Iconv::decode_one(std::span<const std::uint8_t> bytes)
{
    if (!valid() || bytes.empty()) return std::nullopt;
    iconv(handle(cd_), nullptr, nullptr, nullptr, nullptr);
    std::string input(bytes.begin(), bytes.end());
    char32_t out[2] = {};
    char* src = input.data();
    char* dst = reinterpret_cast<char*>(out);
    std::size_t in_left = input.size(), out_left = sizeof out;
    if (iconv(handle(cd_), &src, &in_left, &dst, &out_left) == static_cast<std::size_t>(-1) || in_left != 0)
        return std::nullopt;
    // Pages with combining marks hold a letter back until they know what follows.
    if (iconv(handle(cd_), nullptr, nullptr, &dst, &out_left) == static_cast<std::size_t>(-1))
        return std::nullopt;
    if (out_left != sizeof out - sizeof(char32_t)) return std::nullopt;  // not exactly one code point
    return out[0];
}

Iconv::Converted Iconv::convert(std::string_view in, std::size_t (*char_length)(unsigned char))
{
    Converted result;
    if (!valid()) {
        for (char c : in) result.bytes += static_cast<unsigned char>(c) < 0x80 ? c : '?';
        result.replaced =
            std::any_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        return result;
    }
    iconv(handle(cd_), nullptr, nullptr, nullptr, nullptr);
    std::string input(in);
    std::string output(4 * input.size() + 4, '\0');
    char* src = input.data();
    std::size_t src_left = input.size();
    char* dst = output.data();
    std::size_t dst_left = output.size();
    while (src_left > 0) {
        if (iconv(handle(cd_), &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) break;  // cannot happen within the bound above; keep what fits
        // EILSEQ or EINVAL: replace the character and go on.
        *dst++ = '?';
        --dst_left;
        const std::size_t skip = std::min(char_length(static_cast<unsigned char>(*src)), src_left);
        src += skip;
        src_left -= skip;
        result.replaced = true;
        iconv(handle(cd_), nullptr, nullptr, nullptr, nullptr);
    }
    output.resize(output.size() - dst_left);
    result.bytes = std::move(output);
    return result;
}

}  // namespace tivren::common
