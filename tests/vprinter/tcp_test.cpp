// The TCP port: clients that vanish or send nothing.
#include "printer_fixture.h"

namespace vprinter::test {
namespace {

TEST(Tcp, ClientVanishingMidCommandLeavesItServing)
{
    RunningPrinter printer(Transport::tcp, {"--paper-out"});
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
    state.paper_out = true;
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

}  // namespace
}  // namespace vprinter::test
