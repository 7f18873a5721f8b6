// The data of GS k m = 73 (Code 128) and the symbol it stands for.
//
// The data opens with a code set selector "{A", "{B" or "{C". Then, in sets A
// and B, each byte is one character of the set (A: 0x00-0x5F, B: 0x20-0x7F);
// in set C each byte is one value 0-99 (two digits). Two-byte escapes: "{A"
// "{B" "{C" switch sets, "{S" shifts the next character to the other of A/B,
// "{1".."{4" are FNC1-FNC4 (set C has FNC1 only) and "{{" is the character '{'
// (set B only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace escpos::code128 {

inline constexpr std::uint8_t kBarcodeType = 73;  // GS k m
inline constexpr std::size_t kMaxDataBytes = 255;

inline constexpr std::uint8_t kFnc3 = 96, kFnc2 = 97, kShift = 98, kCodeC = 99, kCodeB = 100, kCodeA = 101;
inline constexpr std::uint8_t kFnc4InB = 100, kFnc4InA = 101, kFnc1 = 102;
inline constexpr std::uint8_t kStartA = 103, kStartB = 104, kStartC = 105, kStop = 106;
inline constexpr std::int64_t kModulesPerCharacter = 11;
inline constexpr std::int64_t kStopModules = 13;

enum class Error : std::uint8_t {
    None,
    NoStartSet,        // the data does not open with {A, {B or {C
    TooLong,           // more than GS k carries
    Empty,             // no character after the start
    UnknownEscape,     // '{' followed by none of A B C S 1 2 3 4 {
    DanglingEscape,    // '{' as the last byte
    SameSet,           // a selector of the set already in use
    NotInSet,          // a byte that the current set has no character for
    NotInSetC,         // shift, FNC2-FNC4 or '{' while in set C
    ShiftNotFollowed,  // a shift with no data character after it
};
std::string_view to_string(Error e);

struct Symbol {
    // Start character, then one value per symbol character; no check, no stop.
    std::vector<std::uint8_t> values;
    // The human-readable line: data characters, set C digit pairs; control
    // characters as spaces; selectors, shifts and FNCs print nothing.
    std::string text;

    std::uint8_t check() const;
    // Width in modules, quiet zones excluded.
    std::int64_t modules() const;
    // Bar and space widths in modules, alternating from a bar, check and stop included.
    std::vector<std::uint8_t> elements() const;
};

struct Parsed {
    Error error = Error::None;
    Symbol symbol;
    bool ok() const { return error == Error::None; }
};

Parsed parse(std::span<const std::uint8_t> data);
Parsed parse(std::string_view data);

// Six bar/space widths of a value 0-105, or the seven of the stop (106).
std::string_view pattern(std::uint8_t value);

}  // namespace escpos::code128
