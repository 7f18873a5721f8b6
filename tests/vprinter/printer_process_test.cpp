// tivren-vprinter as a process: its inputs, status replies, control channel,
// line-rate printing and receipts on disk.
#include "child.h"
#include "core/printer.h"
#include "core/realtime.h"
#include "options.h"
#include "pacer.h"

#include <escpos/nv_memory.h>
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <numeric>
#include <thread>

namespace vprinter::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

std::string cut() { return std::string("\x1dV\x00", 3); }
std::string status_request(int n) { return std::string("\x10\x04", 2) + static_cast<char>(n); }
// GS v 0 header for a raster of width_bytes * 8 dots by rows.
std::string raster_header(int width_bytes, int rows)
{
    return std::string("\x1dv0\x00", 4) + static_cast<char>(width_bytes & 0xff) +
           static_cast<char>(width_bytes >> 8) + static_cast<char>(rows & 0xff) +
           static_cast<char>(rows >> 8);
}

bool is_receipt(const std::string& line) { return line.ends_with(".png"); }

// A PNG as the printer must write it: paper width, black on white only.
void expect_receipt_png(const std::string& path, int width, bool ink)
{
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull()) << path;
    EXPECT_EQ(image.width(), width);
    EXPECT_GT(image.height(), 0);
    bool any_ink = false;
    bool only_bw = true;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (c == qRgb(0, 0, 0))
                any_ink = true;
            else if (c != qRgb(255, 255, 255))
                only_bw = false;
        }
    }
    EXPECT_TRUE(only_bw) << path;
    if (ink) {
        EXPECT_TRUE(any_ink) << path;
    }
}

enum class Transport { pty, tcp };
std::string name(Transport t) { return t == Transport::pty ? "pty" : "tcp"; }

// A running printer on a pty or a TCP port, writing into its own folder.
class RunningPrinter {
public:
    RunningPrinter(Transport transport, std::vector<std::string> extra = {}) : transport_(transport)
    {
        std::vector<std::string> args = transport == Transport::pty
                                            ? std::vector<std::string>{"--pty", (dir_ / "link").string()}
                                            : std::vector<std::string>{"--tcp", "0"};
        args.insert(args.end(), {"--out", (dir_ / "out").string()});
        // "{dir}" in an argument stands for this printer's own folder.
        for (auto arg : extra) {
            if (auto at = arg.find("{dir}"); at != std::string::npos)
                arg.replace(at, 5, dir_.path().string());
            args.push_back(arg);
        }
        child_.emplace(args, dir_ / "stderr.txt");
        address_ = child_->read_line().value_or("");
    }
    ~RunningPrinter()
    {
        if (::testing::Test::HasFailure()) std::cerr << "printer stderr:\n" << slurp(dir_ / "stderr.txt");
    }

    bool up() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    Child& child() { return *child_; }
    const TempDir& dir() const { return dir_; }

    UniqueFd connect(bool ixon = false)
    {
        return transport_ == Transport::pty ? open_pty(address_, ixon) : connect_tcp(address_);
    }
    std::optional<std::string> next_line(Ms timeout = 10s) { return child_->read_line(timeout); }
    // Sets a state switch through standard input and waits until it applied.
    void control(const std::string& line, const std::string& expect_in_state)
    {
        child_->write_stdin(line + "\nstatus\n");
        auto state = next_line();
        ASSERT_TRUE(state && state->starts_with("state ")) << state.value_or("(nothing)");
        ASSERT_NE(state->find(expect_in_state), std::string::npos) << *state;
    }
    Bytes statuses(int fd)
    {
        std::string request;
        for (int n = 1; n <= 4; ++n) request += status_request(n);
        EXPECT_TRUE(write_all(fd, request));
        return read_n(fd, 4);
    }

private:
    Transport transport_;
    TempDir dir_;
    std::optional<Child> child_;
    std::string address_;
};

// ---- command line -----------------------------------------------------------

class BadUsage : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadUsage, ExitsTwoWithTheUsageLineAndDoesNothing)
{
    TempDir dir;
    auto args = GetParam();
    args.insert(args.end(), {"--out", (dir / "out").string()});
    const auto result = run(args, dir / "stderr.txt");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    const std::string err = slurp(dir / "stderr.txt");
    EXPECT_NE(err.find("Usage:"), std::string::npos) << err;
    EXPECT_NE(err.find("--help"), std::string::npos) << err;
    // The one line and a pointer, not the whole help text.
    EXPECT_EQ(err.find("Line-rate printing"), std::string::npos) << err;
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 3) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadUsage,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--bogus", "--pty"},
                      std::vector<std::string>{"--pty", "--tcp", "9100"}, std::vector<std::string>{"--tcp"},
                      std::vector<std::string>{"--tcp", "65536"}, std::vector<std::string>{"--tcp", "host:"},
                      std::vector<std::string>{"--pty", "--paper", "70"}, std::vector<std::string>{"--input"},
                      std::vector<std::string>{"--input", "x", "--baud", "9600"},
                      std::vector<std::string>{"--pty", "--baud", "0"},
                      std::vector<std::string>{"--pty", "--baud", "96k"},
                      std::vector<std::string>{"--pty", "--baud", "9600", "--buffer", "8"},
                      std::vector<std::string>{"--pty", "--buffer", "4096"},
                      std::vector<std::string>{"--pty", "--window-geometry", "600x700+730+0"},
                      std::vector<std::string>{"--pty", "--window", "--window-geometry", "600x700+730"},
                      std::vector<std::string>{"--pty", "--window", "--window-geometry"},
                      std::vector<std::string>{"--pty", "-geometry", "600x700+730+0"},
                      std::vector<std::string>{"--pty", "--idle-timeout", "5"},
                      std::vector<std::string>{"--tcp", "0", "--idle-timeout", "-1"},
                      std::vector<std::string>{"--tcp", "0", "--idle-timeout", "86401"},
                      std::vector<std::string>{"--tcp", "0", "--idle-timeout"},
                      std::vector<std::string>{"--pty", "--model", "TV-99"},
                      std::vector<std::string>{"--pty", "--dpi", "300"},
                      std::vector<std::string>{"--pty", "--dots", "600"},
                      std::vector<std::string>{"--pty", "--dpi", "180", "--dots", "576"},
                      std::vector<std::string>{"--input", "x", "--model", "TV-58", "--dots", "512"},
                      std::vector<std::string>{"--pty", "--nv-busy", "1001"},
                      std::vector<std::string>{"--input", "x", "--nv-busy", "50"}));

