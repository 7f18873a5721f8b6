// Every command the engine knows: its bytes, how long it is and who handles it.
#pragma once

#include "core/framer.h"

#include <escpos/command.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vprinter {

struct Engine;

// How vprinter/README.md lists a command.
enum class Listed { Supported, Skipped };

struct Command {
    escpos::Command command;  // a control byte alone, or a prefix and a code
    Listed listed = Listed::Supported;
    std::size_t length = 0;  // bytes of the whole command when fixed, else:
    Step (*measure)(Engine&, Bytes) = nullptr;
    // Acts on the whole command; none: the command is skipped.
    void (*handle)(Engine&, Bytes) = nullptr;
};

std::span<const Command> command_table();

// a little-endian 16-bit parameter
inline int u16(std::uint8_t lo, std::uint8_t hi) { return lo | hi << 8; }

}  // namespace vprinter
