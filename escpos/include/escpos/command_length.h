// How many bytes a command takes, parameters and data included, read from its
// first bytes: what a host needs to finish a command it cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace escpos {

// The whole length of the command (or the one text byte) that `stream`
// starts with; nullopt when `stream` does not hold enough of it to tell, or
// for a command not known here. Covers the commands a host of this tree sends.
std::optional<std::size_t> command_length(std::span<const std::uint8_t> stream);

// Of `stream`, whose first `taken` bytes reached the printer: how many bytes
// the command cut at `taken` still needs (0 when it cut between commands);
// nullopt when a command before the cut is not known.
std::optional<std::size_t> missing_after_cut(std::span<const std::uint8_t> stream, std::size_t taken);

}  // namespace escpos
