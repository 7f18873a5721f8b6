#include "escpos/command.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_map>
#include <vector>

namespace {

using namespace escpos;
using namespace escpos::literals;

static_assert("GS k"_cmd == Command(GS, 'k'));
static_assert("GS ( L"_cmd == Command(GS, '(', 'L'));
static_assert(command("ESC 0x0C") == command("ESC FF"));
static_assert("GS k"_cmd != "GS h"_cmd);

struct NameCase {
    Command command;
    const char* name;
    std::vector<std::uint8_t> bytes;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class CommandName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CommandName, NameAndBytesAgree)
{
    const auto& c = GetParam();
    EXPECT_EQ(c.command.name(), c.name);
    EXPECT_EQ(std::vector<std::uint8_t>(c.command.bytes().begin(), c.command.bytes().end()), c.bytes);
    EXPECT_TRUE(c.command.starts(c.bytes));
    auto cut = c.bytes;
    cut.pop_back();
    EXPECT_FALSE(c.command.starts(cut));
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandName,
                         ::testing::Values(NameCase{"LF"_cmd, "LF", {0x0A}},
                                           NameCase{"CAN"_cmd, "CAN", {0x18}},
                                           NameCase{"ESC FF"_cmd, "ESC FF", {0x1B, 0x0C}},
                                           NameCase{"ESC SP"_cmd, "ESC SP", {0x1B, 0x20}},
                                           NameCase{"ESC $"_cmd, "ESC $", {0x1B, 0x24}},
                                           NameCase{"DLE EOT"_cmd, "DLE EOT", {0x10, 0x04}},
                                           NameCase{"FS q"_cmd, "FS q", {0x1C, 0x71}},
                                           NameCase{"GS k"_cmd, "GS k", {0x1D, 0x6B}},
                                           NameCase{"GS ( L"_cmd, "GS ( L", {0x1D, 0x28, 0x4C}},
                                           NameCase{"GS 8 L"_cmd, "GS 8 L", {0x1D, 0x38, 0x4C}},
                                           NameCase{Command(GS, 0x7F), "GS DEL", {0x1D, 0x7F}},
                                           NameCase{"GS 0x90"_cmd, "GS 0x90", {0x1D, 0x90}}));

TEST(CommandKey, TellsLengthsApart)
{
    const std::unordered_map<Command, int> table{{"GS ( L"_cmd, 1}, {Command(GS, '('), 2}, {"LF"_cmd, 3}};
    EXPECT_EQ(table.at(command("GS ( L")), 1);
    EXPECT_EQ(table.at(Command(GS, '(')), 2);
    EXPECT_EQ(table.count(Command(ESC, LF)), 0u);
    // LF alone and ESC LF, GS ( and GS ( L must not share a key.
    EXPECT_NE(Command(LF).key(), Command(NUL, LF).key());
    EXPECT_NE(Command(GS, '(').key(), "GS ( L"_cmd.key());
    EXPECT_LT("ESC @"_cmd, "GS k"_cmd);
}

}  // namespace
