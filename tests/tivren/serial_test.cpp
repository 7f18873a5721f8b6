// Serial lines through a pseudo-terminal pair, and a raw TCP printer port.
#include "TivrenFuncs.h"
#include "child_process.h"
#include "support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <linux/sockios.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace tivren::testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The printer's end of a pseudo-terminal; the library opens the other end by path.
class Pty {
public:
    Pty()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
        slave_path_ = ::ptsname(master_);
    }
    ~Pty() { hang_up(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const char* path() const { return slave_path_.c_str(); }
    int fd() const { return master_; }
    void hang_up()
    {
        if (master_ >= 0) ::close(std::exchange(master_, -1));
    }

    // Whatever arrives within `quiet` of the last byte.
    std::string read_some(milliseconds quiet = milliseconds(100)) const
    {
        std::string out;
        char buf[4096];
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
            const ssize_t r = ::read(master_, buf, sizeof buf);
            if (r <= 0) break;
            out.append(buf, static_cast<std::size_t>(r));
        }
        return out;
    }

    termios settings() const
    {
        termios t{};
        ::tcgetattr(master_, &t);  // the pair shares the slave's settings
        return t;
    }

private:
    int master_ = -1;
    std::string slave_path_;
};

// Waits (at most 5 s) for `fd` to have something to read.
bool readable_within_5s(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1 && (p.revents & POLLIN);
}

// Waits until what the printer's end wrote is in the line's input, where the
// library reads it: seen through a descriptor of our own on the library's end.
void wait_line_input(const Pty& pty)
{
    const int own = ::open(pty.path(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(own, 0) << std::strerror(errno);
    EXPECT_TRUE(readable_within_5s(own));
    ::close(own);
}

// Answers every DLE EOT n with replies[n-1] (0 = stay silent) until stopped;
// the first answer comes after `first_delay` and with `prefix` before it.
class StatusPeer {
public:
    StatusPeer(const Pty& pty, std::array<std::uint8_t, 4> replies, std::string prefix = {},
               milliseconds first_delay = milliseconds(0))
        : thread_([this, fd = pty.fd(), replies, prefix, first_delay] {
              std::string pending;
              bool first = true;
              while (!stop_) {
                  pollfd p{fd, POLLIN, 0};
                  if (::poll(&p, 1, 20) <= 0) continue;
                  char buf[64];
                  const ssize_t r = ::read(fd, buf, sizeof buf);
                  if (r <= 0) return;
                  pending.append(buf, static_cast<std::size_t>(r));
                  for (std::size_t at;
                       (at = pending.find("\x10\x04")) != std::string::npos && at + 2 < pending.size();) {
                      const int n = pending[at + 2];
                      pending.erase(0, at + 3);
                      if (n < 1 || n > 4 || replies[n - 1] == 0) continue;
                      std::string answer = first ? prefix : std::string();
                      if (first) std::this_thread::sleep_for(first_delay);
                      first = false;
                      answer.push_back(static_cast<char>(replies[n - 1]));
                      if (::write(fd, answer.data(), answer.size()) < 0) return;
                  }
              }
          })
    {}
    ~StatusPeer()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SerialLine : public ::testing::Test {
protected:
    void TearDown() override { POS_Close(); }
    Pty pty_;
};

// A pseudo-terminal keeps the speed, stop bits and flow control it is given
// (it forces 8 bits, no parity: those are checked on the termios built).
struct LineCase {
    std::string name;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
    std::int32_t baud, bits, parity, stop, flow;
    speed_t speed;
    tcflag_t cflag_set, cflag_clear, iflag_set, iflag_clear;
};

class LineSettings : public SerialLine, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettings, AreAppliedRaw)
{
    const auto& c = GetParam();
    ASSERT_EQ(POS_Open(pty_.path(), c.baud, c.bits, c.parity, c.stop, c.flow), POS_SUCCESS);
    const termios t = pty_.settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & (c.cflag_set | CLOCAL | CREAD), c.cflag_set | CLOCAL | CREAD);
    EXPECT_EQ(t.c_cflag & c.cflag_clear, 0u);
    EXPECT_EQ(t.c_iflag & c.iflag_set, c.iflag_set);
    EXPECT_EQ(t.c_iflag & c.iflag_clear, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | ISTRIP), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSettings,
    ::testing::Values(
        // What the program passes: 8 data bits, no parity, one stop bit, XON/XOFF.
        // The library, not the kernel, obeys the printer's XOFF (IXON would hold back DLE EOT too).
        LineCase{"Program19200", 19200, 8, 0, 0, 1, B19200, 0, CSTOPB | CRTSCTS, IXOFF, IXON},
        LineCase{"Plain9600", 9600, 8, 0, 0, 0, B9600, 0, CSTOPB | CRTSCTS, 0, IXON | IXOFF},
        LineCase{"TwoStop38400", 38400, 7, 1, 2, 0, B38400, CSTOPB, CRTSCTS, 0, IXON | IXOFF},
        LineCase{"Hardware115200", 115200, 8, 2, 0, 2, B115200, CRTSCTS, CSTOPB, 0, IXON | IXOFF},
        LineCase{"Slow1200", 1200, 5, 0, 0, 0, B1200, 0, CSTOPB, 0, IXON | IXOFF}),
    [](const auto& info) { return info.param.name; });

struct BadLine {
    std::string name;
    friend void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }
    std::int32_t baud, bits, parity, stop, flow;
};

class BadLineSettings : public SerialLine, public ::testing::WithParamInterface<BadLine> {};

