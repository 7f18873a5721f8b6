// Serving on a pty and on TCP alike: clients in turn, status replies for each state.
#include "printer_fixture.h"

namespace vprinter::test {
namespace {

// ---- pty and tcp ------------------------------------------------------------

class Serving : public ::testing::TestWithParam<Transport> {};

TEST_P(Serving, EveryClientInTurnAndTheUncutPartAtExit)
{
    RunningPrinter printer(GetParam());
    ASSERT_TRUE(printer.up());
    for (int round = 0; round < 2; ++round) {
        auto fd = printer.connect();
        ASSERT_TRUE(fd.valid()) << "round " << round;
        ASSERT_TRUE(write_all(fd.get(), "HELLO\n" + cut()));
        auto line = printer.next_line();
        ASSERT_TRUE(line && is_receipt(*line)) << "round " << round;
        expect_receipt_png(*line, 576, true);
    }
    // Clients that write and leave at once, back to back: nothing is lost.
    for (int i = 0; i < 3; ++i) {
        auto fd = printer.connect();
        ASSERT_TRUE(write_all(fd.get(), "QUICK\n" + cut()));
    }
    for (int i = 0; i < 3; ++i) {
        auto line = printer.next_line();
        ASSERT_TRUE(line && is_receipt(*line)) << "quick client " << i;
    }
    {
        auto fd = printer.connect();
        ASSERT_TRUE(write_all(fd.get(), "UNCUT\n"));
        ASSERT_TRUE(printer.caught_up(fd.get()));
    }
    printer.child().signal(SIGTERM);
    auto last = printer.next_line();
    ASSERT_TRUE(last && is_receipt(*last));
    EXPECT_EQ(printer.child().wait(), 0);
    if (GetParam() == Transport::pty) {
        EXPECT_FALSE(std::filesystem::is_symlink(printer.dir() / "link"));
    }
}

// A damaged flash image is named when the printer starts, before any client
// prints, and the images after it stay loaded.
TEST_P(Serving, AnUnreadableFlashImageIsReportedAtStart)
{
    TempDir state;
    std::ofstream(state / "nv-001.pbm", std::ios::binary) << "P4\n8 8\n" << std::string(8, '\xFF');
    std::ofstream(state / "nv-002.pbm", std::ios::binary) << "P4\n16 8\n\xFF";
    std::ofstream(state / "nv-003.pbm", std::ios::binary) << "P4\n8 8\n" << std::string(8, '\xFF');
    RunningPrinter printer(GetParam(), {"--state", state.path().string()});
    ASSERT_TRUE(printer.up());
    const std::string err = slurp(printer.dir() / "stderr.txt");
    EXPECT_NE(err.find("nv-002.pbm"), std::string::npos) << err;
    EXPECT_EQ(err.find("nv-003.pbm"), std::string::npos) << err;
}

TEST_P(Serving, StatusAnsweredMidCommandAndAcrossReads)
{
    RunningPrinter printer(GetParam(), {"--paper-near-end", "--dump", "{dir}/dump.bin"});
    ASSERT_TRUE(printer.up());
    auto fd = printer.connect();
    ASSERT_TRUE(fd.valid());
    // A raster image still waiting for 790 of its bytes, then DLE | EOT 4,
    // the DLE read on its own (the dump has it) before the rest is sent.
    const std::string first = raster_header(8, 100) + std::string(10, '\x55') + "\x10";
    ASSERT_TRUE(write_all(fd.get(), first));
    ASSERT_TRUE(
        support::wait_until([&] { return slurp(printer.dir() / "dump.bin").size() == first.size(); }));
    ASSERT_TRUE(write_all(fd.get(), "\x04\x04"));
    // Near-end: a state its reply shows that, unlike paper-out, stops no printing.
    PrinterState state;
    state.paper_near_end = true;
    EXPECT_EQ(read_n(fd.get(), 1), Bytes{*realtime_status_reply(4, state)});
}

INSTANTIATE_TEST_SUITE_P(Inputs, Serving, ::testing::Values(Transport::pty, Transport::tcp),
                         [](const auto& info) { return name(info.param); });

// A TCP connection is a real event: what it left half-sent ends with it.
// ---- status replies for each state ------------------------------------------

struct StatusCase {
    const char* flag;
    int n;              // the request whose reply carries it
    std::uint8_t bits;  // the bits ESC/POS gives it there
};

class StatusReplies : public ::testing::TestWithParam<std::tuple<StatusCase, bool>> {};

TEST_P(StatusReplies, CarryTheState)
{
    const auto& [c, via_control] = GetParam();
    const std::string flag = c.flag;
    RunningPrinter printer(Transport::pty,
                           via_control ? std::vector<std::string>{} : std::vector<std::string>{"--" + flag});
    ASSERT_TRUE(printer.up());
    auto fd = printer.connect();
    ASSERT_TRUE(fd.valid());
    PrinterState state;
    for (const auto& f : state_flags)
        if (f.name == flag) state.*f.member = true;
    if (via_control) {
        ASSERT_EQ(printer.statuses(fd.get()), (Bytes{0x12, 0x12, 0x12, 0x12}));
        printer.control(flag + " on", flag + "=on");
    }
    const Bytes replies = printer.statuses(fd.get());
    ASSERT_EQ(replies.size(), 4u);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(replies[n - 1], *realtime_status_reply(static_cast<std::uint8_t>(n), state)) << n;
    EXPECT_EQ(replies[c.n - 1] & c.bits, c.bits);
    if (via_control) {
        printer.control(flag + " off", flag + "=off");
        EXPECT_EQ(printer.statuses(fd.get()), (Bytes{0x12, 0x12, 0x12, 0x12}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, StatusReplies,
    ::testing::Combine(::testing::Values(StatusCase{"offline", 1, 0x08}, StatusCase{"drawer-open", 1, 0x04},
                                         StatusCase{"cover-open", 2, 0x04}, StatusCase{"paper-out", 2, 0x20},
                                         StatusCase{"cutter-error", 3, 0x08}, StatusCase{"error", 3, 0x20},
                                         StatusCase{"paper-near-end", 4, 0x0c},
                                         StatusCase{"paper-out", 4, 0x60}),
                       ::testing::Bool()),
    [](const auto& info) {
        std::string n = std::string(std::get<0>(info.param).flag) + "_" +
                        std::to_string(std::get<0>(info.param).n) +
                        (std::get<1>(info.param) ? "_control" : "_option");
        for (auto& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

}  // namespace
}  // namespace vprinter::test
