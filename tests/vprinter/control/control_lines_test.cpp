// The control channel's lines: what each changes, how pieces join, and joined commands taken apart.
#include "control/control.h"
#include "control/fault_script.h"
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

INSTANTIATE_TEST_SUITE_P(
    Lines, ControlLines,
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
                      ControlCase{"# paper-out on", ControlAction::changed, false},
                      ControlCase{"PAPER-OUT ON", ControlAction::changed, true},
                      ControlCase{"Paper-Out 1 # the roll ran out", ControlAction::changed, true},
                      ControlCase{"paper-out on# no space", ControlAction::changed, true},
                      ControlCase{"paper-out # on", ControlAction::error, false},
                      ControlCase{"STATUS  # what now", ControlAction::status, false}));

// The fault script reads its switch lines as the control channel does, and
// refuses what its timers cannot hold.
TEST(FaultLines, ReadAsControlLines)
{
    const struct {
        const char* line;
        const char* state_line;  // nullptr: refused
        const char* says = "";
    } cases[] = {
        {"at-cut 1 paper-out on", "paper-out on"},
        {"at-cut 1 paper-out 1", "paper-out on"},
        {"AT-CUT 1 PAPER-OUT OFF", "paper-out off"},
        {"after-bytes 5 Cover-Open 0   # closed again", "cover-open off"},
        {"after-ms 2147483647 offline on", "offline on"},
        {"after-ms 2147483648 offline on", nullptr, "1: after-ms takes at most 2147483647 ms"},
        {"after-ms 99999999999 offline on", nullptr, "1: after-ms takes at most"},
        {"at-cut 1 paper-out yes", nullptr, "1: \"paper-out\" needs on or off"},
        {"at-cut 1 paper-out # on", nullptr, "1: \"paper-out\" needs on or off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = parse_faults(c.line);
        if (!c.state_line) {
            EXPECT_FALSE(parsed.faults);
            EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
            continue;
        }
        ASSERT_TRUE(parsed.faults) << parsed.error;
        ASSERT_EQ(parsed.faults->size(), 1u);
        EXPECT_EQ(parsed.faults->front().state_line, c.state_line);
    }
}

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