TEST_P(BadLineSettings, FailToOpen)
{
    const auto& c = GetParam();
    EXPECT_EQ(POS_Open(pty_.path(), c.baud, c.bits, c.parity, c.stop, c.flow), POS_OPEN_FAILED);
    EXPECT_EQ(POS_FeedLine(), POS_ERR_NOT_OPEN);
    // A failed open leaves the line free for the next attempt.
    EXPECT_EQ(POS_Open(pty_.path(), 9600, 8, 0, 0, 0), POS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadLineSettings,
    ::testing::Values(BadLine{"OddRate", 12345, 8, 0, 0, 0}, BadLine{"NegativeRate", -9600, 8, 0, 0, 0},
                      BadLine{"NineBits", 9600, 9, 0, 0, 0}, BadLine{"FourBits", 9600, 4, 0, 0, 0},
                      BadLine{"ParityThree", 9600, 8, 3, 0, 0}, BadLine{"OneAndAHalfStop", 9600, 8, 0, 1, 0},
                      BadLine{"FlowThree", 9600, 8, 0, 0, 3}),
    [](const auto& info) { return info.param.name; });

TEST_F(SerialLine, BytesArriveAsSent)
{
    ASSERT_EQ(POS_Open(pty_.path(), 19200, 8, 0, 0, 1), POS_SUCCESS);
    ASSERT_EQ(POS_SetLineSpacing(10), POS_SUCCESS);  // 0x0A must not become CR LF
    ASSERT_EQ(POS_S_TextOut("\r\n\x11\x13", 0, 1, 1, 0, 0), POS_SUCCESS);
    const std::string got = pty_.read_some();
    EXPECT_EQ(to_hex(got.substr(0, 3)), "1B 33 0A");
    EXPECT_EQ(to_hex(got.substr(got.size() - 4)), "0D 0A 11 13");
}

// The program opens its parallel port as ("LPT1", 0, 0, 0, 0, 0); pointed at a
// tty (a USB-serial adapter, the virtual printer) that line is used as it is set.
class NoSettings : public SerialLine {
protected:
    void SetUp() override
    {
        termios t = pty_.settings();
        cfsetispeed(&t, B4800);
        cfsetospeed(&t, B4800);
        t.c_cflag |= CSTOPB | CRTSCTS;
        t.c_iflag |= IXON | IXOFF | ICRNL;
        t.c_lflag |= ICANON | ECHO;
        t.c_oflag |= OPOST | ONLCR;
        ASSERT_EQ(::tcsetattr(pty_.fd(), TCSANOW, &t), 0);
        ::setenv("TIVREN_PORT_LPT1", pty_.path(), 1);
    }
    void TearDown() override
    {
        SerialLine::TearDown();
        ::unsetenv("TIVREN_PORT_LPT1");
    }
};

TEST_F(NoSettings, OpenRawAtTheLinesOwnSpeedWithoutFlowControl)
{
    ASSERT_EQ(POS_Open("LPT1", 0, 0, 0, 0, 0), POS_SUCCESS);
    const termios t = pty_.settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t{B4800});
    EXPECT_EQ(cfgetispeed(&t), speed_t{B4800});
    EXPECT_EQ(t.c_cflag & (CSTOPB | CLOCAL | CREAD), tcflag_t{CSTOPB | CLOCAL | CREAD});
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_F(NoSettings, BytesArriveAndStatusIsAnswered)
{
    ASSERT_EQ(POS_Open("LPT1", 0, 0, 0, 0, 0), POS_SUCCESS);
    ASSERT_EQ(POS_SetLineSpacing(10), POS_SUCCESS);
    ASSERT_EQ(POS_FeedLine(), POS_SUCCESS);
    EXPECT_EQ(to_hex(pty_.read_some()), "1B 33 0A 0A");
    StatusPeer peer(pty_, {0x12, 0x12, 0x12, 0x12});
    unsigned char status = 0xAA;
    ASSERT_EQ(POS_RTQueryStatus(&status), POS_SUCCESS);
    EXPECT_EQ(status, POS_STATUS_DRAWER_CLOSED);
}

TEST_F(SerialLine, SecondUserOfTheLineIsRefusedUntilClosed)
{
    ASSERT_EQ(POS_Open(pty_.path(), 9600, 8, 0, 0, 0), POS_SUCCESS);
    // A normal user is refused by the exclusive tty; root gets in, and the lock refuses.
    const int other = ::open(pty_.path(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (other >= 0) {
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }
    // Reopening the same line from the library closes the old one first.
    EXPECT_EQ(POS_Open(pty_.path(), 9600, 8, 0, 0, 0), POS_SUCCESS);
}

// Exclusive use of a tty belongs to the tty, not to the descriptor that asked
// for it: left set, anyone but root is refused the line from the first close on.
TEST_F(SerialLine, IsFreeForAnyUserAfterClose)
{
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(POS_Open(pty_.path(), 9600, 8, 0, 0, round % 2), POS_SUCCESS) << "round " << round;
        ASSERT_EQ(POS_Close(), POS_SUCCESS);
    }
    // Root would be let in either way, so ask the line itself too.
    const int other = ::open(pty_.path(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0) << std::strerror(errno);
    int exclusive = -1;
    EXPECT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(other);
}

// A process killed while it holds the line runs no close: the line must still
// open for a normal user (the unprivileged run checks it as nobody; as root,
// who is let in anyway, the line is asked directly).
TEST_F(SerialLine, IsFreeAfterItsHolderIsKilled)
{
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const char opened = POS_Open(pty_.path(), 19200, 8, 0, 0, 1) == POS_SUCCESS ? 'y' : 'n';
        if (::write(ready[1], &opened, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char opened = 0;
    EXPECT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ASSERT_EQ(opened, 'y');

    const int other = ::open(pty_.path(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0) << std::strerror(errno);
    int exclusive = -1;
    EXPECT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);  // the holder's lock went with it
    ::close(other);
    ASSERT_EQ(POS_Open(pty_.path(), 9600, 8, 0, 0, 0), POS_SUCCESS);
}

struct StatusCase {
    std::string name;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
    std::array<std::uint8_t, 4> replies;
    std::uint8_t expected;
};

class StatusQuery : public SerialLine, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusQuery, ComposesTheFourReplies)
{
    ASSERT_EQ(POS_Open(pty_.path(), 19200, 8, 0, 0, 1), POS_SUCCESS);
    StatusPeer peer(pty_, GetParam().replies);
    unsigned char status = 0xAA;
    ASSERT_EQ(POS_RTQueryStatus(&status), POS_SUCCESS);
    EXPECT_EQ(status, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StatusQuery,
                         ::testing::Values(StatusCase{"HealthyDrawerShut", {0x12, 0x12, 0x12, 0x12}, 0x01},
                                           StatusCase{"DrawerOpen", {0x16, 0x12, 0x12, 0x12}, 0x00},
                                           StatusCase{"Offline", {0x1A, 0x12, 0x12, 0x12}, 0x03},
                                           StatusCase{"CoverOpen", {0x1A, 0x16, 0x12, 0x12}, 0x07},
                                           StatusCase{
                                               "FeedButtonAloneIsNothing", {0x12, 0x1A, 0x12, 0x12}, 0x01},
                                           StatusCase{"MechanicalError", {0x1A, 0x52, 0x16, 0x12}, 0x13},
                                           StatusCase{"UnrecoverableError", {0x12, 0x12, 0x32, 0x12}, 0x11},
                                           StatusCase{"AutoRecoverableError", {0x12, 0x12, 0x52, 0x12}, 0x11},
                                           StatusCase{"CutterError", {0x1A, 0x52, 0x1A, 0x12}, 0x23},
                                           StatusCase{"PaperNearEnd", {0x12, 0x12, 0x12, 0x1E}, 0x41},
                                           StatusCase{"PaperOut", {0x1A, 0x32, 0x12, 0x72}, 0x83},
                                           StatusCase{"AllAtOnce", {0x1E, 0x76, 0x7E, 0x7E}, 0xF6}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SerialLine, StaleInputIsDiscardedBeforeAsking)
{
    ASSERT_EQ(POS_Open(pty_.path(), 9600, 8, 0, 0, 0), POS_SUCCESS);
    ASSERT_EQ(::write(pty_.fd(), "\x12\x12\x12\x12", 4), 4);  // a late answer to an earlier query
    wait_line_input(pty_);
    StatusPeer peer(pty_, {0x16, 0x12, 0x12, 0x12});
    unsigned char status = 0xAA;
    ASSERT_EQ(POS_RTQueryStatus(&status), POS_SUCCESS);
    EXPECT_EQ(status, 0x00);
}

TEST_F(SerialLine, BytesThatAreNotStatusRepliesAreSkipped)
{
    ASSERT_EQ(POS_Open(pty_.path(), 9600, 8, 0, 0, 0), POS_SUCCESS);
    StatusPeer peer(pty_, {0x16, 0x12, 0x12, 0x12}, std::string("\x00\x81\x11", 3));
    unsigned char status = 0xAA;
    ASSERT_EQ(POS_RTQueryStatus(&status), POS_SUCCESS);
    EXPECT_EQ(status, 0x00);
}

// A reply later than its 200 ms is not the answer to the next query's
// question: the drawer-open reply to DLE EOT 1, read as the reply to
// DLE EOT 2, would show a cover the printer never had open.
TEST_F(SerialLine, LateReplyIsNotTakenForTheNextAnswer)
{
    ASSERT_EQ(POS_Open(pty_.path(), 9600, 8, 0, 0, 0), POS_SUCCESS);
    StatusPeer peer(pty_, {0x16, 0x12, 0x12, 0x12}, {}, milliseconds(300));
    unsigned char status = 0xAA;
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_ERR_NO_ANSWER);
    const auto start = Clock::now();
    ASSERT_EQ(POS_RTQueryStatus(&status), POS_SUCCESS);
    EXPECT_EQ(status, 0x00);
    EXPECT_LT(Clock::now() - start, milliseconds(1200 + 4 * 200));
}

// A printer out of paper holds XOFF and still answers DLE EOT; ordinary data
// waits for its XON.
TEST_F(SerialLine, HoldingXoffStopsDataButNotStatusRequests)
{
    ASSERT_EQ(POS_Open(pty_.path(), 19200, 8, 0, 0, 1), POS_SUCCESS);
    ASSERT_EQ(::write(pty_.fd(), "\x13", 1), 1);
    wait_line_input(pty_);
    {
        StatusPeer peer(pty_, {0x1A, 0x32, 0x12, 0x72});  // offline, paper out
        unsigned char status = 0xAA;
        ASSERT_EQ(POS_RTQueryStatus(&status), POS_SUCCESS);
        EXPECT_EQ(status, POS_STATUS_DRAWER_CLOSED | POS_STATUS_OFFLINE | POS_STATUS_PAPER_OUT);
    }
    std::atomic<std::int32_t> fed{0};
    std::thread feeder([&] { fed = POS_CutPaper(0, 0); });
    EXPECT_EQ(pty_.read_some(milliseconds(300)), "");
    ASSERT_EQ(::write(pty_.fd(), "\x11", 1), 1);
    feeder.join();
    EXPECT_EQ(fed, POS_SUCCESS);
    EXPECT_EQ(to_hex(pty_.read_some()), "1D 56 00");
}

struct SilentCase {
    std::string name;
    friend void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }
    std::array<std::uint8_t, 4> replies;
};

class SilentPrinter : public SerialLine, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentPrinter, GivesNoAnswerWithinTheBound)
{
    ASSERT_EQ(POS_Open(pty_.path(), 9600, 8, 0, 0, 0), POS_SUCCESS);
    StatusPeer peer(pty_, GetParam().replies);
    unsigned char status = 0xAA;
    const auto start = Clock::now();
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_ERR_NO_ANSWER);
    const auto took = Clock::now() - start;
    EXPECT_EQ(status, 0xAA);
    EXPECT_GE(took, milliseconds(190));
    EXPECT_LT(took, milliseconds(600));  // one 200 ms wait, whichever reply is missing
    // And the line still works.
    EXPECT_EQ(POS_FeedLine(), POS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Table, SilentPrinter,
                         ::testing::Values(SilentCase{"Silent", {0, 0, 0, 0}},
                                           SilentCase{"StopsAfterTwo", {0x12, 0x12, 0, 0}},
                                           SilentCase{"OnlyGarbage", {0x80, 0x80, 0x80, 0x80}}),
                         [](const auto& info) { return info.param.name; });

// A picture big enough that the pseudo-terminal cannot take it at once.
class StuckLine : public SerialLine {
protected:
    void SetUp() override
    {
        write_file(dir_ / "big.bmp", bmp(Picture::filled(576, 2304, true), 1, RowOrder::TopDown));
        ASSERT_EQ(POS_Open(pty_.path(), 115200, 8, 0, 0, 0), POS_SUCCESS);
    }
    std::string big() const { return (dir_ / "big.bmp").string(); }
    TempDir dir_;
};

// With XON/XOFF the library paces the writes itself; a hang-up must end those too.
class HangUp : public StuckLine, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(HangUp, MidWriteFailsThenAFreshOpenWorks)
{
    ASSERT_EQ(POS_Open(pty_.path(), 115200, 8, 0, 0, GetParam()), POS_SUCCESS);
    // The printer leaves once the picture is on its way.
    std::thread printer_leaves([&] {
        readable_within_5s(pty_.fd());
        pty_.hang_up();
    });
    const auto start = Clock::now();
    EXPECT_EQ(POS_PreDownloadBmpToRAM(big().c_str(), 1), POS_ERR_WRITE);
    EXPECT_LT(Clock::now() - start, milliseconds(2500));
    printer_leaves.join();
    EXPECT_EQ(POS_FeedLine(), POS_ERR_WRITE);  // broken until reopened
    unsigned char status = 0;
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_ERR_NO_ANSWER);

    Pty fresh;
    ASSERT_EQ(POS_Open(fresh.path(), 9600, 8, 0, 0, 0), POS_SUCCESS);
    ASSERT_EQ(POS_FeedLine(), POS_SUCCESS);
    EXPECT_EQ(fresh.read_some(), "\n");
}

INSTANTIATE_TEST_SUITE_P(Flow, HangUp, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "None" : "XonXoff"; });

// A printer that stops taking bytes: the call that stalls times out after the
// bound and fails the port, so the calls after it cannot add bytes behind half
// a command, nor wait the bound again each.
struct Stall {
    std::string name;
    friend void PrintTo(const Stall& c, std::ostream* os) { *os << c.name; }
    std::int32_t flow;
    bool xoff;  // holds XOFF (the line stops), else just stops reading (the queue fills)
};

class StalledPrinter : public StuckLine, public ::testing::WithParamInterface<Stall> {};

TEST_P(StalledPrinter, TimesOutOnceThenFailsAtOnceUntilReopened)
{
    const auto& c = GetParam();
    ASSERT_EQ(POS_Open(pty_.path(), 115200, 8, 0, 0, c.flow), POS_SUCCESS);
    if (c.xoff) {
        ASSERT_EQ(::write(pty_.fd(), "\x13", 1), 1);
        wait_line_input(pty_);
    }
    auto start = Clock::now();
    EXPECT_EQ(POS_PreDownloadBmpToRAM(big().c_str(), 1), POS_ERR_TIMEOUT);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, milliseconds(2900));
    EXPECT_LT(took, milliseconds(6000));  // one 3 s stall, not two; room for a loaded machine
    const std::size_t image_command = 7 + 11 + 72u * 2304;
    const std::size_t first = pty_.read_some().size();  // the printer reads again
    EXPECT_LT(first, image_command);
    if (c.xoff) {
        ASSERT_EQ(::write(pty_.fd(), "\x11", 1), 1);
    }

    start = Clock::now();
    EXPECT_EQ(POS_S_TextOut("after", 0, 1, 1, 0, 0), POS_ERR_TIMEOUT);
    EXPECT_EQ(POS_FeedLine(), POS_ERR_TIMEOUT);
    EXPECT_EQ(POS_PreDownloadBmpToRAM(big().c_str(), 2), POS_ERR_TIMEOUT);
    unsigned char status = 0xAA;
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_ERR_NO_ANSWER);
    EXPECT_LT(Clock::now() - start, milliseconds(100));
    EXPECT_EQ(status, 0xAA);
    EXPECT_EQ(pty_.read_some(), "");  // the line takes bytes now, and none come

    if (c.xoff) {  // held before the first byte: nothing was cut
        EXPECT_EQ(first, 0u);
        ASSERT_EQ(POS_Open(pty_.path(), 115200, 8, 0, 0, c.flow), POS_SUCCESS);
        ASSERT_EQ(POS_FeedLine(), POS_SUCCESS);
        EXPECT_EQ(pty_.read_some(), "\n");
        return;
    }
    // Open again, the port first ends the image command the stall cut, with
    // exactly the bytes it lacked, and resets the printer (ESC @).
    std::string repair;
    std::thread reader([&] {
        char buf[4096];
        while (!repair.ends_with("\x1b\x40") && readable_within_5s(pty_.fd())) {
            const ssize_t r = ::read(pty_.fd(), buf, sizeof buf);
            if (r <= 0) break;
            repair.append(buf, static_cast<std::size_t>(r));
        }
    });
    EXPECT_EQ(POS_Open(pty_.path(), 115200, 8, 0, 0, c.flow), POS_SUCCESS);
    reader.join();
    ASSERT_TRUE(repair.ends_with("\x1b\x40"));
    EXPECT_EQ(first + repair.size() - 2, image_command);
    EXPECT_EQ(repair.find_first_not_of('\0'), repair.size() - 2);
    ASSERT_EQ(POS_FeedLine(), POS_SUCCESS);
    EXPECT_EQ(pty_.read_some(), "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, StalledPrinter,
                         ::testing::Values(Stall{"StopsReading", 0, false}, Stall{"HoldsXoff", 1, true}),
                         [](const auto& info) { return info.param.name; });

