// GS k symbologies other than Code 128 (see core/barcode.h): the data as the
// command carries it, checked by the printer's rules, in; bars and the
// human-readable text out, or the reason the printer prints nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vprinter::symbols {

enum class LinearSystem {
    UpcA,
    UpcE,
    Ean13,
    Ean8,
    Code39,
    Itf,
    Codabar,
    Code93,
    Gs1_128,
    DataBar,
    DataBarExpanded
};

enum class LinearError {
    UnknownSystem,             // m selects nothing here (73, Code 128, is encode_code128's)
    BadLength,                 // too few or too many data bytes for the symbology
    BadCharacter,              // a byte outside the symbology's character set
    BadCheckDigit,             // a check digit was given and is not the computed one
    BadNumberSystem,           // UPC-E data whose number system digit is not 0
    NotCompressible,           // UPC-A digits that have no UPC-E form
    BadStartStop,              // Codabar without A-D at both ends, or with one inside
    BadApplicationIdentifier,  // GS1 data not led by a (2-4 digit) application identifier
    EncoderFailed,
};

std::string_view describe(LinearError error);

struct LinearSymbol {
    LinearSystem system = LinearSystem::UpcA;
    // Alternating bar and space widths, starting with a bar. For the
    // two-width symbologies (Code 39, ITF, Codabar) 1 is a narrow and 2 a
    // wide element: their dots come from linear_element_dots.
    std::vector<std::uint8_t> elements;
    bool two_width = false;
    std::string hri;       // UTF-8, as the printer prints it
    std::size_t used = 0;  // data bytes that belong to the symbol; the rest is ordinary data
};

using LinearResult = std::variant<LinearSymbol, LinearError>;

// m is the GS k selector: 0-6 (the data ended by NUL) or 65-72, 74-76 and
// 78 (the data counted by a length byte); data is what lay between, without
// the NUL. GS1-128 (74) and GS1 DataBar Expanded (78) take application
// identifiers in parentheses (printed, not encoded), '*' for a modulo 10
// check digit over the field's digits before it, a space printed only, and
// {1 {( {) {* {{ for FNC1 (a separator: one is placed after every field of
// variable length anyway) and the literal characters; FNC3 and control
// characters are refused. DataBar (75 omnidirectional, 76 truncated) takes
// the 13 digits that follow AI 01, without the check digit.
LinearResult encode_linear(std::uint8_t m, std::span<const std::uint8_t> data);

// The widths in dots of every element with GS w module_dots (1-6): modules
// times the width for UPC/EAN and Code 93; narrow = module_dots and wide =
// 2.5 x module_dots (rounded up) for the two-width symbologies.
std::vector<int> linear_element_dots(const LinearSymbol& symbol, int module_dots);

}  // namespace vprinter::symbols
