// The session over the memory transport: failures, broken ports and status steps.
#include "encoder.h"
#include "memory_transport.h"
#include "printer.h"

#include <escpos/command_length.h>

#include <gtest/gtest.h>

using namespace tivren;

namespace {

class Session : public ::testing::Test {
protected:
    void SetUp() override { printer_.adopt(std::make_unique<MemoryTransport>(mem_)); }

    std::shared_ptr<MemoryTransport::Shared> mem_ = std::make_shared<MemoryTransport::Shared>();
    Printer printer_;
};

// A write cut short leaves half a command in the printer: the rest is dropped
// and nothing more goes out until the port is opened again.
class FailedWrite : public Session, public ::testing::WithParamInterface<Code> {};

TEST_P(FailedWrite, FailsThePortUntilReopened)
{
    const Code why = GetParam();
    mem_->next_write = why;
    mem_->taken_before_failing = 1;
    EXPECT_EQ(printer_.send(enc::cut_paper(0, 0)), why);
    EXPECT_EQ(mem_->output_discards, 1);
    mem_->next_write = Code::Success;  // the device would accept again, but we do not try
    EXPECT_EQ(printer_.send(enc::feed_line()), why);
    EXPECT_EQ(printer_.set_motion_unit(180, 180), why);
    EXPECT_EQ(printer_.download_ram_image("/nonexistent/Look.bmp", 0), why);  // before the file
    std::uint8_t status = 0;
    EXPECT_EQ(printer_.query_status(status), Code::NoAnswer);
    EXPECT_EQ(mem_->discards, 0);
    EXPECT_TRUE(mem_->writes.empty());
    EXPECT_EQ(printer_.send(enc::set_mode(3)), Code::BadArgument);  // arguments still come first
    EXPECT_EQ(printer_.close(), Code::Success);
    EXPECT_EQ(printer_.send(enc::feed_line()), Code::NotOpen);

    // The same port again: the cut command's other two bytes first, then ESC @.
    printer_.adopt(std::make_unique<MemoryTransport>(mem_));
    EXPECT_EQ(printer_.send(enc::feed_line()), Code::Success);
    ASSERT_EQ(mem_->writes.size(), 2u);
    EXPECT_EQ(mem_->writes[0], (Bytes{0x00, 0x00, 0x1B, 0x40}));
}

INSTANTIATE_TEST_SUITE_P(Codes, FailedWrite, ::testing::Values(Code::Timeout, Code::WriteFailed),
                         [](const auto& info) {
                             return info.param == Code::Timeout ? "Timeout" : "WriteFailed";
                         });

// A status request the line took none of cut nothing off; one it took part of did.
TEST_F(Session, StatusRequestNotTakenLeavesThePortUsable)
{
    mem_->next_write = Code::Timeout;
    std::uint8_t status = 0xAA;
    EXPECT_EQ(printer_.query_status(status), Code::NoAnswer);
    EXPECT_EQ(mem_->output_discards, 0);
    mem_->next_write = Code::Success;
    EXPECT_EQ(printer_.send(enc::feed_line()), Code::Success);
}

TEST_F(Session, StatusRequestCutShortFailsThePort)
{
    mem_->next_write = Code::Timeout;
    mem_->taken_before_failing = 2;
    std::uint8_t status = 0xAA;
    EXPECT_EQ(printer_.query_status(status), Code::Timeout);
    EXPECT_EQ(status, 0xAA);
    EXPECT_EQ(mem_->output_discards, 1);
    mem_->next_write = Code::Success;
    EXPECT_EQ(printer_.send(enc::feed_line()), Code::Timeout);
    EXPECT_TRUE(mem_->writes.empty());
}

TEST_F(Session, EncoderErrorsSendNothing)
{
    EXPECT_EQ(printer_.send(enc::set_mode(3)), Code::BadArgument);
    EXPECT_TRUE(mem_->writes.empty());
}

TEST_F(Session, StatusAsksFourTimesOneWriteEach)
{
    mem_->replies = {0x12, 0x12, 0x12, 0x1E};
    std::uint8_t status = 0;
    ASSERT_EQ(printer_.query_status(status), Code::Success);
    EXPECT_EQ(status, POS_STATUS_DRAWER_CLOSED | POS_STATUS_PAPER_NEAR_END);
    EXPECT_EQ(mem_->discards, 4);  // before each request: nothing earlier is its answer
    ASSERT_EQ(mem_->writes.size(), 4u);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(mem_->writes[n - 1], (Bytes{0x10, 0x04, static_cast<std::uint8_t>(n)}));
}

TEST_F(Session, StatusStopsAtTheFirstMissingReply)
{
    mem_->replies = {0x12, 0x12};
    std::uint8_t status = 0xAA;
    EXPECT_EQ(printer_.query_status(status), Code::NoAnswer);
    EXPECT_EQ(status, 0xAA);
    EXPECT_EQ(mem_->writes.size(), 3u);
}

TEST_F(Session, UnreadablePortGivesNoAnswerWithoutAsking)
{
    mem_->readable = false;
    std::uint8_t status = 0;
    EXPECT_EQ(printer_.query_status(status), Code::NoAnswer);
    EXPECT_TRUE(mem_->writes.empty());
}

// The printer takes nothing while it writes its flash: the port is asked to
// wait out the busy time of what was written (not of the page-mode exit in
// front of it), and only when the write went out.
TEST_F(Session, AFlashWriteWaitsForThePrinterOnlyOnceItWentOut)
{
    const Bytes leave_page_mode{0x0C};
    Bytes bytes = leave_page_mode;
    bytes.resize(1 + 5120, 0x55);
    EXPECT_EQ(printer_.send(enc::feed_line()), Code::Success);
    EXPECT_TRUE(mem_->busy_waits.empty());
    EXPECT_EQ(printer_.send_nv_write(Outcome<Bytes>(bytes), 5120), Code::Success);
    EXPECT_EQ(mem_->busy_waits, std::vector<milliseconds>{escpos::nv::write_time(5120)});
    EXPECT_EQ(escpos::nv::write_time(5120), milliseconds(300 + 5 * 20));

    mem_->next_write = Code::Timeout;
    EXPECT_EQ(printer_.send_nv_write(Outcome<Bytes>(bytes), 5120), Code::Timeout);
    EXPECT_EQ(mem_->busy_waits.size(), 1u);
}

TEST_F(Session, BitmapFailuresSendNothing)
{
    EXPECT_EQ(printer_.download_ram_image("/nonexistent/Look.bmp", 0), Code::File);
    const std::string_view names[] = {"/nonexistent/Miss you.bmp"};
    EXPECT_EQ(printer_.download_nv_images(names, Conversion::Diffusion), Code::File);
    EXPECT_TRUE(mem_->writes.empty());
}

}  // namespace

