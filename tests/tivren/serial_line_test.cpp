// The serial line's rules both systems share: which setting is refused and why,
// and how long a queue may take to leave.
#include "serial_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace tivren;

namespace {

struct SettingCase {
    std::string name;
    friend void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }
    SerialSettings settings;
    std::string says;  // empty: taken
};

class LineRules : public ::testing::TestWithParam<SettingCase> {};

TEST_P(LineRules, NameTheSettingThatIsRefused)
{
    EXPECT_EQ(line::unsupported_setting(GetParam().settings), GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineRules,
    ::testing::Values(
        SettingCase{"Program", {19200, 8, 0, 0, 1}, ""},
        SettingCase{"NoSettingsTakesAnything", {0, 9, 3, 1, 7}, ""},
        SettingCase{"FastestRate", {2000000, 5, 2, 2, 2}, ""},
        SettingCase{"OddRate", {12345, 8, 0, 0, 0}, "baud 12345 (300 to 2000000, standard rates)"},
        SettingCase{"NegativeRate", {-9600, 8, 0, 0, 0}, "baud -9600 (300 to 2000000, standard rates)"},
        SettingCase{"NineBits", {9600, 9, 0, 0, 0}, "data bits 9 (5 to 8)"},
        SettingCase{"FourBits", {9600, 4, 0, 0, 0}, "data bits 4 (5 to 8)"},
        SettingCase{"ParityThree", {9600, 8, 3, 0, 0}, "parity 3 (0 none, 1 odd, 2 even)"},
        SettingCase{"OneAndAHalfStop", {9600, 8, 0, 1, 0}, "stop bits 1 (0 one, 2 two)"},
        SettingCase{"FlowThree", {9600, 8, 0, 0, 3}, "flow control 3 (0 none, 1 XON/XOFF, 2 RTS/CTS)"}),
    [](const auto& info) { return info.param.name; });

struct BoundCase {
    std::string name;
    friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }
    line::Framing framing;
    std::size_t queued;
    long long expected_ms;
};

class LineDrain : public ::testing::TestWithParam<BoundCase> {};

TEST_P(LineDrain, FollowsTheQueueAndTheFraming)
{
    EXPECT_EQ(line::drain_bound(GetParam().framing, GetParam().queued, kDrainBound).count(),
              GetParam().expected_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineDrain,
    ::testing::Values(BoundCase{"EmptyQueueGetsTheFloor", {9600, 8, false, 1}, 0, 2000},
                      BoundCase{"FourKilobytesAt9600", {9600, 8, false, 1}, 4096, 5267},
                      BoundCase{"ParityAndTwoStopBits", {9600, 7, true, 2}, 4096, 5694},
                      BoundCase{"LongQueueIsCapped", {1200, 8, false, 1}, 64 * 1024, 30000},
                      BoundCase{"HugeQueueDoesNotOverflow", {300, 8, false, 1}, std::size_t{1} << 40, 30000},
                      BoundCase{"UnknownRateGetsTheCap", {0, 8, false, 1}, 16, 30000}),
    [](const auto& info) { return info.param.name; });

// XON and XOFF are the line's, not replies; the last one counts.
TEST(LineFlow, XoffHoldsUntilXon)
{
    line::Flow flow;
    EXPECT_FALSE(flow.note(0x12));
    EXPECT_FALSE(flow.held());
    EXPECT_TRUE(flow.note(line::kXoff));
    EXPECT_TRUE(flow.held());
    EXPECT_TRUE(flow.note(line::kXoff));
    EXPECT_TRUE(flow.note(line::kXon));
    EXPECT_FALSE(flow.held());
}

// A flash write: over after the busy time unless XOFF is held, and at twice that in any case.
TEST(LineBusy, EndsAtTheReadyTimeOrTheCap)
{
    const auto t0 = Clock::now();
    const line::BusyWait wait(t0, milliseconds(1000));
    const auto ready = t0 + milliseconds(1000) + escpos::nv::kHostMargin;
    const auto cap = ready + milliseconds(1000) + escpos::nv::kHostMargin;
    EXPECT_FALSE(wait.over(ready - milliseconds(1), false));
    EXPECT_TRUE(wait.over(ready, false));
    EXPECT_FALSE(wait.over(ready, true));
    EXPECT_FALSE(wait.over(cap - milliseconds(1), true));
    EXPECT_TRUE(wait.over(cap, true));
    EXPECT_EQ(wait.next(false), ready);
    EXPECT_EQ(wait.next(true), cap);
}

// A line's close drain: a queue that empties ends it; one that does not is
// dropped at the bound, and what was dropped is counted for the repair.
struct FakeLine {
    std::vector<std::optional<std::size_t>> queue;  // what queued() says, look by look; the last repeats
    std::size_t looks = 0;
    int discards = 0;
    std::optional<std::size_t> queued()
    {
        const auto q = queue[std::min(looks, queue.size() - 1)];
        ++looks;
        return q;
    }
    std::optional<std::size_t> discard()
    {
        ++discards;
        return queue.back();
    }
    void pause() {}
};

TEST(LineDrainOutput, CountsWhatItDropsWhenItGivesUp)
{
    struct Case {
        const char* name;
        std::vector<std::optional<std::size_t>> queue;
        Code code;
        std::optional<std::size_t> dropped;
        int discards;
    };
    const Case cases[] = {
        {"Empties", {300, 200, 0}, Code::Success, std::nullopt, 0},
        {"CannotBeCounted", {std::nullopt}, Code::Success, std::nullopt, 0},
        {"NeverEmpties", {300, 120}, Code::Timeout, 120, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLine line{c.queue};
        const auto drained = line::drain_output(line, milliseconds(30));
        EXPECT_EQ(drained.code, c.code);
        EXPECT_EQ(drained.dropped, c.dropped);
        EXPECT_EQ(line.discards, c.discards);
    }
}

}  // namespace
