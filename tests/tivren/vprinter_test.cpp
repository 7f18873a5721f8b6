// The library against the virtual printer, as a program uses them: what the
// calls report must be what the printer got.
#include "TivrenFuncs.h"
#include "child_process.h"
#include "support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace tivren::testing;
using tivren::support::ChildOptions;
using tivren::support::ChildProcess;

namespace {

#ifndef TIVREN_VPRINTER
#define TIVREN_VPRINTER ""
#endif

class VirtualPrinterTcp : public ::testing::Test {
protected:
    // --baud paces the printer as a line of that rate would; its buffer is 4 KiB.
    void start(std::vector<std::string> extra)
    {
        if (std::string(TIVREN_VPRINTER).empty())
            GTEST_SKIP() << "skipped: tivren-vprinter is not built here";
        std::vector<std::string> args{
            "--tcp", "0", "--out", (dir_ / "receipts").string(), "--state", (dir_ / "state").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        printer_ =
            std::make_unique<ChildProcess>(TIVREN_VPRINTER, ChildOptions{args, {}, dir_ / "vprinter.err"});
        const auto address = printer_->read_line();
        ASSERT_TRUE(address.has_value()) << read_file(dir_ / "vprinter.err");
        ::setenv("TIVREN_PORT_NET", ("tcp:" + *address).c_str(), 1);
        ASSERT_EQ(POS_Open("NET", 0, 0, 0, 0, 0), POS_SUCCESS);
    }
    void TearDown() override
    {
        POS_Close();
        ::unsetenv("TIVREN_PORT_NET");
    }
    TempDir dir_;
    std::unique_ptr<ChildProcess> printer_;
};

// The connection acknowledges far more than the printer's buffer holds: a
// flash download returns only once the printer itself answers again, so the
// status queries right after it are answered.
TEST_F(VirtualPrinterTcp, FlashDownloadReturnsOnceThePrinterAnswers)
{
    start({"--baud", "115200"});
    write_file(dir_ / "logo.bmp", bmp(Picture::filled(576, 400, true), 1, RowOrder::TopDown));
    const std::string logo = (dir_ / "logo.bmp").string();
    const char* files[] = {logo.c_str()};
    ASSERT_EQ(POS_PreDownloadBmpsToFlash(files, 1, 0), POS_SUCCESS);
    for (int query = 1; query <= 2; ++query) {
        unsigned char status = 0xAA;
        EXPECT_EQ(POS_RTQueryStatus(&status), POS_SUCCESS) << "query " << query;
        EXPECT_EQ(status, POS_STATUS_DRAWER_CLOSED) << "query " << query;
    }
}

// A job the library cut inside an image (the printer stopped reading, the
// write timed out): the printer holds the head of the image command and would
// take the next job as its data. Opened again, the port first completes the
// command and resets the printer, so the next receipt comes out.
TEST(VirtualPrinterLine, NextJobPrintsAfterAJobCutInsideAnImage)
{
    if (std::string(TIVREN_VPRINTER).empty()) GTEST_SKIP() << "skipped: tivren-vprinter is not built here";
    TempDir dir;
    const std::string link = (dir / "tty").string();
    ChildProcess printer(
        TIVREN_VPRINTER,
        ChildOptions{{"--pty", link, "--out", (dir / "receipts").string()}, {}, dir / "vprinter.err"});
    ASSERT_TRUE(printer.read_line().has_value()) << read_file(dir / "vprinter.err");
    write_file(dir / "big.bmp", bmp(Picture::filled(576, 2304, true), 1, RowOrder::TopDown));

    ASSERT_EQ(POS_Open(link.c_str(), 0, 0, 0, 0, 0), POS_SUCCESS);
    printer.signal(SIGSTOP);  // the printer stops reading
    EXPECT_EQ(POS_PreDownloadBmpToRAM((dir / "big.bmp").c_str(), 1), POS_ERR_TIMEOUT);
    printer.signal(SIGCONT);

    ASSERT_EQ(POS_Open(link.c_str(), 0, 0, 0, 0, 0), POS_SUCCESS);
    EXPECT_EQ(POS_S_TextOut("after", 0, 1, 1, 0, 0), POS_SUCCESS);
    EXPECT_EQ(POS_CutPaper(0, 0), POS_SUCCESS);
    EXPECT_EQ(POS_Close(), POS_SUCCESS);
    const auto receipt = printer.read_line();
    ASSERT_TRUE(receipt.has_value()) << "the cut never came: the job was taken as image data";
    EXPECT_NE(receipt->find("receipt-"), std::string::npos) << *receipt;
}

// A network printer's front: TCP connections one after another into the one
// input of a printer (the virtual printer on its pseudo-terminal), as a
// printer whose buffer outlives a connection. Its window is small, and it
// reads only while told to.
class NetworkFront {
public:
    explicit NetworkFront(const std::string& line)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            ::listen(listener_, 1) != 0)
            return;
        target_ = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        line_ = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (line_ < 0 || ::tcgetattr(line_, &t) != 0) return;
        ::cfmakeraw(&t);
        ::tcsetattr(line_, TCSANOW, &t);
        relay_ = std::thread([this] { relay(); });
    }
    ~NetworkFront()
    {
        stop_ = true;
        resume();
        if (relay_.joinable()) relay_.join();
        if (line_ >= 0) ::close(line_);
        ::close(listener_);
    }
    const std::string& target() const { return target_; }
    void resume()
    {
        std::lock_guard lock(m_);
        reading_ = true;
        changed_.notify_all();
    }
    // Bytes passed on from connection `n` (from 1) once it has ended; nullopt
    // when it has not ended within 10 s.
    std::optional<std::size_t> forwarded(std::size_t n)
    {
        std::unique_lock lock(m_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_.size() >= n; }))
            return std::nullopt;
        return ended_[n - 1];
    }

