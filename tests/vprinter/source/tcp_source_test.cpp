// The TCP port: clients that vanish or send nothing.
#include "printer_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>

#include <cstddef>
#include <map>

namespace vprinter::test {
namespace {

TEST(Tcp, ClientVanishingMidCommandLeavesItServing)
{
    // Near-end: a state its reply shows that, unlike paper-out, stops no printing.
    RunningPrinter printer(Transport::tcp, {"--paper-near-end"});
    ASSERT_TRUE(printer.up());
    {
        auto fd = printer.connect();
        // Half an image, and a status request it will never read.
        ASSERT_TRUE(write_all(fd.get(), raster_header(8, 100) + std::string(10, '\x55') + status_request(1)));
    }
    // Served once the first has been dropped.
    auto fd = printer.connect();
    ASSERT_TRUE(fd.valid());
    // The next client's reply is its own, not the one left unread.
    ASSERT_TRUE(write_all(fd.get(), status_request(4)));
    PrinterState state;
    state.paper_near_end = true;
    EXPECT_EQ(read_n(fd.get(), 2, 300ms), Bytes{*realtime_status_reply(4, state)});
    // And its text prints as text, not as the rest of the image.
    ASSERT_TRUE(write_all(fd.get(), "HELLO\n" + cut()));
    auto line = printer.next_line(5s);
    ASSERT_TRUE(line && is_receipt(*line));
    expect_receipt_png(*line, 576, true);
}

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

// ---- many clients at once ----------------------------------------------------

// Connects without waiting; the connection completes (or fails) later.
UniqueFd start_connect(const std::string& host_port)
{
    const auto colon = host_port.rfind(':');
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(host_port.substr(colon + 1))));
    ::inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &addr.sin_addr);
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)
        return {};
    return fd;
}

// How a client's connection ended: "eof" when the printer closed it after
// reading everything, else what went wrong.
std::string wait_for_close(int fd, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return "timeout";
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return "eof";
        if (n < 0 && errno != EAGAIN && errno != EINTR) return std::strerror(errno);
    }
}

class ManyClients : public ::testing::TestWithParam<bool> {};

// A shop's worth of POS clients connect at once, each sends its receipt in
// pieces and then waits for the printer to close: every connection waits its
// turn and every receipt prints, never a reset or a receipt lost.
TEST_P(ManyClients, EveryQueuedClientIsServedInTurn)
{
    constexpr int clients = 100;
    std::vector<std::string> extra{"--idle-timeout", "0"};
    if (GetParam()) extra.insert(extra.end(), {"--baud", "1000000"});
    RunningPrinter printer(Transport::tcp, extra);
    ASSERT_TRUE(printer.up());
    std::vector<UniqueFd> fds;
    for (int i = 0; i < clients; ++i) {
        fds.push_back(start_connect(printer.address()));
        ASSERT_TRUE(fds.back().valid()) << "client " << i;
    }
    std::vector<std::string> receipts;
    for (int i = 0; i < clients; ++i)
        receipts.push_back("CLIENT " + std::to_string(i) + " OF MANY\n" + cut());
    constexpr int pieces = 4;
    for (int piece = 0; piece < pieces; ++piece) {
        for (int i = 0; i < clients; ++i) {
            const std::string& r = receipts[static_cast<std::size_t>(i)];
            const std::size_t from = r.size() * piece / pieces;
            const std::size_t to = r.size() * (piece + 1) / pieces;
            ASSERT_TRUE(write_all(fds[static_cast<std::size_t>(i)].get(),
                                  std::string_view(r).substr(from, to - from)))
                << "client " << i << " piece " << piece;
        }
    }
    for (auto& fd : fds) ::shutdown(fd.get(), SHUT_WR);
    const auto deadline = Clock::now() + 60s;
    std::map<std::string, int> endings;
    for (auto& fd : fds) ++endings[wait_for_close(fd.get(), deadline)];
    EXPECT_EQ(endings["eof"], clients) << ::testing::PrintToString(endings);
    std::set<std::string> paths;
    for (int i = 0; i < clients; ++i) {
        auto line = printer.next_line(10s);
        ASSERT_TRUE(line && is_receipt(*line)) << "receipt " << i;
        paths.insert(*line);
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(clients));
}

INSTANTIATE_TEST_SUITE_P(Tcp, ManyClients, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "paced" : "unpaced"; });

// With the line-rate buffer the engine answers GS r long after the client
// that asked has gone; that reply is nobody's, least of all the next client's.
TEST(Tcp, APacedReplyOfADepartedClientNeverReachesTheNext)
{
    RunningPrinter printer(Transport::tcp, {"--baud", "9600", "--paper-near-end"});
    ASSERT_TRUE(printer.up());
    {
        auto a = printer.connect();
        // A second of text at 9600 baud, then GS r 1 (paper sensor status).
        ASSERT_TRUE(write_all(a.get(), std::string(960, 'x') + "\x1dr\x01"));
    }
    auto b = printer.connect();
    ASSERT_TRUE(b.valid());
    ASSERT_TRUE(write_all(b.get(), "\x1dI\x01"));
    // Its own model ID, and nothing before it.
    EXPECT_EQ(read_n(b.get(), 1, 10s), Bytes{symbols::PrinterModel{}.model_id});
    // A stray reply would come before the one asked for; nothing follows it.
    ASSERT_TRUE(write_all(b.get(), status_request(1)));
    const auto next = read_n(b.get(), 1, 10s);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0] & 0x93, 0x12) << "a DLE EOT 1 reply, not the other client's paper status";
}

// A paced printer's socket takes little more than its own buffer: a client
// is not told a window of tens of kilobytes that the printer will read only
// much later (the kernel doubles the size asked for and has a floor).
TEST(Tcp, APacedPrintersWindowIsCloseToItsBuffer)
{
    RunningPrinter printer(Transport::tcp, {"--baud", "9600", "--buffer", "4096"});
    ASSERT_TRUE(printer.up());
    auto fd = printer.connect();
    ASSERT_TRUE(fd.valid());
    struct tcp_info info {};
    socklen_t len = sizeof info;
    ASSERT_EQ(::getsockopt(fd.get(), IPPROTO_TCP, TCP_INFO, &info, &len), 0);
    ASSERT_GE(len, offsetof(struct tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
        << "this kernel does not report the peer's window";
    EXPECT_GT(info.tcpi_snd_wnd, 0u);
    EXPECT_LE(info.tcpi_snd_wnd, 2u * 4096u) << "the window the printer offers";
}

}  // namespace
}  // namespace vprinter::test
