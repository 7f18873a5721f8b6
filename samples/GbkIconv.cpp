#include "Gbk.h"

#include "common/iconv.h"

namespace {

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
    tivren::common::Iconv converter(to, from);
    auto converted = converter.convert(in, charLength);
    GbkError error = GbkError::None;
    if (!converter.valid())
        error = GbkError::NoConverter;
    else if (converted.replaced)
        error = GbkError::Unconvertible;
    return {std::move(converted.bytes), error};
}

}  // namespace

GbkText ToGbk(std::string_view utf8) { return Convert("GBK", "UTF-8", utf8, Utf8Length); }

GbkText FromGbk(std::string_view gbk) { return Convert("UTF-8", "GBK", gbk, GbkLength); }
