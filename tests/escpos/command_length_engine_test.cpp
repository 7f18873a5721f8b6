// The length rules of escpos/command_length.h are the one source of command
// lengths: the library completes a command it cut short by them and the
// virtual printer's engine cuts its input by them. Here they are held to the
// engine's table (a rule for every command it knows, none for another) and to
// what its interpreter consumes, handlers and limits included: a command the
// library counted otherwise would end a completed command early or late, and
// the printer would take the next job as data.
#include "core/commands/interpret.h"
#include "core/commands/table.h"
#include "core/engine.h"

#include <escpos/command_length.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// The first parameter bytes; the rest of the stream repeats `fill`.
struct Parameters {
    std::vector<std::uint8_t> head;
    std::uint8_t fill;
};

// Small values, the modes that pick a branch, and the forms the library
// sends: a NUL-ended and a counted barcode, a column image of mode 33, a
// raster image, one flash image, a GS ( L function; and the forms of the
// other dialect's ESC GS, user characters and real-time commands.
const Parameters kParameters[] = {
    {{}, 0},
    {{}, 1},
    {{}, 2},
    {{'0'}, 1},
    {{'1'}, 1},
    {{0, 1}, 0},
    {{'0', 0}, 2},
    {{65}, 3},
    {{66}, 1},
    {{'L'}, 2},
    {{1, 2, 0}, 1},
    {{4, '1', '2', 0}, 1},
    {{73, 3, '{', 'B', '1'}, 1},
    {{33, 2, 0}, 1},
    {{'0', 0, 2, 0, 3, 0}, 1},
    {{1, 1, 0, 1, 0}, 1},
    {{'L', 6, 0, 48, 69}, 1},
    {{7}, 1},
    {{8}, 1},
    {{3, 'A', 'B', 2}, 0},
    {{'y', 'D', 1, 0, 3, 0}, 1},
    {{'x', 'S', '0'}, 1},
    {{'a'}, 1},
    {{'1', 0, 0, 0, 0, 0, 4, 0}, 1},
    {{'2'}, 1},
};

std::vector<std::uint8_t> stream(const escpos::Command& c, const Parameters& p)
{
    std::vector<std::uint8_t> s(c.bytes().begin(), c.bytes().end());
    s.insert(s.end(), p.head.begin(), p.head.end());
    s.resize(s.size() + 300000, p.fill);
    return s;
}

// What the engine's interpreter makes of `s`, handler included: the bytes it
// consumed as one command, none when it needs more or drops a command too
// long to keep, and whether it skipped a form it does not know.
struct Interpreted {
    std::optional<std::size_t> used;
    bool skipped = false;
};

Interpreted interpreted(std::span<const std::uint8_t> s)
{
    const std::function<void(const vprinter::Warning&)> on_warning = [](const vprinter::Warning&) {};
    const std::function<void(const vprinter::Raster&)> on_receipt = [](const vprinter::Raster&) {};
    const std::function<void(std::span<const std::uint8_t>)> on_reply = [](std::span<const std::uint8_t>) {};
    vprinter::Engine engine({}, on_warning, on_receipt, on_reply);
    const vprinter::Step step = vprinter::interpret(engine, s);
    if (step.skipped) return {std::nullopt, true};
    if (step.used == 0) return {};
    return {step.used};
}

std::string described(const escpos::Command& c, const Parameters& p)
{
    return c.name() + " with parameters starting " + std::to_string(p.head.empty() ? p.fill : p.head[0]);
}

TEST(CommandLengths, AgreeWithWhatTheEngineInterprets)
{
    int compared = 0;
    for (const vprinter::Command& row : vprinter::command_table()) {
        for (const Parameters& p : kParameters) {
            const auto s = stream(row.command, p);
            const Interpreted engine = interpreted(s);
            const auto library = escpos::command_length(s);
            if (engine.skipped) {
                EXPECT_FALSE(library) << described(row.command, p) << ": skipped by the engine";
            }
            if (!engine.used) continue;
            ++compared;
            EXPECT_EQ(library, engine.used) << described(row.command, p);
        }
    }
    EXPECT_GT(compared, 400);
}

TEST(CommandLengths, TheRulesAreExactlyTheEngineCommands)
{
    std::set<escpos::Command> engine, rules;
    for (const vprinter::Command& row : vprinter::command_table()) engine.insert(row.command);
    for (const escpos::LengthRule& rule : escpos::length_rules()) {
        EXPECT_TRUE(rules.insert(rule.command).second) << rule.command.name() << " has two rules";
        EXPECT_TRUE(rule.fixed > 0 || rule.measure) << rule.command.name();
        EXPECT_EQ(escpos::length_rule(rule.command.bytes()), &rule) << rule.command.name();
    }
    for (const auto& command : engine)
        EXPECT_TRUE(rules.contains(command)) << command.name() << " has no rule";
    for (const auto& command : rules)
        EXPECT_TRUE(engine.contains(command)) << command.name() << " is not the engine's";
}

// A command the library can measure but the engine does not know would be
// one the two read differently.
TEST(CommandLengths, EveryCommandMeasuredIsOneTheEngineKnows)
{
    for (const std::uint8_t prefix : {escpos::ESC, escpos::FS, escpos::GS, escpos::DLE}) {
        for (int code = 0; code < 256; ++code) {
            const escpos::Command command(prefix, static_cast<std::uint8_t>(code));
            bool measured = false;
            for (const Parameters& p : kParameters)
                measured = measured || escpos::command_length(stream(command, p)).has_value();
            if (!measured) continue;
            EXPECT_NE(vprinter::find_command(vprinter::table_row(prefix), static_cast<std::uint8_t>(code)),
                      nullptr)
                << command.name();
        }
    }
}

}  // namespace
