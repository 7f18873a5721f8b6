// Line-rate printing: the buffer, XON/XOFF and the line rate.
#include "printer_fixture.h"

namespace vprinter::test {
namespace {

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

}  // namespace
}  // namespace vprinter::test
