// The line-rate pacer and its XON/XOFF marks, on a virtual clock.
#include "source/pacer.h"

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

}  // namespace
}  // namespace vprinter
