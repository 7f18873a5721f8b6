// cups:QUEUE against a real scheduler: a cupsd the test starts in a private
// folder with its own configuration and socket, and a raw queue whose device
// is socket://127.0.0.1:PORT, served by tivren-vprinter --tcp. The receipt
// that comes out of the queue is the one printed over TCP directly, byte for
// byte and dot for dot; another application's job, sent while ours is open,
// prints before or after ours, never inside it.
#include "Receipt.h"
#include "child_process.h"
#include "support.h"
#include "common/unique_fd.h"
#include "tcp_printer.h"
#include "temp_dir.h"

#include <TivrenFuncs.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QImage>

#include <csignal>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tivren::common::UniqueFd;
using tivren::support::ChildOptions;
using tivren::support::ChildProcess;
using tivren::support::Ms;
using tivren::support::run;
using tivren::support::TempDir;
using tivren::testing::TcpPrinter;
using namespace std::chrono_literals;

const char* const kQueue = "receipts";

void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// cupsd in the foreground, its log on our pipe: the line saying it listens on
// its socket is the event that it takes connections. It ends with the test
// process however that ends (setpriv --pdeathsig), never left running.
class Scheduler {
public:
    Scheduler()
    {
        ::chmod(dir_.path().c_str(), 0755);  // the backends run as lp
        const auto d = dir_.path().string();
        for (const char* sub : {"spool", "tmp", "cache", "state"})
            std::filesystem::create_directory(dir_ / sub);
        write_text(dir_ / "cupsd.conf", "Listen " + socket() +
                                            "\nLogLevel info\nBrowsing No\nWebInterface No\n"
                                            "DefaultAuthType None\n"
                                            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                            "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                            "  </Limit>\n</Policy>\n");
        // As root, cupsd runs its backends as User and refuses root itself.
        std::string files = ::geteuid() == 0 ? "User lp\nGroup lp\n" : "";
        files += "ServerRoot " + d + "\nRequestRoot " + d + "/spool\nTempDir " + d + "/tmp\nCacheDir " + d +
                 "/cache\nStateDir " + d + "/state\nPrintcap " + d +
                 "/printcap\nErrorLog stderr\nAccessLog " + d + "/access_log\nPageLog " + d + "/page_log\n";
        write_text(dir_ / "cups-files.conf", files);
        child_.emplace(
            "/bin/sh",
            ChildOptions{.args = {"-c", "exec setpriv --pdeathsig TERM \"$0\" -f -c \"$1\" -s \"$2\" 2>&1",
                                  CUPSD, (dir_ / "cupsd.conf").string(),
                                  (dir_ / "cups-files.conf").string()}});
        while (auto line = child_->read_line(20s)) {
            log_ += *line + "\n";
            if (line->find("Listening to " + socket()) != std::string::npos) {
                up_ = true;
                break;
            }
        }
        ::setenv("CUPS_SERVER", socket().c_str(), 1);
    }
    ~Scheduler()
    {
        if (child_) {
            EXPECT_EQ(child_->stop(10s), 0) << "cupsd did not end cleanly on SIGTERM";
        }
    }

    bool up() const { return up_; }
    void signal(int sig) { child_->signal(sig); }
    std::string socket() const { return (dir_ / "cups.sock").string(); }
    std::string log() { return log_ + (child_ ? child_->read_rest(100ms) : std::string()); }

    // A client command (lpadmin, lp, lpstat) on this scheduler.
    tivren::support::RunResult client(const std::string& program, std::vector<std::string> args)
    {
        return run(program, ChildOptions{.args = std::move(args), .env = {"CUPS_SERVER=" + socket()}}, 30s);
    }

private:
    TempDir dir_{"tivren-cupsd"};
    std::optional<ChildProcess> child_;
    std::string log_;
    bool up_ = false;
};

class CupsQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(printer_.up()) << printer_.standard_error();
        ASSERT_TRUE(scheduler_.up()) << "cupsd did not start listening:\n" << scheduler_.log();
        const auto running = scheduler_.client(LPSTAT, {"-r"});
        ASSERT_EQ(running.out, "scheduler is running\n") << running.out;
        // No model: a raw queue, whose jobs reach the device untouched.
        const auto added =
            scheduler_.client(LPADMIN, {"-p", kQueue, "-v", "socket://127.0.0.1:" + printer_.port(), "-E"});
        ASSERT_EQ(added.status, 0) << added.out << scheduler_.log();
    }
    void TearDown() override
    {
        if (HasFailure()) std::cerr << "cupsd log:\n" << scheduler_.log();
        POS_Close();
    }

    TcpPrinter printer_{TIVREN_VPRINTER};
    Scheduler scheduler_;
};