private:
    void relay()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            {
                std::unique_lock lock(m_);
                changed_.wait(lock, [&] { return reading_; });
            }
            std::size_t passed = 0;
            char buf[4096];
            for (;;) {
                // Looks at stop_ between reads, so a test that failed early still ends.
                pollfd in{c, POLLIN, 0};
                if (::poll(&in, 1, 50) == 0 && !stop_) continue;
                const ssize_t n = stop_ ? 0 : ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(line_, buf + done, static_cast<std::size_t>(n - done));
                    if (w <= 0) break;
                    done += w;
                    passed += static_cast<std::size_t>(w);
                }
            }
            ::close(c);
            std::lock_guard lock(m_);
            ended_.push_back(passed);
            changed_.notify_all();
        }
    }

    int listener_ = -1;
    int line_ = -1;
    std::string target_;
    std::thread relay_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable changed_;
    bool reading_ = false;
    std::vector<std::size_t> ended_;
};

// The port is given up on a printer that stopped reading, and the queue's
// tail dropped, reaching back past the last call into the image an earlier
// call sent: by POS_Close (1005), or by opening another port, whose result
// then says the job was cut (1010, where 1001 would hide it). Opened again,
// after another port was used and with its name in another case, the port
// completes that image command and resets the printer first, so the next
// receipt comes out.
struct GiveUp {
    std::string name;
    friend void PrintTo(const GiveUp& g, std::ostream* os) { *os << g.name; }
    bool by_opening_another;  // else POS_Close
    const char* reopened_as;
};

class CutInsideAnEarlierImage : public ::testing::TestWithParam<GiveUp> {};

