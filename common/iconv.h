// Text conversion through the system's iconv (glibc's on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tivren::common {

class Iconv {
public:
    Iconv(const char* to, const char* from);
    ~Iconv();
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // False when iconv has no converter between the two encodings.
    bool valid() const;

    // For a converter to "UTF-32LE": the one character that exactly these bytes
    // encode; nullopt when they encode none, more than one, or only part of one.
    std::optional<char32_t> decode_one(std::span<const std::uint8_t> bytes);

    struct Converted {
        std::string bytes;
        bool replaced = false;  // some character had no counterpart and became '?'
    };
    // Converts all of `in`; a character that cannot be converted becomes '?'.
    // `char_length` gives the length of the input character that starts with a
    // lead byte, so that a bad one is skipped whole. The output is at most
    // four times the input.
    Converted convert(std::string_view in, std::size_t (*char_length)(unsigned char));

private:
    void* cd_;
};

}  // namespace tivren::common
