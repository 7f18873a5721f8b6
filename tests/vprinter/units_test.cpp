// The pieces of tivren-vprinter that decide by themselves: line-rate pacing
// and flow control, the control channel's lines and the window's geometry.
#include "control.h"
#include "options.h"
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
            auto r = pacer.push(
                std::span(input).subspan(sent, std::min<std::size_t>(64, input.size() - sent)), now);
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
        ASSERT_LE(static_cast<double>(output.size()), elapsed / per_byte + 1e-6)
            << "ahead of the line at " << before;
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

struct FlowCase {
    int baud;
    std::size_t capacity;
    std::chrono::milliseconds longest_xoff;  // worked out by hand from the marks
};

class FlowControl : public ::testing::TestWithParam<FlowCase> {};

// A sender whose whole stream already waits in the kernel, read as far as
// flow_room() allows every millisecond: after XOFF only the in-flight bytes
// get in, so XON follows within (high - low + in flight) bytes of line time;
// after XON the rest arrives at the line rate, so XOFF does not come straight
// back and hold the sender again; and the line never idles.
TEST_P(FlowControl, XoffStopsReadingUntilXon)
{
    const auto& c = GetParam();
    Pacer pacer({c.baud, c.capacity});
    std::vector<std::uint8_t> input(c.capacity * 6);
    std::iota(input.begin(), input.end(), std::uint8_t{0});
    std::vector<std::uint8_t> output;
    const auto start = Clock::time_point{} + 1h;
    auto now = start;
    std::size_t sent = 0;
    bool held = false;
    Clock::time_point xoff_at{};
    std::size_t after_xoff = 0;
    int xoffs = 0;
    int xons = 0;
    Clock::duration longest{};
    while (output.size() < input.size() && now < start + 1h) {
        const std::size_t n = std::min(pacer.flow_room(now), input.size() - sent);
        auto r = pacer.push(std::span(input).subspan(sent, n), now);
        ASSERT_EQ(r.stored, n);
        sent += n;
        if (held) after_xoff += n;
        if (r.flow) {
            ASSERT_EQ(*r.flow, xoff);
            ASSERT_FALSE(held);
            held = true;
            xoff_at = now;
            after_xoff = pacer.size() - pacer.high_water();
            ++xoffs;
        }
        ASSERT_LE(after_xoff, in_flight_after_xoff);
        now += 1ms;
        if (auto f = pacer.take_due(now, output)) {
            ASSERT_EQ(*f, xon);
            ASSERT_TRUE(held);
            longest = std::max(longest, now - xoff_at);
            held = false;
            ++xons;
        }
    }
    EXPECT_EQ(output, input);
    EXPECT_EQ(xoffs, 1);
    EXPECT_EQ(xons, 1);
    EXPECT_LE(longest, c.longest_xoff);
    const double took = std::chrono::duration<double>(now - start).count();
    EXPECT_NEAR(took, static_cast<double>(input.size()) * 10.0 / c.baud, 0.002 + 10.0 / c.baud)
        << "the line idled";
}

// Default buffer at 9600 baud: XOFF at 3072, XON at 2560, 528 bytes at 960 a
// second is 0.55 s; a large buffer holds the sender no longer. Small buffers
// span 3/4 to 1/4: 144 bytes at 3840 a second; 16 bytes full, 12 more in
// flight, down to 4, at 240 a second.
INSTANTIATE_TEST_SUITE_P(Lines, FlowControl,
                         ::testing::Values(FlowCase{9600, 4096, 560ms}, FlowCase{115200, 1 << 20, 50ms},
                                           FlowCase{38400, 256, 40ms}, FlowCase{2400, 16, 105ms}));

// A fast line can drain the buffer from above the XOFF mark to empty in one
// step; reading must then be open at once, or nothing would ever resume it.
TEST(FlowControl, XonOnAnEmptyBufferOpensReadingAtOnce)
{
    Pacer pacer({115200, 16});
    const auto t0 = Clock::time_point{} + 1h;
    const std::vector<std::uint8_t> bytes(16, 'x');
    ASSERT_EQ(pacer.push(bytes, t0).flow, xoff);
    EXPECT_EQ(pacer.flow_room(t0), 0u);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(pacer.take_due(t0 + 10ms, out), xon);
    ASSERT_EQ(pacer.size(), 0u);
    EXPECT_EQ(pacer.flow_room(t0 + 10ms), pacer.room());
}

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

