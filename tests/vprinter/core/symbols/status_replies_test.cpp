// Status replies against the published reply layouts, fixed bits included.
#include "symbols/status_replies.h"

#include <gtest/gtest.h>

using namespace vprinter::symbols;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The pointer to member builds a state with exactly one switch set; all the others keep their
// defaults, which the Ready case shows are all off.
StatusSwitches only(bool StatusSwitches::*field)
{
    StatusSwitches s;
    s.*field = true;
    return s;
}

// Every combination of the seven switches.
std::vector<StatusSwitches> all_states()
{
    std::vector<StatusSwitches> states;
    // Bit k feeds the k-th field of StatusSwitches in aggregate-initialisation order, so all 128
    // combinations of the seven switches occur once.
    for (int bits = 0; bits < 128; ++bits)
        states.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0,
                          (bits & 16) != 0, (bits & 32) != 0, (bits & 64) != 0});
    return states;
}

// Expected bytes for one state: one byte for GS r 1, one for GS r 2, and the four ASB bytes.
struct ReplyCase {
    const char* name;
    StatusSwitches state;
    Bytes gs_r1, gs_r2, asb;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class StatusReplies : public ::testing::TestWithParam<ReplyCase> {};

// Request n 1 and 49 give the same byte, as do 2 and 50. ESC v equals GS r 1, ESC u 0 and 48 equal
// GS r 2, and DLE DC4 function 7 with argument 1 returns the ASB bytes.
TEST_P(StatusReplies, MatchTheReplyLayouts)
{
    const auto& c = GetParam();
    EXPECT_EQ(gs_r_reply(1, c.state), c.gs_r1);
    EXPECT_EQ(gs_r_reply(49, c.state), c.gs_r1);
    EXPECT_EQ(esc_v_reply(c.state), c.gs_r1);
    EXPECT_EQ(gs_r_reply(2, c.state), c.gs_r2);
    EXPECT_EQ(gs_r_reply(50, c.state), c.gs_r2);
    EXPECT_EQ(esc_u_reply(0, c.state), c.gs_r2);
    EXPECT_EQ(esc_u_reply(48, c.state), c.gs_r2);
    const auto asb = asb_status(c.state);
    EXPECT_EQ(Bytes(asb.begin(), asb.end()), c.asb);
    EXPECT_EQ(dle_dc4(7, Bytes{1}, c.state).reply, c.asb);
}

// Ready ASB byte 0 is 0x10. Offline adds 0x08, cover open shows as 0x38, and an open drawer adds
// 0x04. Paper near end gives 0x03 and paper out 0x0F, both in GS r 1 and in ASB byte 2. Cutter and
// unrecoverable errors set 0x08 and 0x20 in ASB byte 1.
INSTANTIATE_TEST_SUITE_P(
    States, StatusReplies,
    ::testing::Values(
        ReplyCase{"Ready", {}, {0x00}, {0x00}, {0x10, 0x00, 0x00, 0x00}},
        ReplyCase{"Offline", only(&StatusSwitches::offline), {0x00}, {0x00}, {0x18, 0x00, 0x00, 0x00}},
        ReplyCase{"CoverOpen", only(&StatusSwitches::cover_open), {0x00}, {0x00}, {0x38, 0x00, 0x00, 0x00}},
        ReplyCase{
            "PaperNearEnd", only(&StatusSwitches::paper_near_end), {0x03}, {0x00}, {0x10, 0x00, 0x03, 0x00}},
        ReplyCase{"PaperOut", only(&StatusSwitches::paper_out), {0x0F}, {0x00}, {0x18, 0x00, 0x0F, 0x00}},
        ReplyCase{
            "DrawerPin3High", only(&StatusSwitches::drawer_open), {0x00}, {0x01}, {0x14, 0x00, 0x00, 0x00}},
        ReplyCase{
            "CutterError", only(&StatusSwitches::cutter_error), {0x00}, {0x00}, {0x10, 0x08, 0x00, 0x00}},
        ReplyCase{
            "UnrecoverableError", only(&StatusSwitches::error), {0x00}, {0x00}, {0x10, 0x20, 0x00, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusReplies, FixedBitsHoldInEveryState)
{
    for (const auto& s : all_states()) {
        // GS r, ESC u, ESC v: bits 4 and 7 off (0xx0xxxx).
        for (std::uint8_t n : {1, 2}) EXPECT_EQ(gs_r_reply(n, s)->at(0) & 0x90, 0);
        // ASB: first byte 0xx1xx00, the others 0xx0xxxx.
        const auto b = asb_status(s);
        // Mask 0x93 keeps bits 7, 4, 1 and 0: bit 4 must be on and the other three off.
        EXPECT_EQ(b[0] & 0x93, 0x10);
        for (int i = 1; i < 4; ++i) EXPECT_EQ(b[i] & 0x90, 0);
    }
}

TEST(StatusReplies, UnknownRequestsGetNoReply)
{
    // 48 and 51 get no GS r reply, although 49 and 50 do.
    for (std::uint8_t n : {0, 3, 48, 51, 255}) EXPECT_FALSE(gs_r_reply(n, {}).has_value()) << int(n);
    for (std::uint8_t n : {1, 49}) EXPECT_FALSE(esc_u_reply(n, {}).has_value()) << int(n);
}

TEST(AutoStatusBack, SendsWhenEnabledAndOnEveryChangeOfAnEnabledItem)
{
    // enable with a zero mask sends nothing, and updates then send nothing. A nonzero mask sends
    // the current status at once; after that, an update sends the whole status only when an
    // enabled item changed.
    AutoStatusBack asb;
    StatusSwitches s;
    EXPECT_TRUE(asb.enable(0, s).empty());
    EXPECT_TRUE(asb.update(only(&StatusSwitches::paper_out)).empty());

    // The status sent is taken from the state passed to enable, not from the paper-out state given
    // to update while disabled.
    EXPECT_EQ(asb.enable(0x08, s), (Bytes{0x10, 0x00, 0x00, 0x00}));  // paper sensor only
    EXPECT_TRUE(asb.update(s).empty());
    s.drawer_open = true;  // not enabled: no status
    EXPECT_TRUE(asb.update(s).empty());
    s.paper_near_end = true;  // enabled: the whole current status
    EXPECT_EQ(asb.update(s), (Bytes{0x14, 0x00, 0x03, 0x00}));
    EXPECT_TRUE(asb.update(s).empty());
    s.paper_near_end = false;
    EXPECT_EQ(asb.update(s), (Bytes{0x14, 0x00, 0x00, 0x00}));

    // Re-enabling with a wider mask sends the current status again. Cover and cutter changes then
    // also trigger sends.
    EXPECT_EQ(asb.enable(0x0F, s), (Bytes{0x14, 0x00, 0x00, 0x00}));
    s.cover_open = true;
    EXPECT_EQ(asb.update(s), (Bytes{0x3C, 0x00, 0x00, 0x00}));
    s.cutter_error = true;
    EXPECT_EQ(asb.update(s), (Bytes{0x3C, 0x08, 0x00, 0x00}));

    EXPECT_TRUE(asb.enable(0, s).empty());
    s.paper_out = true;
    EXPECT_TRUE(asb.update(s).empty());
}

TEST(PrinterId, OneByteIdsAndInformationStrings)
{
    // IDs 1/49 give the model ID. 2/50 give a type byte: 0x03 with the autocutter, 0x01 without.
    // 3/51 give the ROM ID with bits 4 and 7 cleared: 0x95 & ~0x90 = 0x05. IDs 65 to 69 give
    // strings starting with '_' and ending in NUL.
    PrinterModel m;
    m.model_id = 0x20;
    m.rom_version_id = 0x95;  // bits 4 and 7 cannot be sent in an ID
    struct Case {
        std::uint8_t n;
        Bytes reply;
    };
    const Case cases[] = {
        {1, {0x20}},
        {49, {0x20}},
        {2, {0x03}},
        {50, {0x03}},
        {3, {0x05}},
        {51, {0x05}},
        {65, {'_', '1', '.', '0', '0', 0}},
        {66, {'_', 'T', 'i', 'v', 'r', 'e', 'n', 0}},
        {67, {'_', 'T', 'V', '-', '8', '0', 0}},
        {68, {'_', 'T', 'V', '8', '0', '0', '0', '0', '0', '0', '1', 0}},
        {69, {'_', 'C', 'H', 'I', 'N', 'A', ' ', 'G', 'B', '1', '8', '0', '3', '0', 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(gs_i_reply(c.n, m), c.reply) << int(c.n);
    for (std::uint8_t n : {0, 4, 64, 70, 255}) EXPECT_FALSE(gs_i_reply(n, m).has_value()) << int(n);

    m.autocutter = false;
    EXPECT_EQ(gs_i_reply(2, m), Bytes{0x01});
    // A NUL or control byte in a configured name cannot end the reply early.
    m.name = std::string("A\0B\x01", 4);
    EXPECT_EQ(gs_i_reply(67, m), (Bytes{'_', 'A', 'B', 0}));
    m.name = std::string(500, 'X');
    // A long configured name is cut off, so a 500-character name yields at most 83 bytes.
    EXPECT_LE(gs_i_reply(67, m)->size(), 83u);
}

TEST(PrinterId, NamedModelsAnswerForThemselves)
{
    // Lookup is by exact, case-sensitive name; unknown or empty names give an empty optional.
    const auto narrow = printer_model_named("TV-58");
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->paper_dots, 384);
    EXPECT_EQ(gs_i_reply(67, *narrow), (Bytes{'_', 'T', 'V', '-', '5', '8', 0}));
    EXPECT_EQ(gs_i_reply(2, *narrow), Bytes{0x01});  // no cutter
    EXPECT_EQ(printer_model_named("TV-80")->paper_dots, 576);
    EXPECT_FALSE(printer_model_named("tv-80"));
    EXPECT_FALSE(printer_model_named(""));
}

TEST(RealtimeRequests, DleEnqAndDleDc4)
{
    using K = RealtimeAction::Kind;
    // DLE ENQ 1 recovers and 2 also clears buffers; any other n does nothing.
    EXPECT_EQ(dle_enq(1).kind, K::Recover);
    EXPECT_EQ(dle_enq(2).kind, K::RecoverAndClearBuffers);
    EXPECT_EQ(dle_enq(0).kind, K::None);
    EXPECT_EQ(dle_enq(3).kind, K::None);

    StatusSwitches jammed = only(&StatusSwitches::cutter_error);
    // Recovery clears a cutter error only when the unrecoverable error switch is not also set.
    EXPECT_FALSE(after_recovery(jammed).cutter_error);
    jammed.error = true;
    EXPECT_TRUE(after_recovery(jammed).cutter_error);

    struct Case {
        const char* name;
        std::uint8_t fn;
        Bytes args;
        K kind;
        Bytes reply;
        int pin = 0, ms = 0;
    };
    // Function 1: a pin byte of 0 pulses pin 2 and 1 pulses pin 5, for the time byte × 100 ms with
    // 1 to 8 accepted. Functions 2 and 8 need their exact key bytes; one wrong byte, or too few
    // parameters, gives no action and no reply.
    const Case cases[] = {
        {"PulsePin2", 1, {0, 1}, K::DrawerPulse, {}, 2, 100},
        {"PulsePin5", 1, {1, 8}, K::DrawerPulse, {}, 5, 800},
        {"PulseTooLong", 1, {0, 9}, K::None, {}},
        {"PulseBadPin", 1, {2, 1}, K::None, {}},
        {"PowerOff", 2, {1, 8}, K::PowerOff, {0x3B, 0x30, 0x00}},
        {"PowerOffWrongKey", 2, {1, 7}, K::None, {}},
        {"BasicStatus", 7, {1}, K::None, {0x10, 0x00, 0x00, 0x00}},
        {"OtherStatusKinds", 7, {2}, K::None, {}},
        {"ClearBuffers", 8, {1, 3, 20, 1, 6, 2, 8}, K::ClearBuffers, {0x37, 0x25, 0x00}},
        {"ClearBuffersWrongKey", 8, {1, 3, 20, 1, 6, 2, 9}, K::None, {}},
        {"ShortParameters", 8, {1, 3}, K::None, {}},
        {"UnknownFunction", 3, {}, K::None, {}},
    };
    for (const auto& c : cases) {
        const auto a = dle_dc4(c.fn, c.args, {});
        EXPECT_EQ(a.kind, c.kind) << c.name;
        EXPECT_EQ(a.reply, c.reply) << c.name;
        if (c.kind == K::DrawerPulse) {
            EXPECT_EQ(a.drawer_pin, c.pin) << c.name;
            EXPECT_EQ(a.pulse_ms, c.ms) << c.name;
        }
    }
    // These counts tell a caller how many bytes follow fn before calling dle_dc4: 2 for function
    // 1, 7 for function 8.
    EXPECT_EQ(dle_dc4_parameter_count(1), 2u);
    EXPECT_EQ(dle_dc4_parameter_count(8), 7u);
}

TEST(StatusSwitches, CopiedFromAnyStateWithTheSameFields)
{
    // A local type unrelated to StatusSwitches; status_switches accepts it because it has the same
    // seven field names.
    struct EngineState {
        bool offline = true, cover_open = false, paper_near_end = true, paper_out = false, drawer_open = true,
             cutter_error = false, error = true;
    };
    const auto s = status_switches(EngineState{});
    EXPECT_TRUE(s.offline && s.paper_near_end && s.drawer_open && s.error);
    EXPECT_FALSE(s.cover_open || s.paper_out || s.cutter_error);
}

}  // namespace