TEST(Help, NamesEveryOption)
{
    TempDir dir;
    const auto result = run({"--help"}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 0);
    for (const char* option : {"--pty", "--tcp", "--input", "--out", "--model", "--paper", "--dpi", "--dots",
                               "--state", "--window", "--window-geometry", "--baud", "--buffer", "--dump",
                               "--control", "--idle-timeout", "--nv-busy", "--help"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    for (const auto& flag : state_flags)
        EXPECT_NE(result.out.find("--" + std::string(flag.name)), std::string::npos);
}

// ---- --input ----------------------------------------------------------------

struct InputCase {
    const char* paper;
    int dots;
    bool from_stdin;
};

class InputRender : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputRender, EachCutAndTheUncutTailBecomeNumberedPngs)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    std::ofstream(out / "receipt-0007.png") << "an older receipt";
    const std::string stream = "HELLO\n" + cut() + "WORLD\n" + cut() + "TAIL\n";
    std::vector<std::string> args{"--paper", c.paper, "--out", out.string(), "--input"};
    RunResult result;
    if (c.from_stdin) {
        args.push_back("-");
        Child child(args, dir / "stderr.txt");
        child.write_stdin(stream);
        child.close_stdin();
        result.out = child.read_rest();
        result.status = child.wait().value_or(-1);
    } else {
        std::ofstream(dir / "in.bin", std::ios::binary) << stream;
        args.push_back((dir / "in.bin").string());
        result = run(args, dir / "stderr.txt");
    }
    EXPECT_EQ(result.status, 0) << slurp(dir / "stderr.txt");
    const std::string expected = (out / "receipt-0008.png").string() + "\n" +
                                 (out / "receipt-0009.png").string() + "\n" +
                                 (out / "receipt-0010.png").string() + "\n";
    ASSERT_EQ(result.out, expected);
    for (const char* name : {"receipt-0008.png", "receipt-0009.png", "receipt-0010.png"})
        expect_receipt_png((out / name).string(), c.dots, true);
    // Nothing half-written is left behind.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(out)) ++files;
    EXPECT_EQ(files, 4);
}

INSTANTIATE_TEST_SUITE_P(Paper, InputRender,
                         ::testing::Values(InputCase{"80", 576, false}, InputCase{"58", 384, false},
                                           InputCase{"56", 384, true}));

struct HeadRunCase {
    const char* name;
    std::vector<std::string> options;
    int dots;
    int dpi;
    int receipts;  // of the stream "A" cut "B" cut "C"
};

class HeadRender : public ::testing::TestWithParam<HeadRunCase> {};