// A sender held back for want of room had its bytes waiting: when the caller's
// timer runs late, the line was busy all along, so the rate holds whatever
// the timer's step; a sender that was simply idle gains nothing.
TEST(Pacing, AHeldSenderLosesNoLineTimeToALateTimer)
{
    constexpr int baud = 115200;
    constexpr std::size_t capacity = 16;
    constexpr std::size_t total = 11520;
    for (const auto step : {1ms, 3ms, 7ms}) {
        Pacer pacer({baud, capacity});
        const std::vector<std::uint8_t> chunk(capacity, 0x41);
        std::vector<std::uint8_t> out;
        const auto start = Clock::time_point{} + 1h;
        auto now = start;
        pacer.push(chunk, now);
        while (out.size() < total) {
            now += step;
            // Whatever is due, and the sender's next bytes as soon as there is room.
            for (;;) {
                pacer.take_due(now, out);
                if (pacer.room() < capacity) break;
                pacer.push(chunk, now, true);
            }
        }
        const double seconds = std::chrono::duration<double>(now - start).count();
        EXPECT_NEAR(static_cast<double>(out.size()) * 10 / baud, seconds, 0.01 * seconds + 0.008)
            << "timer step " << step.count() << " ms";
    }
    Pacer idle({baud, capacity});
    const std::vector<std::uint8_t> chunk(capacity, 0x41);
    std::vector<std::uint8_t> out;
    const auto start = Clock::time_point{} + 1h;
    idle.push(chunk, start);
    idle.take_due(start + 10ms, out);
    ASSERT_EQ(out.size(), capacity);
    // Pushed a second later without a hold: a new burst at the line rate.
    idle.push(chunk, start + 1s);
    out.clear();
    idle.take_due(start + 1s + 1ms, out);
    EXPECT_LE(out.size(), 12u);
}

