// The library's lengths of commands (escpos/command_length.h), by which it
// completes a command it cut short, against the engine's table: for every
// command the engine knows, with parameters that take the branches of its
// length, the library counts the same bytes or says it cannot tell (a command
// it never sends); a wrong count would end a completed command early or late
// and the printer would take the next job as data.
#include "core/commands/table.h"
#include "core/engine.h"

#include <escpos/command_length.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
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
// raster image, one flash image, a GS ( L function.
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
};

std::vector<std::uint8_t> stream(const escpos::Command& c, const Parameters& p)
{
    std::vector<std::uint8_t> s(c.bytes().begin(), c.bytes().end());
    s.insert(s.end(), p.head.begin(), p.head.end());
    s.resize(s.size() + 300000, p.fill);
    return s;
}

// The engine's whole length of the command `s` starts with; nullopt when it
// skips the command as invalid or needs more than it can tell.
std::optional<std::size_t> engine_length(const vprinter::Command& row, std::span<const std::uint8_t> s)
{
    if (!row.measure) return row.length;
    const std::function<void(const vprinter::Warning&)> on_warning = [](const vprinter::Warning&) {};
    const std::function<void(const vprinter::Raster&)> on_receipt = [](const vprinter::Raster&) {};
    const std::function<void(std::span<const std::uint8_t>)> on_reply = [](std::span<const std::uint8_t>) {};
    vprinter::Engine engine({}, on_warning, on_receipt, on_reply);
    const vprinter::Step step = row.measure(engine, s);
    if (step.skipped || step.used == 0) return std::nullopt;
    return step.used;
}

TEST(CommandLengths, AgreeWithTheEngineForEveryCommand)
{
    int compared = 0;
    for (const vprinter::Command& row : vprinter::command_table()) {
        for (const Parameters& p : kParameters) {
            const auto s = stream(row.command, p);
            const auto engine = engine_length(row, s);
            const auto library = escpos::command_length(s);
            if (!engine || !library) continue;
            ++compared;
            EXPECT_EQ(*library, *engine) << row.command.name() << " with parameters starting "
                                         << (p.head.empty() ? int{p.fill} : int{p.head[0]});
        }
    }
    EXPECT_GT(compared, 0);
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