TEST_P(CutInsideAnEarlierImage, IsCompletedAtTheNextOpenOfThatPort)
{
    if (std::string(TIVREN_VPRINTER).empty()) GTEST_SKIP() << "skipped: tivren-vprinter is not built here";
    TempDir dir;
    const std::string link = (dir / "tty").string();
    ChildProcess printer(
        TIVREN_VPRINTER,
        ChildOptions{{"--pty", link, "--out", (dir / "receipts").string()}, {}, dir / "vprinter.err"});
    ASSERT_TRUE(printer.read_line().has_value()) << read_file(dir / "vprinter.err");
    NetworkFront front(link);
    ASSERT_FALSE(front.target().empty());
    ::setenv("TIVREN_PORT_KITCHEN", front.target().c_str(), 1);
    ::setenv("TIVREN_PORT_ELSEWHERE", ("file:" + (dir / "elsewhere.bin").string()).c_str(), 1);
    constexpr int kWidth = 576, kHeight = 128;  // 9,216 bytes of raster: more than the front's window
    write_file(dir / "image.bmp", bmp(Picture::filled(kWidth, kHeight, true), 1, RowOrder::TopDown));

    ASSERT_EQ(POS_Open("KITCHEN", 0, 0, 0, 0, 0), POS_SUCCESS);
    ASSERT_EQ(POS_PreDownloadBmpToRAM((dir / "image.bmp").c_str(), 1), POS_SUCCESS);
    ASSERT_EQ(POS_S_TextOut("later call", 0, 1, 1, 0, 0), POS_SUCCESS);
    if (GetParam().by_opening_another) {
        EXPECT_EQ(POS_Open("ELSEWHERE", 0, 0, 0, 0, 0), POS_OPENED_PREVIOUS_JOB_CUT);
        EXPECT_EQ(POS_FeedLine(), POS_SUCCESS);
    } else {
        EXPECT_EQ(POS_Close(), POS_ERR_TIMEOUT);
    }
    front.resume();
    const auto head = front.forwarded(1);
    ASSERT_TRUE(head.has_value());
    // The printer got a head of the image command and no more.
    ASSERT_GT(*head, 0u);
    ASSERT_LT(*head, std::size_t{kWidth / 8 * kHeight});
    if (GetParam().by_opening_another)
        EXPECT_EQ(read_file(dir / "elsewhere.bin"), "\n") << "the other port got the filler";

    ASSERT_EQ(POS_Open(GetParam().reopened_as, 0, 0, 0, 0, 0), POS_SUCCESS);
    EXPECT_EQ(POS_S_TextOut("after", 0, 1, 1, 0, 0), POS_SUCCESS);
    EXPECT_EQ(POS_CutPaper(0, 0), POS_SUCCESS);
    EXPECT_EQ(POS_Close(), POS_SUCCESS);
    ::unsetenv("TIVREN_PORT_KITCHEN");
    ::unsetenv("TIVREN_PORT_ELSEWHERE");
    const auto receipt = printer.read_line();
    ASSERT_TRUE(receipt.has_value()) << "the cut never came: the job was taken as image data";
    EXPECT_NE(receipt->find("receipt-"), std::string::npos) << *receipt;
}

INSTANTIATE_TEST_SUITE_P(Table, CutInsideAnEarlierImage,
                         ::testing::Values(GiveUp{"ClosedThenOpenedAgain", false, "KITCHEN"},
                                           GiveUp{"OpenedOverThenOpenedInOtherCase", true, "kitchen"}),
                         [](const auto& info) { return info.param.name; });

// A network printer that prints slowly (a 115200 baud mechanism behind a
// 4 KiB buffer) takes a long receipt for longer than any fixed bound; the
// close waits while it takes bytes, and the receipt arrives whole.
TEST_F(VirtualPrinterTcp, CloseWaitsWhileASlowPrinterTakesTheJob)
{
    start({"--baud", "115200", "--buffer", "4096", "--dump", (dir_ / "dump.bin").string()});
    std::string sent;
    for (int i = 0; i < 600; ++i) {
        const std::string line = "LINE " + std::to_string(i) + " ................................";
        ASSERT_EQ(POS_S_TextOut(line.c_str(), 0, 1, 1, 0, 0), POS_SUCCESS) << i;
        ASSERT_EQ(POS_FeedLine(), POS_SUCCESS);
    }
    ASSERT_EQ(POS_CutPaper(0, 0), POS_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(POS_Close(), POS_SUCCESS);
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "the job was not longer than the old fixed bound; the test shows nothing";
    std::optional<std::string> receipt;
    while ((receipt = printer_->read_line(std::chrono::seconds(20))) &&
           receipt->find("receipt-") == std::string::npos) {}
    ASSERT_TRUE(receipt.has_value()) << read_file(dir_ / "vprinter.err");
    EXPECT_NE(read_file(dir_ / "dump.bin").find("LINE 599 "), std::string::npos);
}

}  // namespace
