// The control channel's lines: what each changes, how pieces join, and joined commands taken apart.
#include "control/control.h"
#include "options.h"

#include <gtest/gtest.h>

namespace vprinter {
namespace {

struct ControlCase {
    const char* line;
    ControlAction action;
    bool paper_out_after;
};

class ControlLines : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlLines, Apply)
{
    PrinterState state;
    state.cover_open = true;
    const auto outcome = apply_control_line(GetParam().line, state);
    EXPECT_EQ(outcome.action, GetParam().action);
    EXPECT_EQ(state.paper_out, GetParam().paper_out_after);
    EXPECT_EQ(outcome.error.empty(), GetParam().action != ControlAction::error);
    // Only "clear" touches the other switches.
    EXPECT_EQ(state.cover_open, std::string_view(GetParam().line) != "clear");
}

INSTANTIATE_TEST_SUITE_P(Lines, ControlLines,
                         ::testing::Values(ControlCase{"paper-out on", ControlAction::changed, true},
                                           ControlCase{"  paper-out   1\r", ControlAction::changed, true},
                                           ControlCase{"paper-out off", ControlAction::changed, false},
                                           ControlCase{"paper-out", ControlAction::error, false},
                                           ControlCase{"paper-out yes", ControlAction::error, false},
                                           ControlCase{"paper-outs on", ControlAction::error, false},
                                           ControlCase{"clear", ControlAction::changed, false},
                                           ControlCase{"status", ControlAction::status, false},
                                           ControlCase{"quit", ControlAction::quit, false},
                                           ControlCase{"", ControlAction::changed, false},
                                           ControlCase{"# paper-out on", ControlAction::changed, false}));

TEST(LineSplitter, JoinsPiecesAndDropsOverlongLines)
{
    LineSplitter splitter;
    std::vector<std::string> lines;
    int overlong = 0;
    splitter.on_overlong = [&] { ++overlong; };
    auto collect = [&](std::string_view l) { lines.emplace_back(l); };
    splitter.feed("off", collect);
    splitter.feed("line on\nstat", collect);
    splitter.feed(std::string(LineSplitter::max_line, 'x'), collect);
    splitter.feed(std::string(LineSplitter::max_line, 'y'), collect);
    splitter.feed("more\nstatus\n", collect);
    EXPECT_EQ(lines, (std::vector<std::string>{"offline on", "status"}));
    EXPECT_EQ(overlong, 1) << "one report for each line dropped";
    // A line its writer left unfinished ends with the writer, not later.
    splitter.feed("paper-out on", collect);
    splitter.end_of_input(collect);
    splitter.feed("status\n", collect);
    EXPECT_EQ(lines, (std::vector<std::string>{"offline on", "status", "paper-out on", "status"}));
}

struct JoinedCase {
    const char* line;
    std::vector<std::string_view> pieces;
};

class JoinedCommands : public ::testing::TestWithParam<JoinedCase> {};

TEST_P(JoinedCommands, AreTakenApartOnlyWhenMadeOfCommands)
{
    EXPECT_EQ(split_joined_commands(GetParam().line), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, JoinedCommands,
    ::testing::Values(JoinedCase{"paper-out onstatus", {"paper-out on", "status"}},
                      JoinedCase{"paper-out offstatus", {"paper-out off", "status"}},
                      JoinedCase{"clearcover-open 1quit", {"clear", "cover-open 1", "quit"}},
                      JoinedCase{"paper-out on", {"paper-out on"}}, JoinedCase{"status", {"status"}},
                      JoinedCase{"paper-out onbogus", {"paper-out onbogus"}},
                      JoinedCase{"bogus", {"bogus"}}));

}  // namespace
}  // namespace vprinter