// Two halves, so a test can act between them.
void first_half()
{
    static const char thanks[] = "\xD0\xBB\xD0\xBB\xBB\xDD\xB9\xCB";  // 谢谢惠顾 in GBK
    ASSERT_EQ(POS_S_TextOut("CUPS QUEUE", 0, 2, 2, POS_FONT_A, POS_FONT_STYLE_BOLD), POS_SUCCESS);
    ASSERT_EQ(POS_FeedLine(), POS_SUCCESS);
    ASSERT_EQ(POS_S_TextOut(thanks, 0, 1, 1, POS_FONT_GBK_A, POS_FONT_STYLE_NORMAL), POS_SUCCESS);
    ASSERT_EQ(POS_FeedLine(), POS_SUCCESS);
}
void second_half()
{
    static const char code[] = "{BCUPS-0042";
    ASSERT_EQ(POS_S_SetBarcode(code, 40, POS_BARCODE_CODE128, 2, 80, 0, 2, sizeof code - 1), POS_SUCCESS);
    ASSERT_EQ(POS_FeedLine(), POS_SUCCESS);
    ASSERT_EQ(POS_CutPaper(0, 0), POS_SUCCESS);
}

QImage picture(const std::filesystem::path& png) { return QImage(QString::fromStdString(png.string())); }

TEST_F(CupsQueue, PrintsTheReceiptPrintedOverTcp)
{
    ::setenv("TIVREN_PORT_DIRECT", ("tcp:" + printer_.address()).c_str(), 1);
    ASSERT_EQ(POS_Open("DIRECT", 0, 0, 0, 0, 0), POS_SUCCESS);
    first_half();
    second_half();
    ASSERT_EQ(POS_Close(), POS_SUCCESS);
    const auto direct = printer_.next_receipt();
    ASSERT_TRUE(direct) << printer_.standard_error();
    const std::string direct_bytes = printer_.dumped();

    ASSERT_EQ(POS_Open((std::string("cups:") + kQueue).c_str(), 0, 0, 0, 0, 0), POS_SUCCESS);
    first_half();
    second_half();
    // No back channel through a queue.
    unsigned char status = 0xEE;
    EXPECT_EQ(POS_RTQueryStatus(&status), POS_ERR_NO_ANSWER);
    EXPECT_EQ(status, 0xEE);
    ASSERT_EQ(POS_Close(), POS_SUCCESS);
    const auto queued = printer_.next_receipt();
    ASSERT_TRUE(queued) << printer_.standard_error();

    EXPECT_EQ(printer_.dumped(), direct_bytes + direct_bytes) << "the queue changed the bytes";
    const QImage a = picture(*direct), b = picture(*queued);
    ASSERT_FALSE(a.isNull());
    EXPECT_TRUE(a == b) << *direct << " and " << *queued << " differ";
    EXPECT_EQ(e2e::Receipt(QString::fromStdString(queued->string())).code128().value_or("(none)"),
              "CUPS-0042");
}

// One job from open to close: another application's job, queued while ours is
// open, comes out whole before or after ours. A job a call would let it in
// between the two halves.
TEST_F(CupsQueue, AnotherJobCannotLandInsideOurs)
{
    ::setenv("TIVREN_PORT_DIRECT", ("tcp:" + printer_.address()).c_str(), 1);
    ASSERT_EQ(POS_Open("DIRECT", 0, 0, 0, 0, 0), POS_SUCCESS);
    first_half();
    second_half();
    ASSERT_EQ(POS_Close(), POS_SUCCESS);
    const auto direct = printer_.next_receipt();
    ASSERT_TRUE(direct);
    const std::string ours = printer_.dumped();

    TempDir other_dir("tivren-other-job");
    const std::string other = std::string("OTHER APPLICATION\n\x1d\x56") + '\0';  // GS V 0: cut
    write_text(other_dir / "other.bin", other);

    ASSERT_EQ(POS_Open((std::string("cups:") + kQueue).c_str(), 0, 0, 0, 0, 0), POS_SUCCESS);
    first_half();
    const auto sent = scheduler_.client(LP, {"-d", kQueue, "-o", "raw", (other_dir / "other.bin").string()});
    ASSERT_EQ(sent.status, 0) << sent.out;
    second_half();
    ASSERT_EQ(POS_Close(), POS_SUCCESS);

    std::vector<std::filesystem::path> receipts;
    for (int i = 0; i < 2; ++i) {
        const auto png = printer_.next_receipt();
        ASSERT_TRUE(png) << "receipt " << i + 1 << " of 2 did not come\n" << printer_.standard_error();
        receipts.push_back(*png);
    }
    const std::string after = printer_.dumped().substr(ours.size());
    EXPECT_TRUE(after == ours + other || after == other + ours)
        << "the other job's bytes are not before or after ours, whole";
    const bool ours_first = after.starts_with(ours);
    EXPECT_TRUE(picture(receipts[ours_first ? 0 : 1]) == picture(*direct));
}

