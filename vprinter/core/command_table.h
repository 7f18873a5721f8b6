// Every command the engine knows: its bytes, how long it is and who handles it.
#pragma once

#include "core/framer.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vprinter {

struct Engine;

// How vprinter/README.md lists a command.
enum class Listed { Supported, Skipped };

struct Command {
    std::uint8_t prefix;  // ESC, GS, FS or DLE; 0 for a control byte alone
    std::uint8_t code;
    Listed listed = Listed::Supported;
    std::size_t length = 0;  // bytes of the whole command when fixed, else:
    Step (*measure)(Engine&, Bytes) = nullptr;
    // Acts on the whole command; none: the command is skipped.
    void (*handle)(Engine&, Bytes) = nullptr;
};

std::span<const Command> command_table();

// "ESC !", "GS 0x01", "LF": as people write them.
std::string command_name(std::uint8_t prefix, std::uint8_t code);

// a little-endian 16-bit parameter
inline int u16(std::uint8_t lo, std::uint8_t hi) { return lo | hi << 8; }

}  // namespace vprinter