// A TCP socket bound to a free loopback port; the port's "tcp:" target, or
// empty when binding failed.
std::string bind_loopback(int socket_fd)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return {};
    if (::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    return "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// A raw network printer: bytes and status over one TCP connection.
TEST(TcpPort, SendsAndAnswersStatus)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string target = bind_loopback(server);
    ASSERT_FALSE(target.empty());
    ASSERT_EQ(::listen(server, 1), 0);
    ::setenv("TIVREN_PORT_COM2", target.c_str(), 1);

    std::string received;
    std::thread printer([&] {
        const int c = ::accept(server, nullptr, nullptr);
        char buf[256];
        for (ssize_t r; (r = ::read(c, buf, sizeof buf)) > 0;) {
            received.append(buf, static_cast<std::size_t>(r));
            if (received.size() >= 3 && received.compare(received.size() - 3, 2, "\x10\x04") == 0)
                if (::write(c, received.back() == 1 ? "\x16" : "\x12", 1) != 1) break;
        }
        ::close(c);
    });
    ASSERT_EQ(POS_Open("COM2", 19200, 8, 0, 0, 1), POS_SUCCESS);
    EXPECT_EQ(POS_PL_Print(), POS_SUCCESS);
    unsigned char status = 0xAA;
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_SUCCESS);
    EXPECT_EQ(status, 0x00);
    EXPECT_EQ(POS_Close(), POS_SUCCESS);
    printer.join();
    ::close(server);
    ::unsetenv("TIVREN_PORT_COM2");
    EXPECT_EQ(to_hex(received), "1B 0C 10 04 01 10 04 02 10 04 03 10 04 04");
}