namespace {

// Where a cut leaves the printer: how many bytes the command cut at `taken`
// of an operation's bytes still needs, read from the commands the encoder writes.
struct CutCase {
    std::string name;
    friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
    Outcome<Bytes> (*encode)();
    std::size_t taken;
    std::optional<std::size_t> missing;
};

class CutShort : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutShort, NeedsTheRestOfItsCommand)
{
    const auto bytes = GetParam().encode();
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(escpos::missing_after_cut(bytes.value, GetParam().taken), GetParam().missing);
}

Outcome<Bytes> cut_with_feed() { return enc::cut_paper(1, 40); }  // 1D 56 42 28
Outcome<Bytes> text_line() { return enc::text_standard("ab", 0, enc::TextStyle{}); }
Outcome<Bytes> barcode() { return enc::barcode_standard("12345", 0, enc::BarcodeSettings{}); }
Outcome<Bytes> page_area() { return enc::page_area(0, 0, 100, 100, 0); }

INSTANTIATE_TEST_SUITE_P(
    Table, CutShort,
    ::testing::Values(CutCase{"NothingSent", cut_with_feed, 0, 0},
                      CutCase{"CutAfterPrefix", cut_with_feed, 1, 3},
                      CutCase{"CutBeforeFeed", cut_with_feed, 3, 1}, CutCase{"AllSent", cut_with_feed, 4, 0},
                      CutCase{"PageAreaHead", page_area, 2, 8},
                      // The text's last bytes: "ab" and LF are single bytes.
                      CutCase{"BetweenTextBytes", text_line, text_line().value.size() - 2, 0},
                      // GS k m n d1..dn: the last data byte missing.
                      CutCase{"InsideBarcodeData", barcode, barcode().value.size() - 1, 1}),
    [](const auto& info) { return info.param.name; });

