// The pty as a serial line: idling, its link, and a stream that runs on across opens.
#include "printer_fixture.h"

namespace vprinter::test {
namespace {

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
    // One instance a link: the next starts once this one has ended.
    EXPECT_EQ(ok.stop(), 0);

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

// A second instance on a link that a live one serves is refused, and the first
// keeps its link; once the first has ended, however, the link is free again.
TEST(Pty, ASecondInstanceOnALiveLinkIsRefused)
{
    TempDir dir;
    const auto link = (dir / "printer").string();
    for (const bool killed : {false, true}) {
        Child first({"--pty", link, "--out", (dir / "out").string(), "--paper-out"}, dir / "stderr.txt");
        auto path = first.read_line();
        ASSERT_TRUE(path);
        const auto second = run({"--pty", link, "--out", (dir / "out").string()}, dir / "second.txt");
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.out, "");
        EXPECT_NE(slurp(dir / "second.txt").find("another tivren-vprinter"), std::string::npos)
            << slurp(dir / "second.txt");
        // The first still answers on its link.
        EXPECT_EQ(std::filesystem::read_symlink(link), *path);
        {
            auto fd = open_pty(link);
            ASSERT_TRUE(fd.valid());
            ASSERT_TRUE(write_all(fd.get(), status_request(4)));
            PrinterState state;
            state.paper_out = true;
            EXPECT_EQ(read_n(fd.get(), 1), Bytes{*realtime_status_reply(4, state)});
        }
        if (killed) {
            first.signal(SIGKILL);
            EXPECT_EQ(first.wait(), 128 + SIGKILL);
        } else {
            EXPECT_EQ(first.stop(), 0);
            EXPECT_FALSE(std::filesystem::exists(link + ".lock"));
        }
        // Free again: a new instance takes the link, stale or not.
        Child next({"--pty", link, "--out", (dir / "out").string()}, dir / "stderr.txt");
        EXPECT_TRUE(next.read_line()) << slurp(dir / "stderr.txt");
        EXPECT_EQ(next.stop(), 0);
    }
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

}  // namespace
}  // namespace vprinter::test