TEST(TcpPort, RefusedConnectionFailsToOpen)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string target = bind_loopback(probe);  // bound, never listening
    ASSERT_FALSE(target.empty());
    ::setenv("TIVREN_PORT_LPT2", target.c_str(), 1);
    EXPECT_EQ(POS_Open("LPT2", 0, 0, 0, 0, 0), POS_OPEN_FAILED);
    ::unsetenv("TIVREN_PORT_LPT2");
    ::close(probe);
}

// A network printer that closes the connection after a job (as printers do
// when idle): the next call connects again, or fails, but never reports
// bytes as sent that went nowhere.
struct IdleClose {
    std::string name;
    friend void PrintTo(const IdleClose& c, std::ostream* os) { *os << c.name; }
    bool accepts_again;
    std::string says_before_closing;  // a status frame or a late reply, unread when the next call comes
    std::int32_t expected;
    std::string second_connection_gets;
};

// The library's own end of its connection to `port`, found by its peer.
int library_socket(std::uint16_t port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_port == htons(port))
            return fd;
    }
    return -1;
}

class PrinterClosesWhenIdle : public ::testing::TestWithParam<IdleClose> {};

TEST_P(PrinterClosesWhenIdle, NextCallReconnectsOrFails)
{
    const auto& c = GetParam();
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string target = bind_loopback(server);
    ASSERT_FALSE(target.empty());
    ASSERT_EQ(::listen(server, 2), 0);
    ::setenv("TIVREN_PORT_COM3", target.c_str(), 1);

    std::string first, second;
    std::thread printer([&] {
        const int one = ::accept(server, nullptr, nullptr);
        char buf[256];
        const ssize_t r = ::read(one, buf, sizeof buf);
        if (r > 0) first.assign(buf, static_cast<std::size_t>(r));
        if (!c.says_before_closing.empty() &&
            ::write(one, c.says_before_closing.data(), c.says_before_closing.size()) < 0)
            return;
        // A printer gone for good stops listening before its connection
        // closes, so the library's reconnect cannot land in the backlog.
        if (!c.accepts_again) {
            ::close(std::exchange(server, -1));
            ::close(one);
            return;
        }
        ::close(one);
        pollfd p{server, POLLIN, 0};
        if (::poll(&p, 1, 3000) != 1) return;
        const int two = ::accept(server, nullptr, nullptr);
        for (ssize_t n; (n = ::read(two, buf, sizeof buf)) > 0;)
            second.append(buf, static_cast<std::size_t>(n));
        ::close(two);
    });
    ASSERT_EQ(POS_Open("COM3", 0, 0, 0, 0, 0), POS_SUCCESS);
    EXPECT_EQ(POS_FeedLine(), POS_SUCCESS);
    // The printer's close has reached this end.
    const int client =
        library_socket(static_cast<std::uint16_t>(std::stoi(target.substr(target.rfind(':') + 1))));
    ASSERT_GE(client, 0);
    pollfd p{client, POLLRDHUP, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);

    EXPECT_EQ(POS_CutPaper(0, 0), c.expected);
    POS_Close();
    printer.join();
    if (server >= 0) ::close(server);
    ::unsetenv("TIVREN_PORT_COM3");
    EXPECT_EQ(first, "\n");
    EXPECT_EQ(to_hex(second), c.second_connection_gets);
}