// A cut inside a RAM image: the rest of its raster, exactly.
TEST(CutShortImage, NeedsTheRestOfTheRaster)
{
    MonoImage picture;
    picture.width = 64;
    picture.height = 8;
    picture.dots.assign(64 * 8, 1);
    const auto bytes = enc::ram_image(3, picture);
    ASSERT_TRUE(bytes.ok());
    for (const std::size_t taken : {std::size_t{1}, std::size_t{9}, bytes.value.size() - 1})
        EXPECT_EQ(escpos::missing_after_cut(bytes.value, taken), bytes.value.size() - taken) << taken;
}

// A close that gives up inside an image: the port opened next says so, and
// whichever ports are opened in between, the next open of that port, however
// its target is spelled, first sends the rest of the command, then ESC @.
struct ReopenCase {
    std::string name;
    friend void PrintTo(const ReopenCase& c, std::ostream* os) { *os << c.name; }
    PortTarget cut_on;
    PortTarget reopened_as;
};

class CutAtClose : public ::testing::TestWithParam<ReopenCase> {};

TEST_P(CutAtClose, IsSaidAtTheNextOpenAndCompletedOnThatPort)
{
    const auto first = std::make_shared<MemoryTransport::Shared>();
    Printer printer;
    ASSERT_EQ(printer.adopt(std::make_unique<MemoryTransport>(first), GetParam().cut_on), Code::Success);
    MonoImage picture;
    picture.width = 64;
    picture.height = 8;
    picture.dots.assign(64 * 8, 1);
    const auto image = enc::ram_image(3, picture);
    ASSERT_EQ(printer.send(image), Code::Success);
    first->drain = Code::Timeout;
    first->dropped_by_drain = 20;  // the last 20 bytes of the raster never left

    const auto other = std::make_shared<MemoryTransport::Shared>();
    const PortTarget elsewhere{PortTarget::Kind::File, "/tmp/elsewhere.bin", {}, {}};
    EXPECT_EQ(printer.adopt(std::make_unique<MemoryTransport>(other), elsewhere), Code::OpenedPreviousJobCut);
    EXPECT_TRUE(other->writes.empty()) << "another port got the filler";

    const auto again = std::make_shared<MemoryTransport::Shared>();
    EXPECT_EQ(printer.adopt(std::make_unique<MemoryTransport>(again), GetParam().reopened_as), Code::Success);
    ASSERT_EQ(again->writes.size(), 1u);
    Bytes expected(20, 0x00);
    expected.insert(expected.end(), {0x1B, 0x40});
    EXPECT_EQ(again->writes[0], expected);

    // Completed once: the open after that sends nothing first.
    const auto later = std::make_shared<MemoryTransport::Shared>();
    EXPECT_EQ(printer.adopt(std::make_unique<MemoryTransport>(later), GetParam().reopened_as), Code::Success);
    EXPECT_TRUE(later->writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, CutAtClose,
                         ::testing::Values(ReopenCase{"SameQueue",
                                                      {PortTarget::Kind::Printer, "kitchen", {}, {}},
                                                      {PortTarget::Kind::Printer, "kitchen", {}, {}}},
                                           ReopenCase{"QueueInOtherCase",
                                                      {PortTarget::Kind::Printer, "kitchen", {}, {}},
                                                      {PortTarget::Kind::Printer, "KITCHEN", {}, {}}},
                                           ReopenCase{"HostInOtherCase",
                                                      {PortTarget::Kind::Tcp, {}, "Printer.Local", "9100"},
                                                      {PortTarget::Kind::Tcp, {}, "printer.local", "9100"}},
                                           ReopenCase{
                                               "PathSpelledOtherwise",
                                               {PortTarget::Kind::Device, "/dev/null", {}, {}},
                                               {PortTarget::Kind::Device, "/dev/../dev/./null", {}, {}}}),
                         [](const auto& info) { return info.param.name; });

// A close that ends well, or gives up where the port cannot count what it
// dropped, or whose job is cancelled whole, leaves nothing to complete.
TEST(CutAtClose, NothingToCompleteWhenNothingIsKnownCut)
{
    struct Case {
        Code drain;
        std::optional<std::size_t> dropped;
        Code next_open;
    };
    const Case cases[] = {{Code::Success, std::nullopt, Code::Success},
                          {Code::Timeout, std::nullopt, Code::OpenedPreviousJobCut},
                          {Code::Timeout, 0, Code::OpenedPreviousJobCut},
                          {Code::WriteFailed, std::nullopt, Code::OpenedPreviousJobCut}};
    const PortTarget port{PortTarget::Kind::Tcp, {}, "printer", "9100"};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.drain));
        Printer printer;
        const auto first = std::make_shared<MemoryTransport::Shared>();
        ASSERT_EQ(printer.adopt(std::make_unique<MemoryTransport>(first), port), Code::Success);
        ASSERT_EQ(printer.send(enc::cut_paper(1, 40)), Code::Success);
        first->drain = c.drain;
        first->dropped_by_drain = c.dropped;
        const auto again = std::make_shared<MemoryTransport::Shared>();
        EXPECT_EQ(printer.adopt(std::make_unique<MemoryTransport>(again), port), c.next_open);
        EXPECT_TRUE(again->writes.empty());
    }
}

}  // namespace

