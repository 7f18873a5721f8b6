#include "core/commands/interpret.h"

#include "core/commands/handlers.h"
#include "core/commands/table.h"
#include "core/caps.h"
#include "core/engine.h"

#include <cstdio>
#include <string>

namespace vprinter {

namespace {

using namespace escpos;

std::string prefix_name(std::uint8_t prefix)
{
    return prefix == ESC ? "ESC " : prefix == GS ? "GS " : prefix == FS ? "FS " : prefix == DLE ? "DLE " : "";
}

std::string hex(std::uint8_t code)
{
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", code);
    return s;
}

// As warnings have always named them: printable codes as they are, the rest in hex.
std::string unknown_name(std::uint8_t prefix, std::uint8_t code)
{
    return prefix_name(prefix) +
           (code > 0x20 && code < 0x7F ? std::string(1, static_cast<char>(code)) : hex(code));
}

}  // namespace

Step handlers::by_rule(Engine& e, const escpos::Command& command, Bytes b, const escpos::Length& length)
{
    switch (length.is) {
    case escpos::Length::Is::Short:
        return more(static_cast<std::size_t>(length.bytes));
    case escpos::Length::Is::Unknown:
        e.warn(WarningCode::UnknownCommand, "unknown command " + command.name() + " skipped");
        return {2, 0, true};
    case escpos::Length::Is::Known:
        break;
    }
    if (length.bytes > limits::kCommandMaxBytes)
        return e.drop(length.bytes, WarningCode::CommandTooLong,
                      command.name() + " command too long; skipped");
    return whole(b, static_cast<std::size_t>(length.bytes));
}

Step interpret(Engine& e, Bytes b)
{
    const int row = table_row(b[0]);
    if (row < 0) return handlers::text(e, b);
    if (row > 0 && b.size() < 2) return more(2);
    const Command* cmd = find_command(row, row == 0 ? b[0] : b[1]);
    if (!cmd) {
        if (row > 0)
            e.warn(WarningCode::UnknownCommand, "unknown command " + unknown_name(b[0], b[1]) + " skipped");
        return done(row == 0 ? 1 : 2);  // other control bytes do nothing
    }
    const escpos::Length length = escpos::measure(b);
    const Step step = cmd->take ? cmd->take(e, b, length) : handlers::by_rule(e, cmd->command, b, length);
    if (!step.used || step.skipped) return step;
    if (cmd->handle)
        cmd->handle(e, b.first(step.used));
    else if (cmd->listed == Listed::Skipped)
        e.warn(WarningCode::NotSupported, cmd->command.name() + " not supported; skipped");
    if (cmd->listed == Listed::Ignored) e.ignored(cmd->command);
    return step;
}

}  // namespace vprinter