INSTANTIATE_TEST_SUITE_P(Table, PrinterClosesWhenIdle,
                         ::testing::Values(IdleClose{"AcceptsAgain", true, "", POS_SUCCESS, "1D 56 00"},
                                           IdleClose{"StaleByteThenAcceptsAgain", true, "\x12", POS_SUCCESS,
                                                     "1D 56 00"},
                                           IdleClose{"GoneForGood", false, "", POS_ERR_WRITE, ""},
                                           IdleClose{"StaleByteThenGone", false, "\x12", POS_ERR_WRITE, ""}),
                         [](const auto& info) { return info.param.name; });

// A printer that takes the connection and never reads: the call that fills
// the connection fails within the bounds instead of reporting success.
TEST(TcpPort, PeerThatNeverReadsTimesOutWithinTheBound)
{
    TempDir dir;
    write_file(dir / "big.bmp", bmp(Picture::filled(576, 2304, true), 1, RowOrder::TopDown));
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string target = bind_loopback(server);
    ASSERT_FALSE(target.empty());
    ASSERT_EQ(::listen(server, 1), 0);
    ::setenv("TIVREN_PORT_COM4", target.c_str(), 1);
    ASSERT_EQ(POS_Open("COM4", 0, 0, 0, 0, 0), POS_SUCCESS);

    std::int32_t code = POS_SUCCESS;
    auto took = Clock::duration{};
    for (int image = 0; image < 99 && code == POS_SUCCESS; ++image) {
        const auto start = Clock::now();
        code = POS_PreDownloadBmpToRAM((dir / "big.bmp").c_str(), image);
        took = Clock::now() - start;
    }
    // The write stalls for 3 s; or, when filling the connection took long, the
    // 10 s user timeout has already dropped it for want of acknowledgements.
    EXPECT_TRUE(code == POS_ERR_TIMEOUT || code == POS_ERR_WRITE) << code;
    EXPECT_LT(took, milliseconds(6000));  // one 3 s stall, not two; room for a loaded machine
    EXPECT_EQ(POS_FeedLine(), code);
    POS_Close();
    ::unsetenv("TIVREN_PORT_COM4");
    ::close(server);
}

