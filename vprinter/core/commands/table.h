// Every command the engine knows: its bytes, how it is listed and who handles
// it. How long each is comes from its rule in escpos/command_length.h.
#pragma once

#include "core/framer.h"

#include <escpos/command.h>
#include <escpos/command_length.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace vprinter {

struct Engine;

// How vprinter/README.md lists a command, and what the engine says of it.
enum class Listed {
    Supported,
    Skipped,  // it would change what is printed: a warning names it
    Ignored,  // no effect on paper (buzzer, drawer, counters): quiet, told to on_ignored
};

struct Command {
    escpos::Command command;  // a control byte alone, or a prefix and a code
    Listed listed = Listed::Supported;
    // How the engine takes the length the command's rule tells, when not as
    // handlers::by_rule does (a command too long to keep dropped, an unknown
    // form skipped, each with a warning).
    Step (*take)(Engine&, Bytes, const escpos::Length&) = nullptr;
    // Acts on the whole command; none: the command is skipped.
    void (*handle)(Engine&, Bytes) = nullptr;
};

std::span<const Command> command_table();

// Which row of the table a first byte opens: 0 for a control byte alone,
// 1 and up for a prefix's commands, -1 for a printable byte.
int table_row(std::uint8_t first);
// The command of that row with that code (the control byte itself in row 0), if any.
const Command* find_command(int row, std::uint8_t code);

}  // namespace vprinter