// What the engine did not take before it went busy goes back to the front of
// the buffer, across the ring's wrap, and after the busy time everything
// waiting leaves in order at the line rate, with no credit for the pause.
TEST(Pacing, BytesGivenBackLeaveFirstAtTheLineRateAfterTheRestart)
{
    Pacer pacer({9600, 16});
    const auto t0 = Clock::time_point{} + 1h;
    std::vector<std::uint8_t> first(12), second(10);
    std::iota(first.begin(), first.end(), 0);
    std::iota(second.begin(), second.end(), 12);
    pacer.push(first, t0);
    std::vector<std::uint8_t> out;
    pacer.take_due(t0 + 1s, out);
    ASSERT_EQ(out.size(), 12u);
    pacer.untake(5);
    EXPECT_EQ(pacer.size(), 5u);
    EXPECT_EQ(pacer.push(second, t0 + 1s).stored, 10u);
    const auto resumed = t0 + 2s;
    pacer.restart(resumed);
    out.clear();
    pacer.take_due(resumed + 5ms, out);  // 9600 baud: 4.8 bytes in 5 ms
    EXPECT_EQ(out.size(), 4u);
    pacer.take_due(resumed + 1s, out);
    std::vector<std::uint8_t> expected(15);
    std::iota(expected.begin(), expected.end(), 7);
    EXPECT_EQ(out, expected);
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

struct GeometryCase {
    const char* text;
    std::optional<WindowGeometry> expected;  // nullopt: bad usage
};

class WindowGeometryOption : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(WindowGeometryOption, Parses)
{
    const std::vector<std::string_view> args{"--input", "in.bin", "--window", "--window-geometry",
                                             GetParam().text};
    const auto parsed = parse_options(args);
    if (!GetParam().expected) {
        EXPECT_EQ(parsed.status, ParseStatus::bad_usage);
        EXPECT_NE(parsed.error.find("--window-geometry"), std::string::npos) << parsed.error;
        return;
    }
    ASSERT_EQ(parsed.status, ParseStatus::run) << parsed.error;
    EXPECT_EQ(parsed.options.window_geometry, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WindowGeometryOption,
    ::testing::Values(GeometryCase{"600x700+730+0", WindowGeometry{600, 700, true, 730, 0}},
                      GeometryCase{"457x286", WindowGeometry{457, 286, false, 0, 0}},
                      GeometryCase{"+0+300", WindowGeometry{0, 0, true, 0, 300}},
                      GeometryCase{"16384x1+16384+16384", WindowGeometry{16384, 1, true, 16384, 16384}},
                      GeometryCase{"", std::nullopt}, GeometryCase{"600", std::nullopt},
                      GeometryCase{"600x", std::nullopt}, GeometryCase{"0x700", std::nullopt},
                      GeometryCase{"16385x700", std::nullopt}, GeometryCase{"600x700+", std::nullopt},
                      GeometryCase{"600x700+5", std::nullopt}, GeometryCase{"600x700+5+", std::nullopt},
                      GeometryCase{"600x700-5-5", std::nullopt}, GeometryCase{"600x700+-5+0", std::nullopt},
                      GeometryCase{"600x700+1+2+3", std::nullopt}, GeometryCase{"600X700", std::nullopt},
                      GeometryCase{" 600x700", std::nullopt}, GeometryCase{"99999999999x1", std::nullopt}));

TEST(WindowGeometryOption, NeedsTheWindowAndAValue)
{
    const std::vector<std::string_view> without_window{"--pty", "--window-geometry", "600x700+0+0"};
    EXPECT_EQ(parse_options(without_window).status, ParseStatus::bad_usage);
    const std::vector<std::string_view> without_value{"--pty", "--window", "--window-geometry"};
    EXPECT_EQ(parse_options(without_value).status, ParseStatus::bad_usage);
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

struct HeadCase {
    std::vector<std::string_view> options;  // after --input in.bin
    const char* model;                      // nullptr: bad usage
    int paper_mm = 0;
    int dpi = 0;
    int dots = 0;
    bool cutter = true;
};

class HeadOptions : public ::testing::TestWithParam<HeadCase> {};

// The model gives the defaults; --paper, --dpi and --dots win over it, and the
// model's width stays only while it fits the paper and resolution chosen.
TEST_P(HeadOptions, ModelThenExplicitOptions)
{
    const auto& c = GetParam();
    std::vector<std::string_view> args{"--input", "in.bin"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto parsed = parse_options(args);
    if (!c.model) {
        EXPECT_EQ(parsed.status, ParseStatus::bad_usage);
        EXPECT_FALSE(parsed.error.empty());
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
        return;
    }
    ASSERT_EQ(parsed.status, ParseStatus::run) << parsed.error;
    const Options& o = parsed.options;
    EXPECT_EQ(o.model.name, c.model);
    EXPECT_EQ(o.paper_mm, c.paper_mm);
    EXPECT_EQ(o.dpi, c.dpi);
    EXPECT_EQ(o.paper_dots, c.dots);
    EXPECT_EQ(o.model.autocutter, c.cutter);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HeadOptions,
    ::testing::Values(HeadCase{{}, "TV-80", 80, 203, 576}, HeadCase{{"--paper", "58"}, "TV-80", 58, 203, 384},
                      HeadCase{{"--paper", "56"}, "TV-80", 56, 203, 384},
                      HeadCase{{"--model", "TV-58"}, "TV-58", 58, 203, 384, false},
                      HeadCase{{"--model", "TV-58", "--paper", "80"}, "TV-58", 80, 203, 576, false},
                      HeadCase{{"--model", "TV-72"}, "TV-72", 80, 180, 512},
                      HeadCase{{"--model", "TV-72", "--dpi", "203"}, "TV-72", 80, 203, 512},
                      HeadCase{{"--model", "TV-72", "--paper", "58"}, "TV-72", 58, 180, 360},
                      HeadCase{{"--dpi", "180"}, "TV-80", 80, 180, 512},
                      HeadCase{{"--dots", "640"}, "TV-80", 80, 203, 640},
                      HeadCase{{"--dots", "512"}, "TV-80", 80, 203, 512},
                      HeadCase{{"--dots", "432", "--paper", "58"}, "TV-80", 58, 203, 432},
                      HeadCase{{"--paper", "58", "--model", "TV-80"}, "TV-80", 58, 203, 384},
                      // Refused: unknown values, and widths no head has for the paper and resolution.
                      HeadCase{{"--model", "TV-99"}, nullptr}, HeadCase{{"--model", "tv-80"}, nullptr},
                      HeadCase{{"--model"}, nullptr}, HeadCase{{"--dpi", "200"}, nullptr},
                      HeadCase{{"--dpi"}, nullptr}, HeadCase{{"--dpi", "203x"}, nullptr},
                      HeadCase{{"--dots", "600"}, nullptr}, HeadCase{{"--dots", "0"}, nullptr},
                      HeadCase{{"--dots", "-576"}, nullptr}, HeadCase{{"--dots", "99999999999"}, nullptr},
                      HeadCase{{"--dots"}, nullptr}, HeadCase{{"--dots", "576", "--dpi", "180"}, nullptr},
                      HeadCase{{"--dots", "576", "--paper", "58"}, nullptr},
                      HeadCase{{"--dots", "432", "--paper", "58", "--dpi", "180"}, nullptr},
                      HeadCase{{"--model", "TV-58", "--dots", "576"}, nullptr}));

TEST(HeadOptions, ModelListNeedsNothingElse)
{
    const std::vector<std::string_view> args{"--model", "list"};
    EXPECT_EQ(parse_options(args).status, ParseStatus::list_models);
    const std::string list = model_list();
    for (const auto& m : symbols::printer_models()) EXPECT_NE(list.find(m.name), std::string::npos) << list;
    EXPECT_NE(usage_text().find(list), std::string::npos);
}

}  // namespace
}  // namespace vprinter