// A printer that takes the connection and stops reading, with a small window
// so what it has not taken stays unacknowledged on this side.
class PausedPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ASSERT_EQ(::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        target_ = bind_loopback(listener_);
        ASSERT_FALSE(target_.empty());
        ASSERT_EQ(::listen(listener_, 1), 0);
        ::setenv("TIVREN_PORT_COM6", target_.c_str(), 1);
        ASSERT_EQ(POS_Open("COM6", 0, 0, 0, 0, 0), POS_SUCCESS);
        peer_ = ::accept(listener_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
        // About 16 KB: more than the window, less than the call's own buffer.
        const std::string line(500, 'x');
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(POS_S_TextOut(line.c_str(), 0, 1, 1, 0, 0), POS_SUCCESS);
            sent_ += line.size();
        }
        client_ =
            library_socket(static_cast<std::uint16_t>(std::stoi(target_.substr(target_.rfind(':') + 1))));
        ASSERT_GE(client_, 0);
        int unacknowledged = 0;
        ASSERT_EQ(::ioctl(client_, SIOCOUTQ, &unacknowledged), 0);
        ASSERT_GT(unacknowledged, 0);
    }
    void TearDown() override
    {
        POS_Close();
        ::unsetenv("TIVREN_PORT_COM6");
        if (peer_ >= 0) ::close(peer_);
        ::close(listener_);
    }
    int listener_ = -1, peer_ = -1, client_ = -1;
    std::string target_;
    std::size_t sent_ = 0;
};

// The printer restarts (its reset reaches us) with bytes of ours unacknowledged:
// they are lost, and the close says so at once instead of waiting out its bound.
TEST_F(PausedPeer, ResetIsAWriteFailureAtOnce)
{
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ::close(std::exchange(peer_, -1));
    pollfd p{client_, 0, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);  // the reset has arrived
    const auto start = Clock::now();
    EXPECT_EQ(POS_Close(), POS_ERR_WRITE);
    EXPECT_LT(Clock::now() - start, milliseconds(500));
}

// A close that gives up on bytes the printer has not taken in its bound says
// they were dropped; then they must be: a printer that reads again later gets
// a reset, not the job the program was told was given up (and would print again).
TEST_F(PausedPeer, CloseThatGivesUpDropsTheBytes)
{
    const auto start = Clock::now();
    EXPECT_EQ(POS_Close(), POS_ERR_TIMEOUT);
    EXPECT_GE(Clock::now() - start, milliseconds(1900));
    std::size_t got = 0;
    char buf[4096];
    ssize_t r = 0;
    while ((r = ::read(peer_, buf, sizeof buf)) > 0) got += static_cast<std::size_t>(r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_LT(got, sent_);
}

// The same printer, when the program opens the port again instead of closing
// it (an Open button pressed twice): the new port is open, and the result says
// the old one's job was cut, which 1001 would hide.
TEST_F(PausedPeer, OpenOverItSaysTheJobWasCut)
{
    EXPECT_EQ(POS_Open("COM6", 0, 0, 0, 0, 0), POS_OPENED_PREVIOUS_JOB_CUT);
    EXPECT_EQ(POS_FeedLine(), POS_SUCCESS) << "the new port is open";
}

// A line that hung up refuses the request: 1004 and the port is failed, so
// the next query does not ask (1008).
TEST_F(SerialLine, StatusOnAHungUpLineFailsThePort)
{
    ASSERT_EQ(POS_Open(pty_.path(), 9600, 8, 0, 0, 0), POS_SUCCESS);
    pty_.hang_up();
    unsigned char status = 0xAA;
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_ERR_WRITE);
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_ERR_NO_ANSWER);
    EXPECT_EQ(POS_FeedLine(), POS_ERR_WRITE);
    EXPECT_EQ(status, 0xAA);
}

// A peer that streams bytes which are no status reply (a chattering device):
// each step of the query still ends at its deadline.
TEST_F(SerialLine, StatusIsBoundedWhileOtherBytesKeepComing)
{
    ASSERT_EQ(POS_Open(pty_.path(), 115200, 8, 0, 0, 0), POS_SUCCESS);
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        const std::string noise(256, '\0');
        while (!stop) {
            pollfd p{pty_.fd(), POLLOUT, 0};
            if (::poll(&p, 1, 20) == 1 && ::write(pty_.fd(), noise.data(), noise.size()) < 0) return;
            char sink[256];
            while (::read(pty_.fd(), sink, sizeof sink) > 0) {}
        }
    });
    ::fcntl(pty_.fd(), F_SETFL, ::fcntl(pty_.fd(), F_GETFL) | O_NONBLOCK);
    unsigned char status = 0xAA;
    auto start = Clock::now();
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_ERR_NO_ANSWER);
    EXPECT_LT(Clock::now() - start, milliseconds(800 + 400));
    // After a missed reply: at most the settling cap, then the four steps.
    start = Clock::now();
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_ERR_NO_ANSWER);
    EXPECT_LT(Clock::now() - start, milliseconds(1000 + 200 + 800 + 400));
    EXPECT_EQ(status, 0xAA);
    stop = true;
    chatter.join();
}

