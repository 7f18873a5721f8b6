// Characters of the single-byte code pages (ESC t), the international
// character sets (ESC R) and GB18030 (FS & mode) as Unicode code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vprinter::symbols {

enum class MappingStatus {
    Mapped,
    Unmappable,   // the page has nothing at this byte the engine can draw
    UnknownPage,  // an ESC t page (or ESC R set) this printer does not have
};

struct CharMapping {
    MappingStatus status = MappingStatus::Unmappable;
    char32_t code_point = 0;
};

// ESC t n: 0 PC437, 1 Katakana, 2 PC850, 3 PC860, 4 PC863, 5 PC865,
// 11 PC851, 12 PC853, 13 PC857, 14 PC737, 15 ISO 8859-7, 16 WPC1252,
// 17 PC866, 18 PC852, 19 PC858, 30 TCVN-3, 31 TCVN-3 capitals, 32 PC720,
// 33 WPC775, 34 PC855, 35 PC861, 36 PC862, 37 PC864, 38 PC869,
// 39 ISO 8859-2, 40 ISO 8859-15, 41 PC1098, 44 PC1125, 45-52 WPC1250-1258,
// 53 KZ-1048. Which of them a printer has is its model's.
bool code_page_known(int page);
std::string_view code_page_name(int page);

// ESC R n: 0 USA, 1 France, 2 Germany, 3 UK, 4 Denmark I, 5 Sweden, 6 Italy,
// 7 Spain I, 8 Japan, 9 Norway, 10 Denmark II, 11 Spain II, 12 Latin
// America, 13 Korea, 14 Slovenia/Croatia, 15 China.
bool international_set_known(int set);

// A byte of text as printed with ESC t page and ESC R set: 0x20-0x7F are
// ASCII but for the set's twelve substitutions (# $ @ [ \ ] ^ ` { | } ~),
// 0x80-0xFF come from the page. Control bytes (below 0x20) are Unmappable.
CharMapping map_byte(int page, int international_set, std::uint8_t byte);

struct MultiByteChar {
    enum class Status { Complete, NeedMore, Invalid };
    Status status = Status::NeedMore;
    std::size_t length = 0;  // bytes taken: the character, or what to drop when Invalid
    char32_t code_point = 0;
};

// The next character of a GB18030 byte stream: one byte 0x00-0x7F, two bytes
// (lead 0x81-0xFE, then 0x40-0x7E or 0x80-0xFE) or four bytes (0x81-0xFE,
// 0x30-0x39, 0x81-0xFE, 0x30-0x39). NeedMore when bytes ends inside one;
// Invalid with length 1 for a lead byte not followed by a valid second byte,
// or with the whole length for a well-formed sequence with no character.
MultiByteChar gb18030_next(std::span<const std::uint8_t> bytes);

}  // namespace vprinter::symbols
