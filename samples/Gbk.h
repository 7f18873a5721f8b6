// GBK (code page 936) is the library's text encoding; our sources and the
// screen use UTF-8. Both directions go through the platform's converter: iconv on
// Linux (GbkIconv.cpp), code page 936 of the system on Windows (GbkWindows.cpp).
#pragma once

#include <string>
#include <string_view>

enum class GbkError {
    None,
    NoConverter,    // iconv has no GBK module
    Unconvertible,  // a character has no counterpart; it became '?'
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