TEST(FilePortStatus, CannotBeReadSoGivesNoAnswer)
{
    TempDir dir;
    ::setenv("TIVREN_PORT_LPT1", ("file:" + (dir / "out").string()).c_str(), 1);
    ASSERT_EQ(POS_Open("LPT1", 0, 0, 0, 0, 0), POS_SUCCESS);
    unsigned char status = 0xAA;
    const auto start = Clock::now();
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_ERR_NO_ANSWER);
    EXPECT_LT(Clock::now() - start, milliseconds(50));
    EXPECT_EQ(read_file(dir / "out"), "");
    POS_Close();
    ::unsetenv("TIVREN_PORT_LPT1");
}

// A regular file as the device path takes the job as a file: port does,
// after what the file holds; nothing is read back from it as a reply.
TEST(DevicePath, RegularFileTakesTheJobAfterWhatItHolds)
{
    TempDir dir;
    const auto file = dir / "capture.bin";
    write_file(file, "EARLIER JOB, LONGER THAN THIS ONE\n");
    ASSERT_EQ(POS_Open(file.c_str(), 0, 0, 0, 0, 0), POS_SUCCESS);
    EXPECT_EQ(POS_FeedLine(), POS_SUCCESS);
    unsigned char status = 0xAA;
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_ERR_NO_ANSWER);
    EXPECT_EQ(status, 0xAA);
    EXPECT_EQ(POS_FeedLine(), POS_SUCCESS);
    EXPECT_EQ(POS_Close(), POS_SUCCESS);
    EXPECT_EQ(read_file(file), "EARLIER JOB, LONGER THAN THIS ONE\n\n\n");
}

// A FIFO as the device path: the program reading it stands in for the
// printer. It is written only (a status query cannot read the job back), the
// open fails while nobody reads it, and the close waits until the reader has
// read everything.
TEST(DevicePath, FifoIsWrittenOnlyAndItsReaderGetsTheJob)
{
    using tivren::support::ChildOptions;
    using tivren::support::ChildProcess;
    TempDir dir;
    const auto fifo = dir / "printer";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(POS_Open(fifo.c_str(), 0, 0, 0, 0, 0), POS_OPEN_FAILED) << "nobody reads the FIFO";
    EXPECT_EQ(POS_FeedLine(), POS_ERR_NOT_OPEN);

    ChildProcess reader(
        "/bin/sh", ChildOptions{{"-c", "exec 3<>\"$0\"; echo ready; exec head -c 5 <&3", fifo.string()}});
    ASSERT_EQ(reader.read_line().value_or("(nothing)"), "ready");
    ASSERT_EQ(POS_Open(fifo.c_str(), 0, 0, 0, 0, 0), POS_SUCCESS);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(POS_FeedLine(), POS_SUCCESS);
    unsigned char status = 0xAA;
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_ERR_NO_ANSWER);
    EXPECT_EQ(status, 0xAA);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(POS_FeedLine(), POS_SUCCESS);
    EXPECT_EQ(POS_Close(), POS_SUCCESS);
    EXPECT_EQ(reader.read_rest(), "\n\n\n\n\n");
}

}  // namespace

namespace {

// Standard error of this process, captured between construction and text().
class StderrCapture {
public:
    StderrCapture() : saved_(::dup(STDERR_FILENO))
    {
        const int file = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~StderrCapture() { restore(); }
    std::string text()
    {
        restore();
        return read_file(dir_ / "stderr");
    }

private:
    void restore()
    {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(std::exchange(saved_, -1));
    }
    TempDir dir_;
    int saved_;
};

// With TIVREN_DEBUG=1 a failed POS_Open says, in one line, what it tried and why.
class FailureReason : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TIVREN_DEBUG", "1", 1); }
    void TearDown() override
    {
        ::unsetenv("TIVREN_DEBUG");
        ::unsetenv("TIVREN_PORT_COM5");
    }
    Pty pty_;
};

struct ReasonCase {
    std::string name;
    friend void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }
    // Readies the failure; gives the port name and the baud to open with.
    std::function<std::pair<std::string, std::int32_t>(const Pty&, std::vector<int>& keep)> arrange;
    std::vector<std::string> says;  // each somewhere in the line
};

class FailureReasons : public FailureReason, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(FailureReasons, OneLineWithTheCause)
{
    std::vector<int> keep;  // descriptors the case holds open
    const auto [port, baud] = GetParam().arrange(pty_, keep);
    std::string said;
    {
        StderrCapture capture;
        EXPECT_EQ(POS_Open(port.c_str(), baud, 8, 0, 0, 0), POS_OPEN_FAILED);
        said = capture.text();
    }
    for (const int fd : keep) ::close(fd);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(said.starts_with("tivren: ")) << said;
    for (const auto& part : GetParam().says) EXPECT_NE(said.find(part), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureReasons,
    ::testing::Values(ReasonCase{"MissingDevice",
                                 [](const Pty&, std::vector<int>&) {
                                     return std::pair{std::string("/dev/tivren-none"), 9600};
                                 },
                                 {"open /dev/tivren-none: " + std::string(std::strerror(ENOENT))}},
                      ReasonCase{"UnknownName",
                                 [](const Pty&, std::vector<int>&) {
                                     return std::pair{std::string("PRN"), 9600};
                                 },
                                 {"open PRN: unknown port name"}},
                      ReasonCase{"LineInUse",
                                 [](const Pty& pty, std::vector<int>& keep) {
                                     keep.push_back(::open(pty.path(), O_RDWR | O_NOCTTY | O_CLOEXEC));
                                     ::flock(keep.back(), LOCK_EX | LOCK_NB);
                                     return std::pair{std::string(pty.path()), 9600};
                                 },
                                 {"open /dev/pts/", std::strerror(EBUSY)}},
                      ReasonCase{"UnsupportedSettings",
                                 [](const Pty& pty, std::vector<int>&) {
                                     return std::pair{std::string(pty.path()), 12345};
                                 },
                                 {"open /dev/pts/", "unsupported serial settings"}},
                      ReasonCase{"RefusedConnection",
                                 [](const Pty&, std::vector<int>& keep) {
                                     keep.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                                     ::setenv("TIVREN_PORT_COM5", bind_loopback(keep.back()).c_str(), 1);
                                     return std::pair{std::string("COM5"), 9600};
                                 },
                                 {"connect tcp:127.0.0.1:", std::strerror(ECONNREFUSED)}}),
    [](const auto& info) { return info.param.name; });

// With TIVREN_DEBUG=1 every failing call says, in one line, the call, the
// argument at fault and its value, and for a bitmap where it was looked for.
struct CallCase {
    std::string name;
    friend void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }
    std::function<std::int32_t()> call;
    std::int32_t expected;
    std::vector<std::string> says;
};

