#include "core/charset.h"

#include <symbols/code_pages.h>

#include <string>

namespace vprinter {

namespace {

std::string hex(int v)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[v >> 4 & 15] + kDigits[v & 15];
}

}  // namespace

const Raster& Charset::single_byte(Font font, int page, int international_set, std::uint8_t byte)
{
    const int key = static_cast<int>(font) << 16 | page << 8 | international_set;
    if (key != key_) {
        key_ = key;
        glyphs_.fill(nullptr);
    }
    const Raster*& glyph = glyphs_[byte];
    if (!glyph) glyph = &lookup(font, page, international_set, byte);
    last_ = code_points_[byte];
    last_font_ = font;
    return *glyph;
}

const Raster& Charset::lookup(Font font, int page, int international_set, std::uint8_t byte)
{
    const auto mapping = symbols::map_byte(page, international_set, byte);
    code_points_[byte] = 0xFFFD;
    if (mapping.status == symbols::MappingStatus::Mapped)
        if (const Raster* glyph = fonts_.find(font, mapping.code_point)) {
            code_points_[byte] = mapping.code_point;
            return *glyph;
        }
    // The ASCII half belongs to the set, the upper half to the page.
    const int table = byte < 0x80 ? 0x100 | international_set : page;
    auto& warned = warned_[table];
    if (!warned.test(byte)) {
        warned.set(byte);
        const std::string where = byte < 0x80 ? "international set " + std::to_string(international_set)
                                              : "code page " + std::to_string(page);
        warn_(WarningCode::UnprintableCharacter,
              "byte " + hex(byte) + " of " + where + " has no printable character; printed as a box");
    }
    return fonts_.missing(font);
}

const Raster& Charset::code_point(Font font, char32_t cp)
{
    last_font_ = font;
    last_ = 0xFFFD;
    if (cp != 0xFFFD)
        if (const Raster* glyph = fonts_.find(font, cp)) {
            last_ = cp;
            return *glyph;
        }
    warn_(WarningCode::UnprintableCharacter, cp == 0xFFFD
                                                 ? "malformed UTF-8 printed as a box"
                                                 : "U+" + hex(static_cast<int>(cp >> 16 & 0xFF)).substr(2) +
                                                       hex(static_cast<int>(cp >> 8 & 0xFF)).substr(2) +
                                                       hex(static_cast<int>(cp & 0xFF)).substr(2) +
                                                       " has no printable character; printed as a box");
    return fonts_.missing(font);
}

Charset::Double Charset::chinese(std::span<const std::uint8_t> bytes)
{
    using Status = symbols::MultiByteChar::Status;
    const auto next = symbols::gb18030_next(bytes);
    if (next.status == Status::NeedMore) return {};
    const Raster* glyph = next.status == Status::Complete ? fonts_.find(Font::Cjk, next.code_point) : nullptr;
    last_ = glyph ? next.code_point : 0xFFFD;
    last_font_ = Font::Cjk;
    return {glyph ? glyph : &fonts_.missing(Font::Cjk), std::max<std::size_t>(next.length, 1)};
}

}  // namespace vprinter
