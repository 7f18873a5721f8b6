// GBK (code page 936) is the library's text encoding; our sources and the
// screen use UTF-8. The program converts only its own fixed texts, so the
// conversion knows just their characters (and ASCII) and needs no platform
// converter.
#pragma once

#include <string>
#include <string_view>

enum class GbkError {
    None,
    Unconvertible,  // a character is not one of the program's; it became '?'
    TooLong,        // the text exceeds kMaxGbkText; nothing converted
};

struct GbkText {
    std::string bytes;
    GbkError error = GbkError::None;
};

// The program converts only its own short texts; anything longer is refused.
inline constexpr std::size_t kMaxGbkText = 4096;

GbkText ToGbk(std::string_view utf8);
GbkText FromGbk(std::string_view gbk);