// The head the options choose is the receipt's width and the resolution the
// PNG records; a model without a cutter makes one receipt of the whole stream.
TEST_P(HeadRender, ReceiptsHaveTheHeadsWidthAndResolution)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto out = dir / "out";
    std::ofstream(dir / "in.bin", std::ios::binary) << "A\n" + cut() + "B\n" + cut() + "C\n";
    auto args = c.options;
    args.insert(args.end(), {"--out", out.string(), "--input", (dir / "in.bin").string()});
    const auto result = run(args, dir / "stderr.txt");
    const std::string err = slurp(dir / "stderr.txt");
    ASSERT_EQ(result.status, 0) << err;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), c.receipts) << result.out;
    EXPECT_EQ(err.find("no autocutter") != std::string::npos, c.receipts == 1) << err;
    const QImage image(QString::fromStdString((out / "receipt-0001.png").string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), c.dots);
    EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, c.dpi, 0.5);
    EXPECT_NEAR(image.dotsPerMeterY() * 0.0254, c.dpi, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Options, HeadRender,
                         ::testing::Values(HeadRunCase{"Default", {}, 576, 203, 3},
                                           HeadRunCase{"NoCutter", {"--model", "TV-58"}, 384, 203, 1},
                                           HeadRunCase{"Model180", {"--model", "TV-72"}, 512, 180, 3},
                                           HeadRunCase{
                                               "Narrow180", {"--dpi", "180", "--paper", "58"}, 360, 180, 3},
                                           HeadRunCase{"FullWidth", {"--dots", "640"}, 640, 203, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Help, ModelListNamesEveryModel)
{
    TempDir dir;
    const auto result = run({"--model", "list"}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 0);
    for (const char* name : {"TV-80", "TV-58", "TV-72"}) EXPECT_NE(result.out.find(name), std::string::npos);
}

TEST(Input, MissingFileFailsWithoutReceipts)
{
    TempDir dir;
    const auto result =
        run({"--input", (dir / "absent.bin").string(), "--out", (dir / "out").string()}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
}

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
        std::this_thread::sleep_for(200ms);
    }
    printer.child().signal(SIGTERM);
    auto last = printer.next_line();
    ASSERT_TRUE(last && is_receipt(*last));
    EXPECT_EQ(printer.child().wait(), 0);
    if (GetParam() == Transport::pty) {
        EXPECT_FALSE(std::filesystem::is_symlink(printer.dir() / "link"));
    }
}

TEST_P(Serving, StatusAnsweredMidCommandAndAcrossReads)
{
    RunningPrinter printer(GetParam(), {"--paper-out"});
    ASSERT_TRUE(printer.up());
    auto fd = printer.connect();
    ASSERT_TRUE(fd.valid());
    // A raster image still waiting for 790 of its bytes, then DLE | EOT 4.
    ASSERT_TRUE(write_all(fd.get(), raster_header(8, 100) + std::string(10, '\x55')));
    ASSERT_TRUE(write_all(fd.get(), "\x10"));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(write_all(fd.get(), "\x04\x04"));
    PrinterState state;
    state.paper_out = true;
    EXPECT_EQ(read_n(fd.get(), 1), Bytes{*realtime_status_reply(4, state)});
}

INSTANTIATE_TEST_SUITE_P(Inputs, Serving, ::testing::Values(Transport::pty, Transport::tcp),
                         [](const auto& info) { return name(info.param); });

// A TCP connection is a real event: what it left half-sent ends with it.
TEST(Tcp, ClientVanishingMidCommandLeavesItServing)
{
    RunningPrinter printer(Transport::tcp, {"--paper-out"});
    ASSERT_TRUE(printer.up());
    {
        auto fd = printer.connect();
        // Half an image, and a status request it will never read.
        ASSERT_TRUE(write_all(fd.get(), raster_header(8, 100) + std::string(10, '\x55') + status_request(1)));
    }
    std::this_thread::sleep_for(100ms);
    auto fd = printer.connect();
    ASSERT_TRUE(fd.valid());
    // The next client's reply is its own, not the one left unread.
    ASSERT_TRUE(write_all(fd.get(), status_request(4)));
    PrinterState state;
    state.paper_out = true;
    EXPECT_EQ(read_n(fd.get(), 2, 300ms), Bytes{*realtime_status_reply(4, state)});
    // And its text prints as text, not as the rest of the image.
    ASSERT_TRUE(write_all(fd.get(), "HELLO\n" + cut()));
    auto line = printer.next_line(5s);
    ASSERT_TRUE(line && is_receipt(*line));
    expect_receipt_png(*line, 576, true);
}

TEST(Pty, IdlesWithoutSpinningBetweenClients)
{
    RunningPrinter printer(Transport::pty);
    ASSERT_TRUE(printer.up());
    {
        auto fd = printer.connect();
    }  // the master now reports hang-up until the next open
    auto cpu_ticks = [&] {
        std::ifstream stat("/proc/" + std::to_string(printer.child().pid()) + "/stat");
        std::string field;
        long ticks = 0;
        for (int i = 1; i <= 15 && stat >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stol(field);
        return ticks;
    };
    const long before = cpu_ticks();
    std::this_thread::sleep_for(1s);
    EXPECT_LE(cpu_ticks() - before, sysconf(_SC_CLK_TCK) / 10) << "more than 10 % of a core while idle";
}

TEST(Pty, LinkReplacesAStaleOneButNotAFile)
{
    TempDir dir;
    std::filesystem::create_symlink("/nonexistent/pts/99", dir / "stale");
    Child ok({"--pty", (dir / "stale").string(), "--out", (dir / "out").string()}, dir / "stderr.txt");
    auto path = ok.read_line();
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::read_symlink(dir / "stale"), *path);

    // Nor a file that happens to stand where a temporary name might go.
    std::ofstream(dir / "stale.new") << "keep me too";
    std::ofstream(dir / "stale.tmp") << "keep me too";
    Child again({"--pty", (dir / "stale").string(), "--out", (dir / "out").string()}, dir / "stderr.txt");
    ASSERT_TRUE(again.read_line());
    EXPECT_EQ(slurp(dir / "stale.new"), "keep me too");
    EXPECT_EQ(slurp(dir / "stale.tmp"), "keep me too");

    std::ofstream(dir / "file") << "keep me";
    const auto result =
        run({"--pty", (dir / "file").string(), "--out", (dir / "out").string()}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(slurp(dir / "file"), "keep me");
}

// ---- the pty as a serial line -------------------------------------------------

// What --input makes of bytes: the reference for the same bytes sent any other way.
std::vector<QImage> rendered(const std::string& bytes)
{
    TempDir dir;
    std::ofstream(dir / "in.bin", std::ios::binary) << bytes;
    const auto result =
        run({"--input", (dir / "in.bin").string(), "--out", (dir / "out").string()}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 0);
    std::vector<QImage> images;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) images.emplace_back(QString::fromStdString(line));
    return images;
}

struct PiecesCase {
    const char* name;
    std::vector<std::string> pieces;  // one open of the slave each
};

std::vector<PiecesCase> pieces_cases()
{
    std::string lines;
    for (int i = 0; i < 60; ++i) lines += "LINE " + std::to_string(i) + " OF THE SECOND JOB\n";
    return {
        // Header, image data and cut through three opens, as a serial host may send them.
        {"job_in_three_opens", {"\x1b@" + raster_header(8, 100), std::string(800, '\x55'), "TEXT\n" + cut()}},
        // A job cut short mid-image, then the next at once: on a serial line
        // the image takes the next job's bytes whatever the pause.
        {"job_cut_short_then_another",
         {raster_header(8, 100) + std::string(10, '\x55'), lines + cut(), "\x1b@NEXT JOB\n" + cut()}},
    };
}

class PtyPieces : public ::testing::TestWithParam<std::tuple<PiecesCase, int>> {};

TEST_P(PtyPieces, PrintTheSameWhateverThePausesBetweenOpens)
{
    const auto& [c, pause_ms] = GetParam();
    std::string all;
    for (const auto& piece : c.pieces) all += piece;
    const auto expected = rendered(all);
    ASSERT_FALSE(expected.empty());

    RunningPrinter printer(Transport::pty);
    ASSERT_TRUE(printer.up());
    for (const auto& piece : c.pieces) {
        {
            auto fd = printer.connect();
            ASSERT_TRUE(fd.valid());
            ASSERT_TRUE(write_all(fd.get(), piece));
        }
        std::this_thread::sleep_for(Ms(pause_ms));
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto line = printer.next_line(5s);
        ASSERT_TRUE(line && is_receipt(*line)) << "receipt " << i;
        EXPECT_TRUE(QImage(QString::fromStdString(*line)) == expected[i]) << "receipt " << i << ": " << *line;
    }
    printer.child().signal(SIGTERM);
    EXPECT_EQ(printer.child().read_rest(5s), "") << "more receipts than the same bytes give";
    EXPECT_EQ(printer.child().wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pty, PtyPieces,
                         ::testing::Combine(::testing::ValuesIn(pieces_cases()),
                                            ::testing::Values(0, 2, 10, 100)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_pause_" +
                                    std::to_string(std::get<1>(info.param)) + "ms";
                         });

class PtyReplies : public ::testing::TestWithParam<int> {};

// A reply is on its way back to the host whether or not a client has the port
// open; a host that wants a clean start flushes its input when it opens.
TEST_P(PtyReplies, AReplyLeftUnreadWaitsForTheNextOpenWhateverThePause)
{
    const int pause_ms = GetParam();
    RunningPrinter printer(Transport::pty, {"--paper-out"});
    ASSERT_TRUE(printer.up());
    PrinterState state;
    state.paper_out = true;
    auto leave_a_reply = [&] {
        auto fd = printer.connect();
        ASSERT_TRUE(write_all(fd.get(), status_request(1)));
        // Until the reply is there, unread.
        pollfd p{fd.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
    };
    leave_a_reply();
    std::this_thread::sleep_for(Ms(pause_ms));
    {
        auto fd = printer.connect();
        EXPECT_EQ(read_n(fd.get(), 2, 300ms), Bytes{*realtime_status_reply(1, state)});
    }
    leave_a_reply();
    std::this_thread::sleep_for(Ms(pause_ms));
    auto fd = printer.connect();
    ASSERT_EQ(::tcflush(fd.get(), TCIFLUSH), 0);
    ASSERT_TRUE(write_all(fd.get(), status_request(4)));
    EXPECT_EQ(read_n(fd.get(), 2, 300ms), Bytes{*realtime_status_reply(4, state)});
}

INSTANTIATE_TEST_SUITE_P(Pty, PtyReplies, ::testing::Values(0, 20, 200),
                         [](const auto& info) { return "pause_" + std::to_string(info.param) + "ms"; });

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
        ASSERT_TRUE(write_all(w.get(), "cover-open on\nstatus\n"));
    }
    auto state = child.read_line();
    ASSERT_TRUE(state);
    EXPECT_NE(state->find("cover-open=on"), std::string::npos);
    auto fd = open_pty(*path);
    ASSERT_TRUE(write_all(fd.get(), "UNCUT\n"));
    std::this_thread::sleep_for(100ms);
    child.write_stdin("quit\n");
    auto receipt = child.read_line();
    EXPECT_TRUE(receipt && is_receipt(*receipt));
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(fifo));
}

