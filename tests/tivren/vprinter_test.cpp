// The library against the virtual printer, as a program uses them: what the
// calls report must be what the printer got.
#include "TivrenFuncs.h"
#include "child_process.h"
#include "support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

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

}  // namespace
