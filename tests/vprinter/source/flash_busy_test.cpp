// Busy while writing flash: what a host that waits, and one that does not, gets.
#include "printer_fixture.h"

namespace vprinter::test {
namespace {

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
