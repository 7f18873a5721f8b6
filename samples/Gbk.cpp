#include "Gbk.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (Valid()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return cd_; }

private:
    iconv_t cd_;
};

// Length of the character that starts at `lead`, so that an unconvertible one
// is skipped whole.
std::size_t Utf8Length(unsigned char lead)
{
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

std::size_t GbkLength(unsigned char lead) { return lead >= 0x81 && lead != 0xFF ? 2 : 1; }

GbkText Convert(const char* to, const char* from, std::string_view in,
                std::size_t (*charLength)(unsigned char))
{
    if (in.size() > kMaxGbkText) return {{}, GbkError::TooLong};

    GbkText result;
    Converter cd(to, from);
    if (!cd.Valid()) {
        for (char c : in) result.bytes += static_cast<unsigned char>(c) < 0x80 ? c : '?';
        result.error = GbkError::NoConverter;
        return result;
    }

    std::string input(in);
    // Between GBK and UTF-8 a character at most doubles in size.
    std::string output(2 * input.size() + 4, '\0');
    char* src = input.data();
    std::size_t srcLeft = input.size();
    char* dst = output.data();
    std::size_t dstLeft = output.size();
    while (srcLeft > 0) {
        if (iconv(cd.Get(), &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) break;  // cannot happen given the bound above; keep what fits
        // EILSEQ or EINVAL: replace the character and go on.
        *dst++ = '?';
        --dstLeft;
        const std::size_t skip = std::min(charLength(static_cast<unsigned char>(*src)), srcLeft);
        src += skip;
        srcLeft -= skip;
        result.error = GbkError::Unconvertible;
        iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    output.resize(output.size() - dstLeft);
    result.bytes = std::move(output);
    return result;
}

}  // namespace

GbkText ToGbk(std::string_view utf8) { return Convert("GBK", "UTF-8", utf8, Utf8Length); }

GbkText FromGbk(std::string_view gbk) { return Convert("UTF-8", "GBK", gbk, GbkLength); }
