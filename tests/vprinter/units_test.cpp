// The pieces of tivren-vprinter that decide by themselves: line-rate pacing
// and flow control, and the control channel's lines.
#include "control.h"
#include "pacer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vprinter {
namespace {

using namespace std::chrono_literals;
using Clock = Pacer::Clock;

struct PaceCase {
    int baud;
    std::size_t capacity;
    std::size_t bytes;
};

class Pacing : public ::testing::TestWithParam<PaceCase> {};

// Feeds a sender that pushes whenever there is room, ticking a virtual clock
// every millisecond: every byte comes out, in order, never before the line
// could have carried it, and XOFF/XON alternate at the marks.
TEST_P(Pacing, DeliversEveryByteAtTheLineRate)
{
    const auto& c = GetParam();
    Pacer pacer({c.baud, c.capacity});
    std::vector<std::uint8_t> input(c.bytes);
    std::iota(input.begin(), input.end(), std::uint8_t{0});
    std::vector<std::uint8_t> output;
    std::vector<std::uint8_t> flow;
    const auto start = Clock::time_point{} + 1h;
    auto now = start;
    std::size_t sent = 0;
    bool stopped = false;
    const double per_byte = 10.0 / c.baud;
    while (output.size() < input.size() && now < start + 1h) {
        if (!stopped && sent < input.size()) {
            auto r = pacer.push(std::span(input).subspan(sent, std::min<std::size_t>(64, input.size() - sent)), now);
            sent += r.stored;
            EXPECT_LE(pacer.size(), c.capacity);
            if (r.flow) {
                flow.push_back(*r.flow);
                EXPECT_GE(pacer.size(), pacer.high_water());
                stopped = true;
            }
        }
        now += 1ms;
        const std::size_t before = output.size();
        if (auto f = pacer.take_due(now, output)) {
            flow.push_back(*f);
            EXPECT_LE(pacer.size(), pacer.low_water());
            stopped = false;
        }
        const double elapsed = std::chrono::duration<double>(now - start).count();
        ASSERT_LE(static_cast<double>(output.size()), elapsed / per_byte + 1e-6) << "ahead of the line at " << before;
    }
    EXPECT_EQ(output, input);
    const double took = std::chrono::duration<double>(now - start).count();
    EXPECT_NEAR(took, static_cast<double>(c.bytes) * per_byte, 0.002 + per_byte);
    for (std::size_t i = 0; i < flow.size(); ++i) EXPECT_EQ(flow[i], i % 2 ? xon : xoff) << i;
    EXPECT_EQ(flow.empty(), c.bytes < c.capacity * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(Lines, Pacing,
                         ::testing::Values(PaceCase{9600, 4096, 3000}, PaceCase{9600, 256, 3000},
                                           PaceCase{115200, 64, 20000}, PaceCase{2400, 16, 500}));

TEST(Pacing, AnIdleLineGivesNoCreditForLater)
{
    Pacer pacer({9600, 4096});
    const auto t0 = Clock::time_point{} + 1h;
    const std::vector<std::uint8_t> bytes(96, 'x');
    pacer.push(bytes, t0);
    std::vector<std::uint8_t> out;
    pacer.take_due(t0 + 100ms, out);
    ASSERT_EQ(out.size(), 96u);
    // Ten idle seconds later a burst still leaves at 960 bytes a second.
    pacer.push(bytes, t0 + 10s);
    out.clear();
    pacer.take_due(t0 + 10s + 50ms, out);
    EXPECT_EQ(out.size(), 48u);
}

TEST(Pacing, PushStopsAtCapacity)
{
    Pacer pacer({9600, 100});
    const std::vector<std::uint8_t> bytes(150, 'x');
    EXPECT_EQ(pacer.push(bytes, Clock::now()).stored, 100u);
    EXPECT_EQ(pacer.room(), 0u);
    EXPECT_EQ(pacer.push(bytes, Clock::now()).stored, 0u);
}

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
                      ControlCase{"clear", ControlAction::changed, false}, ControlCase{"status", ControlAction::status, false},
                      ControlCase{"quit", ControlAction::quit, false}, ControlCase{"", ControlAction::changed, false},
                      ControlCase{"# paper-out on", ControlAction::changed, false}));

TEST(LineSplitter, JoinsPiecesAndDropsOverlongLines)
{
    LineSplitter splitter;
    std::vector<std::string> lines;
    auto collect = [&](std::string_view l) { lines.emplace_back(l); };
    splitter.feed("off", collect);
    splitter.feed("line on\nstat", collect);
    splitter.feed(std::string(LineSplitter::max_line, 'x'), collect);
    splitter.feed("more\nstatus\n", collect);
    EXPECT_EQ(lines, (std::vector<std::string>{"offline on", "status"}));
}

}  // namespace
}  // namespace vprinter
