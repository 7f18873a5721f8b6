// How many bytes a command takes, parameters and data included, read from its
// first bytes: one rule a command, by which the library finishes a command it
// cut short and the virtual printer's engine cuts its input into commands.
#pragma once

#include "escpos/command.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace escpos {

// What a command's first bytes tell of its whole length.
struct Length {
    enum class Is : std::uint8_t {
        Known,    // `bytes` in all, parameters and data included; the stream may hold fewer
        Short,    // the stream must hold `bytes` before the length can be told
        Unknown,  // no rule: a command, or a form of one (its third byte, a type), not known here
    };
    Is is = Is::Unknown;
    std::uint64_t bytes = 0;
    // FS q: the images whose headers were read; the last of them ends at
    // `bytes` (Known), or 4 bytes before it where the next header is wanted (Short).
    std::uint32_t images = 0;
};

// A command's rule: its whole length when fixed, else how to read it.
struct LengthRule {
    Command command;  // a control byte alone, or a prefix and a code
    std::size_t fixed = 0;
    Length (*measure)(std::span<const std::uint8_t>) = nullptr;
};

// Every command with a rule: exactly the commands the virtual printer's engine knows.
std::span<const LengthRule> length_rules();
// The rule of the command `stream` starts with; nullptr when none.
const LengthRule* length_rule(std::span<const std::uint8_t> stream);
// What the rule of the command `stream` starts with tells.
Length measure(std::span<const std::uint8_t> stream);

// The whole length of the command (or the one text byte) that `stream`
// starts with; nullopt when `stream` does not hold enough of it to tell, or
// for a command (or a form of one) with no rule.
std::optional<std::size_t> command_length(std::span<const std::uint8_t> stream);

// Of `stream`, whose first `taken` bytes reached the printer: how many bytes
// the command cut at `taken` still needs (0 when it cut between commands);
// nullopt when a command before the cut is not known.
std::optional<std::size_t> missing_after_cut(std::span<const std::uint8_t> stream, std::size_t taken);

// The forms the rules tell apart, which a reader of the command's parameters
// must tell apart the same way.
namespace form {
// ESC * m: 8-dot (0, 1) and 24-dot (32, 33) columns; any other m is 5 bytes.
constexpr bool bit_image_mode(std::uint8_t m) { return m == 0 || m == 1 || m == 32 || m == 33; }
// GS V m: the modes that cut at once; every other carries a feed amount.
constexpr bool cuts_at_once(std::uint8_t m) { return m == 0 || m == 1 || m == 48 || m == 49; }
// GS k m: data up to a NUL (types 0 to 6), or counted by n (65 to 79). The
// form goes by the range, so that a type the printer does not have is
// skipped whole, its data never read as text: below 65 up to a NUL, from 65
// on n bytes.
constexpr bool barcode_nul_ended(std::uint8_t m) { return m < 65; }
constexpr bool barcode_counted(std::uint8_t m) { return m >= 65; }
// ESC & y c1 c2: characters 3 bytes high, codes 32 to 126 in order; any other is 5 bytes.
inline constexpr std::uint8_t kUserCharacterBytesHigh = 3;
constexpr bool user_characters(std::uint8_t y, std::uint8_t c1, std::uint8_t c2)
{
    return y == kUserCharacterBytesHigh && c1 >= 32 && c2 <= 126 && c1 <= c2;
}
// DLE DC4 fn: the parameter bytes after fn; 0 for an fn not known.
std::size_t realtime_command_parameters(std::uint8_t fn);
}  // namespace form

}  // namespace escpos
