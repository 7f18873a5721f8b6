// The Code 128 encoder (the other GS k symbologies are symbols::encode_linear's):
// data as the GS k command carries it in, bars (in modules) and the
// human-readable text out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vprinter {

struct Symbol {
    // Element widths in narrow modules, alternating bar, space, bar, ...
    std::vector<std::uint8_t> elements;
    std::string text;  // human-readable interpretation
};

// GS k 73: the data starts with a code set selector {A {B {C; "{S" shift,
// "{1".."{4" FNC1-4, "{{" a literal '{'; in code set C each byte is one
// value 0-99. nullopt when the stream is not a valid symbol.
std::optional<Symbol> encode_code128(std::span<const std::uint8_t> data);

}  // namespace vprinter