// A name the scheduler cannot have, a queue or scheduler that is not there,
// or a scheduler that never answers: the open fails within its bounds (a
// wait without one would hang here until CTest's timeout), and no port is
// open after it.
TEST_F(CupsQueue, OpenFailsWithoutAQueue)
{
    struct Case {
        const char* name;
        const char* server;  // nullptr: the test's scheduler
    };
    const Case cases[] = {
        {"cups:", nullptr},
        {"cups:two words", nullptr},
        {"cups:a/b", nullptr},
        {"cups:no-such-queue", nullptr},
        {"cups:receipts", "/nonexistent/cups.sock"},
        {"cups:receipts", "silent"},  // takes the connection, never answers: each wait is bounded
    };
    TempDir silent_dir("tivren-silent-scheduler");
    const std::string silent = (silent_dir / "cups.sock").string();
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(silent.size(), sizeof address.sun_path);
    silent.copy(address.sun_path, silent.size());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    const std::string ours = scheduler_.socket();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // libcups keeps the server it first used in each thread; a thread of its own reads this one.
        std::string server = !c.server ? ours : std::string(c.server) == "silent" ? silent : c.server;
        int32_t opened = 0;
        int32_t after = 0;
        std::thread([&] {
            ::setenv("CUPS_SERVER", server.c_str(), 1);
            opened = POS_Open(c.name, 0, 0, 0, 0, 0);
            after = POS_FeedLine();
        }).join();
        EXPECT_EQ(opened, POS_OPEN_FAILED);
        EXPECT_EQ(after, POS_ERR_NOT_OPEN);
    }
    ::setenv("CUPS_SERVER", ours.c_str(), 1);
    // The bad names never reached the scheduler as jobs; the missing queue made none either.
    const auto jobs = scheduler_.client(LPSTAT, {"-W", "all", "-o"});
    EXPECT_EQ(jobs.out, "");
}

// Opening another port closes the queue's port as POS_Close does: its job
// prints then, whole. The queue named through an override, as a program that
// opens LPT1 is pointed at it.
TEST_F(CupsQueue, OpeningAnotherPortEndsTheJob)
{
    ::setenv("TIVREN_PORT_LPT1", (std::string("cups:") + kQueue).c_str(), 1);
    ASSERT_EQ(POS_Open("LPT1", 0, 0, 0, 0, 0), POS_SUCCESS);
    first_half();
    second_half();
    ::setenv("TIVREN_PORT_NOWHERE", "file:/nonexistent/dir/x.bin", 1);
    ASSERT_EQ(POS_Open("NOWHERE", 0, 0, 0, 0, 0), POS_OPEN_FAILED);
    const auto png = printer_.next_receipt();
    ASSERT_TRUE(png) << printer_.standard_error();
    EXPECT_EQ(e2e::Receipt(QString::fromStdString(png->string())).code128().value_or("(none)"), "CUPS-0042");
}

// A process killed with its port open leaves a job the scheduler never
// prints (it has no end); the queue goes on, and the next receipt prints alone.
TEST_F(CupsQueue, JobOfAKilledProcessNeverPrints)
{
    // More than libcups buffers, so the bytes did reach the scheduler.
    ChildProcess killed(TIVREN_CUPS_HOLDER, ChildOptions{.args = {std::string("cups:") + kQueue},
                                                         .env = {"CUPS_SERVER=" + scheduler_.socket()}});
    ASSERT_EQ(killed.read_line(30s).value_or("(nothing)"), "printing");
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.wait(10s));

    ASSERT_EQ(POS_Open((std::string("cups:") + kQueue).c_str(), 0, 0, 0, 0, 0), POS_SUCCESS);
    first_half();
    second_half();
    ASSERT_EQ(POS_Close(), POS_SUCCESS);
    const auto png = printer_.next_receipt();
    ASSERT_TRUE(png) << printer_.standard_error();
    EXPECT_EQ(printer_.dumped().find("KILLED"), std::string::npos) << "the dead process's job printed";
    EXPECT_EQ(e2e::Receipt(QString::fromStdString(png->string())).code128().value_or("(none)"), "CUPS-0042");
}