namespace {

// Every command the encoder writes is one the cut reader knows, or a cut in
// a later command could not be completed.
TEST(CutShortAll, EveryOperationReadsToItsEnd)
{
    const enc::TextStyle bold{2, 2, 1, POS_FONT_STYLE_BOLD | POS_FONT_STYLE_UNDERLINE};
    const Outcome<Bytes> all[] = {enc::set_mode(1),
                                  enc::set_mode(0),
                                  enc::motion_unit(180, 180),
                                  enc::right_spacing(3),
                                  enc::line_spacing(30),
                                  enc::feed_line(),
                                  enc::cut_paper(0, 0),
                                  enc::cut_paper(1, 10),
                                  enc::text_standard("\xc4\xe3\xba\xc3 ab", 10, bold),
                                  enc::text_page("ab", 10, 20, bold),
                                  enc::barcode_standard("12345", 8, enc::BarcodeSettings{}),
                                  enc::print_flash_image(1, 0, 3),
                                  enc::page_area(0, 0, 200, 300, 1),
                                  enc::page_clear(),
                                  enc::page_print_ram_image(2, 5, 6, 1),
                                  enc::page_print(),
                                  enc::leave_page_mode(true),
                                  enc::leave_page_mode(false)};
    for (std::size_t i = 0; i < std::size(all); ++i) {
        ASSERT_TRUE(all[i].ok()) << i;
        EXPECT_EQ(escpos::missing_after_cut(all[i].value, all[i].value.size()), std::optional<std::size_t>(0))
            << "operation " << i;
    }
}

}  // namespace
