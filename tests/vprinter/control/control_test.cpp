// The control lines on standard input and on a FIFO.
#include "printer_fixture.h"

namespace vprinter::test {
namespace {

TEST(Control, BadLinesChangeNothing)
{
    RunningPrinter printer(Transport::pty);
    ASSERT_TRUE(printer.up());
    printer.child().write_stdin("paper-out maybe\nbogus on\n" + std::string(5000, 'x') + " on\noffline\n");
    printer.control("", "offline=off cover-open=off paper-near-end=off paper-out=off");
    auto fd = printer.connect();
    EXPECT_EQ(printer.statuses(fd.get()), (Bytes{0x12, 0x12, 0x12, 0x12}));
    EXPECT_NE(slurp(printer.dir() / "stderr.txt").find("unknown command"), std::string::npos);
    EXPECT_NE(slurp(printer.dir() / "stderr.txt").find("longer than 1024 bytes"), std::string::npos);
}

TEST(Control, FifoSetsStateAndQuitWritesTheUncutPart)
{
    TempDir dir;
    const auto fifo = dir / "control";
    Child child({"--pty", "--out", (dir / "out").string(), "--control", fifo.string()}, dir / "stderr.txt");
    auto path = child.read_line();
    ASSERT_TRUE(path);
    {
        UniqueFd w(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        ASSERT_TRUE(w.valid());
        // A switch that stops no printing: the line below prints.
        ASSERT_TRUE(write_all(w.get(), "paper-near-end on\nstatus\n"));
    }
    auto state = child.read_line();
    ASSERT_TRUE(state);
    EXPECT_NE(state->find("paper-near-end=on"), std::string::npos);
    auto fd = open_pty(*path);
    ASSERT_TRUE(write_all(fd.get(), "UNCUT\n" + status_request(1)));
    // Read before the quit is sent.
    ASSERT_EQ(read_n(fd.get(), 1).size(), 1u);
    child.write_stdin("quit\n");
    auto receipt = child.read_line();
    EXPECT_TRUE(receipt && is_receipt(*receipt));
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(fifo));
}

// ---- control FIFO -------------------------------------------------------------

void write_fifo(const std::filesystem::path& fifo, std::string_view text)
{
    UniqueFd w(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(w.valid());
    ASSERT_TRUE(write_all(w.get(), text));
}

TEST(Control, AWritersLastLineEndsWithTheWriter)
{
    TempDir dir;
    const auto fifo = dir / "control";
    Child child({"--pty", "--out", (dir / "out").string(), "--control", fifo.string()}, dir / "stderr.txt");
    ASSERT_TRUE(child.read_line());
    // Back to back, as `printf 'paper-out on' > F; echo status > F` does.
    for (int round = 0; round < 20; ++round) {
        const std::string value = round % 2 ? "off" : "on";
        write_fifo(fifo, "paper-out " + value);
        write_fifo(fifo, "status\n");
        auto state = child.read_line(5s);
        ASSERT_TRUE(state) << "round " << round << "\n" << slurp(dir / "stderr.txt");
        EXPECT_NE(state->find("paper-out=" + value), std::string::npos) << *state;
    }
    EXPECT_EQ(slurp(dir / "stderr.txt"), "");
}

TEST(Control, AFifoRemovedWhileRunningIsReportedAndWhatReplacesItKept)
{
    TempDir dir;
    const auto fifo = dir / "control";
    Child child({"--pty", "--out", (dir / "out").string(), "--control", fifo.string()}, dir / "stderr.txt");
    ASSERT_TRUE(child.read_line());
    std::filesystem::remove(fifo);
    std::ofstream(fifo) << "status\n";
    EXPECT_TRUE(support::wait_until(
        [&] { return slurp(dir / "stderr.txt").find("removed") != std::string::npos; }, 5s));
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(slurp(fifo), "status\n");
}

}  // namespace
}  // namespace vprinter::test