// ---- left running: readers, signals, idle clients ----------------------------

// Reads the first line, as a script does to learn the address, and never again.
TEST(Output, AReaderThatStopsReadingNeverStopsThePrinter)
{
    RunningPrinter printer(Transport::tcp);
    ASSERT_TRUE(printer.up());
    auto fd = printer.connect();
    ASSERT_TRUE(fd.valid());
    // Far more receipt paths than a pipe holds.
    std::string receipts;
    for (int i = 0; i < 3000; ++i) receipts += "R\n" + cut();
    ASSERT_TRUE(write_all(fd.get(), receipts, 60s));
    ASSERT_TRUE(write_all(fd.get(), status_request(1)));
    EXPECT_EQ(read_n(fd.get(), 1, 60s), Bytes{0x12}) << "no status reply";
    printer.child().signal(SIGTERM);
    EXPECT_EQ(printer.child().wait(30s), 0);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(printer.dir() / "out"))
        ++files;
    EXPECT_EQ(files, 3000);
    EXPECT_NE(slurp(printer.dir() / "stderr.txt").find("dropped"), std::string::npos);
}

struct SignalCase {
    int sig;
    bool window;  // the input read whole, then the window shown
};

class InputSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(InputSignals, EndTheProgramAndWriteTheUncutPart)
{
    const auto& c = GetParam();
    TempDir dir;
    std::vector<std::string> args{"--input", "-", "--out", (dir / "out").string()};
    if (c.window) args.push_back("--window");
    Child child(args, dir / "stderr.txt", {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(child.write_stdin("UNCUT\n"));
    if (c.window) {
        // Standard input ends; the window shows the result until closed.
        child.close_stdin();
        auto line = child.read_line();
        ASSERT_TRUE(line && is_receipt(*line));
        std::this_thread::sleep_for(200ms);
    } else {
        // Standard input stays open: the signal comes while it is read.
        std::this_thread::sleep_for(300ms);
    }
    child.signal(c.sig);
    const auto status = child.wait(15s);
    EXPECT_EQ(status, 0) << slurp(dir / "stderr.txt");
    if (!c.window) {
        auto line = child.read_line();
        EXPECT_TRUE(line && is_receipt(*line));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, InputSignals,
                         ::testing::Values(SignalCase{SIGINT, false}, SignalCase{SIGTERM, false},
                                           SignalCase{SIGHUP, false}, SignalCase{SIGINT, true},
                                           SignalCase{SIGTERM, true}, SignalCase{SIGHUP, true}),
                         [](const auto& info) {
                             return std::string(sigabbrev_np(info.param.sig)) +
                                    (info.param.window ? "_window" : "_reading");
                         });

TEST(Tcp, AClientThatSendsNothingIsDroppedSoTheNextIsServed)
{
    RunningPrinter printer(Transport::tcp, {"--idle-timeout", "1"});
    ASSERT_TRUE(printer.up());
    auto silent = printer.connect();
    ASSERT_TRUE(silent.valid());
    auto next = printer.connect();
    ASSERT_TRUE(next.valid());
    ASSERT_TRUE(write_all(next.get(), status_request(1)));
    EXPECT_EQ(read_n(next.get(), 1, 30s), Bytes{0x12});
    // The silent one was closed by the printer.
    EXPECT_EQ(read_n(silent.get(), 1, 5s), Bytes{});
    EXPECT_NE(slurp(printer.dir() / "stderr.txt").find("sent nothing"), std::string::npos);
}

// ---- receipts on disk ---------------------------------------------------------

// A folder that takes only a few receipts: a small tmpfs where it can be
// mounted (root), else nothing.
class SmallDisk {
public:
    explicit SmallDisk(const std::filesystem::path& at) : at_(at)
    {
        std::filesystem::create_directories(at);
        const std::string command = "mount -t tmpfs -o size=12k tmpfs '" + at.string() + "' 2>/dev/null";
        mounted_ = ::geteuid() == 0 && std::system(command.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) std::system(("umount '" + at_.string() + "'").c_str());
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Tall receipts, a few KiB of PNG each.
std::string striped_receipts(int count)
{
    std::string s;
    for (int r = 0; r < count; ++r) {
        s += raster_header(72, 400);
        for (int i = 0; i < 72 * 400; ++i) s += static_cast<char>((i * 7 + r) & 0xff);
        s += cut();
    }
    return s;
}

void expect_only_whole_receipts(const std::filesystem::path& out, const std::string& listed)
{
    std::istringstream lines(listed);
    int listed_count = 0;
    for (std::string line; std::getline(lines, line); ++listed_count) {
        ASSERT_TRUE(is_receipt(line)) << line;
        EXPECT_FALSE(QImage(QString::fromStdString(line)).isNull()) << "listed but not whole: " << line;
    }
    int on_disk = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
        ++on_disk;
    }
    EXPECT_EQ(on_disk, listed_count);
}

TEST(Receipts, AFullDiskIsReportedAndNothingHalfWrittenIsListed)
{
    TempDir dir;
    SmallDisk disk(dir / "out");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    std::ofstream(dir / "in.bin", std::ios::binary) << striped_receipts(12);
    const auto result =
        run({"--input", (dir / "in.bin").string(), "--out", (dir / "out").string()}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(slurp(dir / "stderr.txt").find("No space left on device"), std::string::npos)
        << slurp(dir / "stderr.txt");
    expect_only_whole_receipts(dir / "out", result.out);
}

TEST(Receipts, AFullDiskWhileServingIsReportedAndServingGoesOn)
{
    TempDir dir;
    SmallDisk disk(dir / "out");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    Child child({"--tcp", "0", "--out", (dir / "out").string()}, dir / "stderr.txt");
    auto address = child.read_line();
    ASSERT_TRUE(address);
    auto fd = connect_tcp(*address);
    ASSERT_TRUE(write_all(fd.get(), striped_receipts(12)));
    ASSERT_TRUE(write_all(fd.get(), status_request(1)));
    EXPECT_EQ(read_n(fd.get(), 1, 10s), Bytes{0x12});
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_NE(slurp(dir / "stderr.txt").find("No space left on device"), std::string::npos);
    expect_only_whole_receipts(dir / "out", child.read_rest(2s));
}

TEST(Receipts, AnUnwritableFolderFailsTheInput)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "out");
    std::filesystem::permissions(
        dir / "out", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                         std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                         std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    std::ofstream(dir / "in.bin", std::ios::binary) << "HELLO\n" + cut();
    std::filesystem::permissions(dir / "in.bin", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    // As nobody, since root may write anywhere.
    std::vector<std::string> args{"--input", (dir / "in.bin").string(), "--out", (dir / "out").string()};
    RunResult result;
    if (::geteuid() == 0) {
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", VPRINTER_BINARY});
        result = support::run("/usr/bin/setpriv", {.args = args, .stderr_file = dir / "stderr.txt"}, 30s);
    } else {
        result = run(args, dir / "stderr.txt");
    }
    EXPECT_EQ(result.status, 1) << slurp(dir / "stderr.txt");
    EXPECT_EQ(result.out, "");
    EXPECT_NE(slurp(dir / "stderr.txt").find("Permission denied"), std::string::npos)
        << slurp(dir / "stderr.txt");
}

TEST(Receipts, TwoPrintersSharingAFolderKeepEveryReceipt)
{
    TempDir dir;
    constexpr int each = 300;
    std::string stream;
    for (int i = 0; i < each; ++i) stream += "R " + std::to_string(i) + "\n" + cut();
    std::ofstream(dir / "in.bin", std::ios::binary) << stream;
    const std::vector<std::string> args{"--input", (dir / "in.bin").string(), "--out",
                                        (dir / "out").string()};
    std::filesystem::create_directories(dir / "out");
    Child first(args, dir / "stderr.txt");
    Child second(args, dir / "stderr.txt");
    const std::string listed = first.read_rest(60s) + second.read_rest(60s);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    std::set<std::string> paths;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(paths.insert(line).second) << "listed twice: " << line;
    EXPECT_EQ(paths.size(), 2u * each);
    expect_only_whole_receipts(dir / "out", listed);
    EXPECT_EQ(slurp(dir / "stderr.txt"), "");
}

TEST(Receipts, TheTopNumberIsNeverFollowedByZero)
{
    TempDir dir;
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    std::ofstream(out / "receipt-999999999.png") << "the last number";
    std::ofstream(out / "receipt-4294967295.png") << "beyond the numbers";
    std::ofstream(dir / "in.bin", std::ios::binary) << "HELLO\n" + cut();
    const auto result =
        run({"--input", (dir / "in.bin").string(), "--out", out.string()}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(out / "receipt-0000.png"));
    EXPECT_FALSE(std::filesystem::exists(out / "receipt-0001.png"));
    EXPECT_NE(slurp(dir / "stderr.txt").find("no receipt number left"), std::string::npos);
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
    const auto deadline = Clock::now() + 5s;
    while (slurp(dir / "stderr.txt").find("removed") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(slurp(dir / "stderr.txt").find("removed"), std::string::npos);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(slurp(fifo), "status\n");
}

// ---- a window without a display -----------------------------------------------

class NoDisplay : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(NoDisplay, ExitsOneWithAMessage)
{
    TempDir dir;
    std::ofstream(dir / "in.bin", std::ios::binary) << "HELLO\n";
    const auto result =
        run({"--input", (dir / "in.bin").string(), "--out", (dir / "out").string(), "--window"},
            dir / "stderr.txt", 30s, GetParam());
    EXPECT_EQ(result.status, 1) << slurp(dir / "stderr.txt");
    EXPECT_NE(slurp(dir / "stderr.txt").find("tivren-vprinter:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Window, NoDisplay,
    ::testing::Values(std::vector<std::string>{"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="},
                      std::vector<std::string>{"QT_QPA_PLATFORM=xcb", "DISPLAY=:97", "WAYLAND_DISPLAY="}),
    [](const auto& info) { return info.index == 0 ? "nothing_set" : "display_not_there"; });

// ---- line rate --------------------------------------------------------------

// Two downloaded graphics (GS ( L, function 83), each printed by key, then a cut.
std::string two_downloads_receipt()
{
    std::string s = "\x1b@";
    for (char key : {'1', '2'}) {
        const int width = 256;
        const int rows = 64;
        const int data = width / 8 * rows;
        const int p = 11 + data;
        s += std::string("\x1d(L", 3) + static_cast<char>(p & 0xff) + static_cast<char>(p >> 8);
        s += std::string("\x30\x53\x30", 3) + 'G' + key + '\x01';
        s += std::string{static_cast<char>(width & 0xff), static_cast<char>(width >> 8),
                         static_cast<char>(rows), '\0', '\x31'};
        for (int i = 0; i < data; ++i) {
            // Every byte value but DLE, so flow-control bytes travel as data too.
            auto b = static_cast<std::uint8_t>((i * 37 + key) & 0xff);
            s += static_cast<char>(b == 0x10 ? 0x11 : b);
        }
    }
    for (char key : {'1', '2'}) s += std::string("\x1d(L\x06\x00\x30\x55", 7) + 'G' + key + "\x01\x01";
    return s + "PACED\n" + cut();
}

class Paced : public ::testing::TestWithParam<bool> {};

TEST_P(Paced, SmallBufferLosesNothingAndKeepsTheLineRate)
{
    const bool ixon = GetParam();
    constexpr int baud = 38400;
    RunningPrinter printer(Transport::pty,
                           {"--baud", std::to_string(baud), "--buffer", "256", "--dump", "{dir}/dump"});
    ASSERT_TRUE(printer.up());
    const std::string receipt = two_downloads_receipt();
    const Bytes sent(receipt.begin(), receipt.end());
    auto fd = printer.connect(ixon);
    ASSERT_TRUE(fd.valid());
    Bytes from_printer;
    const auto start = Clock::now();
    ASSERT_TRUE(write_all(fd.get(), sent, 20s, &from_printer));
    auto line = printer.next_line(20s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(line && is_receipt(*line));
    const auto tail = read_n(fd.get(), 64, 300ms);
    from_printer.insert(from_printer.end(), tail.begin(), tail.end());

    const std::string dumped = slurp(printer.dir() / "dump");
    ASSERT_EQ(dumped.size(), sent.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), reinterpret_cast<const std::uint8_t*>(dumped.data())));

    const double line_rate = static_cast<double>(sent.size()) * 10 / baud;
    RecordProperty("paced_ratio", std::to_string(seconds / line_rate));
    std::cout << "paced: " << sent.size() << " bytes, line rate " << line_rate << " s, measured " << seconds
              << " s\n";
    EXPECT_GE(seconds, line_rate * 0.97) << "faster than the line";
    EXPECT_LE(seconds, line_rate * 2 + 2.0);

    if (ixon) {
        EXPECT_TRUE(from_printer.empty()) << "the line discipline takes XON/XOFF";
    } else {
        // The client saw the flow control: XOFF and XON alternating, ending open.
        ASSERT_GE(from_printer.size(), 2u) << ::testing::PrintToString(from_printer);
        for (std::size_t i = 0; i < from_printer.size(); ++i)
            EXPECT_EQ(from_printer[i], i % 2 ? 0x11 : 0x13) << i;
        EXPECT_EQ(from_printer.back(), 0x11);
    }
    QImage image(QString::fromStdString(*line));
    EXPECT_GE(image.height(), 128) << "both images printed";
}

INSTANTIATE_TEST_SUITE_P(FlowControl, Paced, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "client_ixon" : "client_raw"; });

struct HoldCase {
    int baud;
    std::size_t buffer;
    std::size_t bytes;
};

class XoffHold : public ::testing::TestWithParam<HoldCase> {};

// A raw client hands the pty a whole receipt at once, so most of it waits in
// the kernel. The printer must not read that backlog while its XOFF is out,
// or the XOFF lasts until the backlog is printed; nor swallow it at once after
// XON, or XOFF comes straight back and a client obeying it never gets to write.
TEST_P(XoffHold, LastsNoLongerThanTheMarksAllow)
{
    const auto& c = GetParam();
    RunningPrinter printer(Transport::pty, {"--baud", std::to_string(c.baud), "--buffer",
                                            std::to_string(c.buffer), "--dump", "{dir}/dump"});
    ASSERT_TRUE(printer.up());
    std::string receipt;
    for (int i = 0; receipt.size() + 48 < c.bytes; ++i)
        receipt += "LINE " + std::to_string(10000 + i) + std::string(36, '.') + "\n";
    receipt += cut();
    const Bytes sent(receipt.begin(), receipt.end());

    const Pacer marks({c.baud, c.buffer});
    const double per_byte = 10.0 / c.baud;
    const double bound =
        static_cast<double>(marks.high_water() + in_flight_after_xoff - marks.low_water()) * per_byte * 1.5 +
        0.3;
    const double line_time = static_cast<double>(sent.size()) * per_byte;

    auto fd = printer.connect();
    ASSERT_TRUE(fd.valid());
    std::span<const std::uint8_t> rest(sent);
    std::vector<std::pair<std::uint8_t, Clock::time_point>> flow;
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<Ms>(std::chrono::duration<double>(s));
    };
    const auto printed = Clock::now() + seconds(line_time + 0.5);
    const auto deadline = Clock::now() + seconds(line_time * 2 + 5);
    // Until the line has had time for everything and the last XOFF has been lifted.
    while ((!rest.empty() || Clock::now() < printed || flow.empty() || flow.back().first != xon) &&
           Clock::now() < deadline) {
        pollfd p{fd.get(), static_cast<short>(POLLIN | (rest.empty() ? 0 : POLLOUT)), 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (p.revents & POLLIN) {
            std::uint8_t buffer[64];
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) flow.emplace_back(buffer[i], Clock::now());
        }
        if (p.revents & POLLOUT) {
            const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
            if (n > 0) rest = rest.subspan(static_cast<std::size_t>(n));
        }
    }
    ASSERT_TRUE(rest.empty());
    ASSERT_GE(flow.size(), 2u);
    double longest = 0;
    double shortest_open = line_time;
    for (std::size_t i = 0; i < flow.size(); ++i) {
        ASSERT_EQ(flow[i].first, i % 2 ? xon : xoff) << i;
        const double since =
            i ? std::chrono::duration<double>(flow[i].second - flow[i - 1].second).count() : 0;
        if (i % 2)
            longest = std::max(longest, since);
        else if (i)
            shortest_open = std::min(shortest_open, since);
    }
    const double least_open = static_cast<double>(marks.high_water() - marks.low_water()) * per_byte / 2;
    std::cout << "xoff: " << flow.size() / 2 << " periods, longest " << longest << " s, bound " << bound
              << " s; shortest XON-to-XOFF " << shortest_open << " s (at least " << least_open << " s)\n";
    RecordProperty("longest_xoff_s", std::to_string(longest));
    EXPECT_LE(longest, bound);
    EXPECT_GE(shortest_open, least_open);

    auto line = printer.next_line(Ms(static_cast<int>(line_time * 1000) + 10000));
    ASSERT_TRUE(line && is_receipt(*line));
    const std::string dumped = slurp(printer.dir() / "dump");
    ASSERT_EQ(dumped.size(), sent.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), reinterpret_cast<const std::uint8_t*>(dumped.data())));
}

// The first row is the demo's case: the default buffer, a 5.5 KB receipt at 9600 baud.
INSTANTIATE_TEST_SUITE_P(FlowControl, XoffHold,
                         ::testing::Values(HoldCase{9600, 4096, 5600}, HoldCase{38400, 256, 8000}),
                         [](const auto& info) {
                             return std::to_string(info.param.baud) + "_baud_" +
                                    std::to_string(info.param.buffer) + "_buffer";
                         });

// ---- busy while writing flash -----------------------------------------------

// FS q with one 8 x 8 image.
std::string define_flash_image()
{
    return std::string("\x1cq\x01\x01\x00\x01\x00", 7) + std::string(8, '\xff');
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct BusyCase {
    int percent;  // --nv-busy; 100 is the default, given as no option
    int baud;     // 0: no pacing
};

class PtyFlashBusy : public ::testing::TestWithParam<BusyCase> {};

// The printer holds XOFF while it writes its flash and takes nothing: a host
// that sends a status request at once gets no answer, ever; one that waits
// for XON is answered.
TEST_P(PtyFlashBusy, OnlyAHostThatWaitsForXonIsAnswered)
{
    const auto& c = GetParam();
    std::vector<std::string> extra;
    if (c.percent != 100) extra.insert(extra.end(), {"--nv-busy", std::to_string(c.percent)});
    if (c.baud) extra.insert(extra.end(), {"--baud", std::to_string(c.baud)});
    RunningPrinter printer(Transport::pty, extra);
    ASSERT_TRUE(printer.up());
    const std::string define = define_flash_image();
    const Ms busy = escpos::nv::write_time(define.size()) * c.percent / 100;
    const Bytes answer{*realtime_status_reply(1, PrinterState{})};
    auto fd = printer.connect();
    ASSERT_TRUE(fd.valid());

    // With pacing the request is read, and answered, before the engine reaches
    // the definition ahead of it, so only the unpaced printer shows the loss.
    if (!c.baud) {
        const auto start = Clock::now();
        ASSERT_TRUE(write_all(fd.get(), define));
        ASSERT_TRUE(write_all(fd.get(), status_request(1)));
        EXPECT_EQ(read_n(fd.get(), 2, busy + 2s), (Bytes{xoff, xon}));
        const auto held = Clock::now() - start;
        EXPECT_GE(held, busy);
        EXPECT_LE(held, busy + 1s);
        EXPECT_EQ(read_n(fd.get(), 1, 300ms), Bytes{}) << "a request sent while busy is never answered";
    }

    const auto start = Clock::now();
    ASSERT_TRUE(write_all(fd.get(), define));
    EXPECT_EQ(read_n(fd.get(), 2, busy + 2s), (Bytes{xoff, xon}));
    EXPECT_GE(Clock::now() - start, busy);
    ASSERT_TRUE(write_all(fd.get(), status_request(1)));
    EXPECT_EQ(read_n(fd.get(), 1, 2s), answer);

    // The image was written each time; the lost request is reported once.
    ASSERT_TRUE(write_all(fd.get(), std::string("\x1cp\x01\x00", 4) + cut()));
    const auto line = printer.next_line();
    ASSERT_TRUE(line && is_receipt(*line));
    EXPECT_EQ(QImage(QString::fromStdString(*line)).height(), 8);
    const std::string err = slurp(printer.dir() / "stderr.txt");
    EXPECT_EQ(occurrences(err, "FS q wrote the flash memory"), c.baud ? 1u : 2u) << err;
    EXPECT_EQ(occurrences(err, "3 bytes lost while writing flash"), c.baud ? 0u : 1u) << err;
}

INSTANTIATE_TEST_SUITE_P(FlashWrite, PtyFlashBusy,
                         ::testing::Values(BusyCase{100, 0}, BusyCase{20, 0}, BusyCase{20, 9600}),
                         [](const auto& info) {
                             return std::to_string(info.param.percent) + "_percent" +
                                    (info.param.baud ? "_paced" : "");
                         });

// A network printer stops reading while it writes its flash: what the host
// sent waits in the socket, and nothing is lost.
TEST(TcpFlashBusy, ThePrinterStopsReadingAndLosesNothing)
{
    RunningPrinter printer(Transport::tcp, {"--nv-busy", "50", "--dump", "{dir}/dump"});
    ASSERT_TRUE(printer.up());
    const std::string define = define_flash_image();
    const Ms busy = escpos::nv::write_time(define.size()) * 50 / 100;
    const std::string stream =
        define + status_request(1) + std::string("\x1cp\x01\x00", 4) + "AFTER\n" + cut();
    auto fd = printer.connect();
    ASSERT_TRUE(fd.valid());
    const auto start = Clock::now();
    ASSERT_TRUE(write_all(fd.get(), stream));
    EXPECT_EQ(read_n(fd.get(), 1, busy + 2s), Bytes{*realtime_status_reply(1, PrinterState{})});
    EXPECT_GE(Clock::now() - start, busy) << "answered only once the printer reads again";
    const auto line = printer.next_line();
    ASSERT_TRUE(line && is_receipt(*line));
    EXPECT_GE(QImage(QString::fromStdString(*line)).height(), 8 + 24);
    EXPECT_EQ(slurp(printer.dir() / "dump"), stream);
}

}  // namespace
}  // namespace vprinter::test
