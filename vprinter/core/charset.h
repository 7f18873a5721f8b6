// The glyph each byte of text prints as under the selected code page (ESC t)
// and international character set (ESC R), and the double-byte characters of
// Chinese mode.
#pragma once

#include "core/fonts.h"
#include "core/warnings.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <unordered_map>

namespace vprinter {

class Charset {
public:
    Charset(Fonts& fonts, Warnings& warn) : fonts_(fonts), warn_(warn) {}

    // A byte 0x20-0xFF of single-byte text.
    const Raster& single_byte(Font font, int page, int international_set, std::uint8_t byte);
    // The character of Chinese mode at the start of bytes (lead 0x81-0xFE):
    // its glyph and the bytes it takes; length 0 when bytes end inside it.
    struct Double {
        const Raster* glyph = nullptr;
        std::size_t length = 0;
    };
    Double chinese(std::span<const std::uint8_t> bytes);
    // A character of UTF-8 text; a box, with a warning, when no font has it.
    const Raster& code_point(Font font, char32_t cp);
    // The character single_byte, chinese or code_point last gave, U+FFFD if it printed as a box.
    char32_t last_code_point() const { return last_; }
    Font last_font() const { return last_font_; }

private:
    const Raster& lookup(Font font, int page, int international_set, std::uint8_t byte);

    Fonts& fonts_;
    Warnings& warn_;
    // The glyphs of the current font, page and set, looked up as they are used.
    int key_ = -1;
    std::array<const Raster*, 256> glyphs_{};
    std::array<char32_t, 256> code_points_{};
    char32_t last_ = 0xFFFD;
    Font last_font_ = Font::A;
    // (page, byte) pairs already warned about; pages are bytes.
    std::unordered_map<int, std::bitset<256>> warned_;
};

}  // namespace vprinter