// A scheduler that stops taking bytes fails the write within the write bound
// (1005) and the port with it; the cut-off job never prints and the next one
// prints alone.
TEST_F(CupsQueue, AStalledSchedulerFailsTheWriteWithinItsBound)
{
    TempDir images("tivren-cups-images");
    const auto big = images / "big.bmp";  // the largest image, 162 KiB of dots
    tivren::testing::write_file(big, tivren::testing::bmp(tivren::testing::Picture::filled(576, 2304, true),
                                                          1, tivren::testing::RowOrder::BottomUp));
    ASSERT_EQ(POS_Open((std::string("cups:") + kQueue).c_str(), 0, 0, 0, 0, 0), POS_SUCCESS);
    scheduler_.signal(SIGSTOP);
    // The socket's buffers take a few images; then nothing moves.
    int32_t result = POS_SUCCESS;
    for (int i = 0; i < 64 && result == POS_SUCCESS; ++i) result = POS_PreDownloadBmpToRAM(big.c_str(), 1);
    EXPECT_EQ(POS_FeedLine(), result) << "a failed port fails every printing call with its code";
    scheduler_.signal(SIGCONT);
    EXPECT_EQ(result, POS_ERR_TIMEOUT);
    EXPECT_EQ(POS_Close(), POS_SUCCESS);

    ASSERT_EQ(POS_Open((std::string("cups:") + kQueue).c_str(), 0, 0, 0, 0, 0), POS_SUCCESS);
    first_half();
    second_half();
    ASSERT_EQ(POS_Close(), POS_SUCCESS);
    ASSERT_TRUE(printer_.next_receipt()) << printer_.standard_error();
    EXPECT_LT(printer_.dumped().size(), 4096u) << "bytes of the cut-off job printed";
}

// A test-connection button: open, then close with nothing printed. The queue
// is healthy, so 1001 as on every other port, and the empty job is gone, not
// left held or refused.
TEST_F(CupsQueue, OpenAndCloseWithNothingPrintedSucceeds)
{
    ASSERT_EQ(POS_Open((std::string("cups:") + kQueue).c_str(), 0, 0, 0, 0, 0), POS_SUCCESS);
    EXPECT_EQ(POS_Close(), POS_SUCCESS);
    EXPECT_EQ(scheduler_.client(LPSTAT, {"-o"}).out, "") << "the empty job is still there";

    // And the queue prints the next receipt.
    ASSERT_EQ(POS_Open((std::string("cups:") + kQueue).c_str(), 0, 0, 0, 0, 0), POS_SUCCESS);
    first_half();
    second_half();
    ASSERT_EQ(POS_Close(), POS_SUCCESS);
    ASSERT_TRUE(printer_.next_receipt()) << printer_.standard_error();
}

// A scheduler that never answers the end of the job: the close gives up within
// its bounds and says so (1005), never 1001 from the answer to an earlier request.
TEST_F(CupsQueue, CloseThatGetsNoAnswerIsATimeout)
{
    ASSERT_EQ(POS_Open((std::string("cups:") + kQueue).c_str(), 0, 0, 0, 0, 0), POS_SUCCESS);
    first_half();
    second_half();
    scheduler_.signal(SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    const int32_t closed = POS_Close();
    const auto took = std::chrono::steady_clock::now() - start;
    scheduler_.signal(SIGCONT);
    EXPECT_EQ(closed, POS_ERR_TIMEOUT);
    // 2 s for the answer, 3 s for the cancel request, and some slack.
    EXPECT_LT(took, 8s);
}

// A program that forks while its queue port is open: the children, one that
// just exits and one that calls the library, never touch the parent's job,
// which prints whole when the parent closes it.
TEST_F(CupsQueue, ForkedChildrenLeaveTheParentsJobAlone)
{
    ChildProcess parent(TIVREN_CUPS_HOLDER, ChildOptions{.args = {std::string("cups:") + kQueue, "fork"},
                                                         .env = {"CUPS_SERVER=" + scheduler_.socket()}});
    // The inherited port is not the child's: its write fails, its close only lets go.
    EXPECT_EQ(parent.read_line(30s).value_or("(nothing)"), "child 1004 1001");
    EXPECT_EQ(parent.read_line(30s).value_or("(nothing)"), "closed 1001");
    EXPECT_EQ(parent.wait(10s), 0);
    ASSERT_TRUE(printer_.next_receipt()) << printer_.standard_error();
    const std::string printed = printer_.dumped();
    EXPECT_NE(printed.find("BEFORE THE CHILDREN 0"), std::string::npos);
    EXPECT_NE(printed.find("AFTER THE CHILDREN 9"), std::string::npos);
}

}  // namespace