class CallFailures : public ::testing::TestWithParam<CallCase> {
protected:
    void SetUp() override
    {
        ::setenv("TIVREN_PORT_LPT1", ("file:" + (dir_ / "out").string()).c_str(), 1);
        ASSERT_EQ(POS_Open("LPT1", 0, 0, 0, 0, 0), POS_SUCCESS);
        ::setenv("TIVREN_DEBUG", "1", 1);
    }
    void TearDown() override
    {
        ::unsetenv("TIVREN_DEBUG");
        POS_Close();
        ::unsetenv("TIVREN_PORT_LPT1");
        ::unsetenv("TIVREN_PORT_KITCHEN");
    }
    TempDir dir_;
};

TEST_P(CallFailures, SayWhatToFix)
{
    std::string said;
    {
        StderrCapture capture;
        EXPECT_EQ(GetParam().call(), GetParam().expected);
        said = capture.text();
    }
    EXPECT_GE(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(said.starts_with("tivren: ")) << said;
    for (const auto& part : GetParam().says) EXPECT_NE(said.find(part), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CallFailures,
    ::testing::Values(CallCase{"StyleBit",
                               [] { return POS_S_TextOut("ab", 0, 1, 1, 0, 0x0001); },
                               POS_ERR_BAD_ARGUMENT,
                               {"POS_S_TextOut", "style=0x0001", "style bits 0x0001 are no style"}},
                      CallCase{"BarcodeLengthOutOfRange",
                               [] { return POS_S_SetBarcode("12345", 7, 73, 2, 50, 1, 2, 300); },
                               POS_ERR_BAD_ARGUMENT,
                               {"POS_S_SetBarcode (data=\"12345\", x=7, type=73, module_width=2, height=50, "
                                "hri_font=1, hri_position=2, length=300)",
                                "length 300 is not 1 to 255"}},
                      CallCase{
                          "BarcodeDataShorterThanLength",
                          [] { return POS_PL_SetBarcode("123", 5, 6, 73, 3, 40, 0, 1, 8); },
                          POS_ERR_BAD_ARGUMENT,
                          {"POS_PL_SetBarcode (data=\"123\", x=5, y=6, type=73, module_width=3, height=40, "
                           "hri_font=0, hri_position=1, length=8)",
                           "the data ends after 3 bytes"}},
                      CallCase{"MissingBitmap",
                               [] { return POS_PreDownloadBmpToRAM("NoSuchLogo.bmp", 1); },
                               POS_ERR_FILE,
                               {"bitmap NoSuchLogo.bmp", "looked in the working directory",
                                "POS_PreDownloadBmpToRAM", "file=\"NoSuchLogo.bmp\""}},
                      CallCase{"UnsupportedSerialSetting",
                               [] {
                                   Pty pty;
                                   return POS_Open(pty.path(), 9600, 9, 0, 0, 0);
                               },
                               POS_OPEN_FAILED,
                               {"unsupported serial settings: data bits 9 (5 to 8)"}},
                      CallCase{"UnknownPortValue",
                               [] {
                                   ::setenv("TIVREN_PORT_KITCHEN", "lpt9", 1);
                                   return POS_Open("kitchen", 0, 0, 0, 0, 0);
                               },
                               POS_OPEN_FAILED,
                               {"open kitchen", "TIVREN_PORT_KITCHEN=\"lpt9\""}},
                      CallCase{"FlashLargerThanPrintersKeep",
                               [] {
                                   TempDir dir;
                                   const auto huge = (dir / "huge.bmp").string();
                                   write_file(huge,
                                              bmp(Picture::filled(576, 2304, true), 1, RowOrder::TopDown));
                                   const std::vector<const char*> list(7, huge.c_str());
                                   return POS_PreDownloadBmpsToFlash(list.data(), 7, 0);
                               },
                               POS_ERR_BITMAP,
                               {"flash LPT1: 1161216 bytes of image data; printers keep at most 1048576"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(FailureReason, NothingIsSaidWithoutTheVariable)
{
    ::unsetenv("TIVREN_DEBUG");
    StderrCapture capture;
    EXPECT_EQ(POS_Open("/dev/tivren-none", 9600, 8, 0, 0, 0), POS_OPEN_FAILED);
    EXPECT_EQ(capture.text(), "");
}

// A program started from a menu has no TIVREN_PORT_ variables: the user's ports file names the port.
TEST(PortsFile, NamesAPortForAProgramWithoutVariables)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "config/tivren");
    write_file(dir / "config/tivren/ports",
               "# receipts\nkitchen = file:" + (dir / "out").string() + "\nbroken line\n");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("TIVREN_DEBUG", "1", 1);
    std::string said;
    {
        StderrCapture capture;
        ASSERT_EQ(POS_Open("KITCHEN", 0, 0, 0, 0, 0), POS_SUCCESS);
        said = capture.text();
    }
    ::unsetenv("TIVREN_DEBUG");
    EXPECT_EQ(POS_FeedLine(), POS_SUCCESS);
    EXPECT_EQ(POS_Close(), POS_SUCCESS);
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(read_file(dir / "out"), "\n");
    EXPECT_NE(said.find((dir / "config/tivren/ports:3").string()), std::string::npos) << said;
}

}  // namespace
