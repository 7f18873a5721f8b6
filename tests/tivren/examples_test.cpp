// The first programs of the README (examples/receipt.c and receipt.py), run as
// a newcomer runs them against tivren-vprinter on TCP: each exits 0, reads a
// healthy status, and its receipt comes out with the barcode readable and the
// Chinese line in ink; the C and Python receipts are the same picture.
#include "Receipt.h"
#include "child_process.h"
#include "tcp_printer.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using tivren::support::ChildOptions;
using tivren::support::run;
using tivren::testing::TcpPrinter;
using namespace std::chrono_literals;

struct Program {
    const char* name;
    std::filesystem::path program;
    std::vector<std::string> args;
};

const std::vector<Program>& programs()
{
    static const std::vector<Program> all{
        {"C", TIVREN_EXAMPLE_C, {}},
#ifdef TIVREN_PYTHON
        {"Python", TIVREN_PYTHON, {TIVREN_EXAMPLE_PY}},
#endif
    };
    return all;
}

#ifndef TIVREN_PYTHON
// A library built with sanitizers needs their runtime in the program, which
// the Python interpreter does not have.
TEST(Examples, PythonRunsInTheBuildWithoutSanitizers)
{
    GTEST_SKIP() << "receipt.py is not run in a sanitizer build; the plain build runs it";
}
#endif

TEST(Examples, PrintTheSameReceiptOnTheVirtualPrinter)
{
    TcpPrinter printer(TIVREN_VPRINTER);
    ASSERT_TRUE(printer.up()) << printer.standard_error();
    std::vector<QImage> receipts;
    for (const auto& p : programs()) {
        SCOPED_TRACE(p.name);
        auto args = p.args;
        args.push_back("KITCHEN");
        const auto result =
            run(p.program,
                ChildOptions{.args = args,
                             .env = {"TIVREN_PORT_KITCHEN=tcp:" + printer.address(), "TIVREN_DEBUG=1",
                                     std::string("LD_LIBRARY_PATH=") + TIVREN_LIBDIR}},
                60s);
        EXPECT_EQ(result.status, 0) << result.out;
        // Drawer closed, nothing else: a healthy printer.
        EXPECT_EQ(result.out, "status 0x01\n");
        const auto png = printer.next_receipt();
        ASSERT_TRUE(png) << printer.standard_error();
        const e2e::Receipt receipt(QString::fromStdString(png->string()));
        ASSERT_TRUE(receipt.valid()) << *png;
        EXPECT_EQ(receipt.code128().value_or("(no symbol read)"), "TIVREN-0001") << *png;
        receipts.emplace_back(QString::fromStdString(png->string()));
    }
    ASSERT_EQ(receipts.size(), programs().size());
    for (std::size_t i = 1; i < receipts.size(); ++i)
        EXPECT_TRUE(receipts[i] == receipts[0]) << programs()[i].name << "'s receipt differs from C's";
}

// The Chinese line went out as GBK and printed as characters, not as
// replacement marks: the GBK text of the receipt is in the printer's bytes.
TEST(Examples, ChineseLineGoesOutAsGbk)
{
    TcpPrinter printer(TIVREN_VPRINTER);
    ASSERT_TRUE(printer.up()) << printer.standard_error();
    const auto result =
        run(TIVREN_EXAMPLE_C,
            ChildOptions{.args = {"KITCHEN"}, .env = {"TIVREN_PORT_KITCHEN=tcp:" + printer.address()}}, 60s);
    ASSERT_EQ(result.status, 0) << result.out;
    ASSERT_TRUE(printer.next_receipt()) << printer.standard_error();
    EXPECT_NE(printer.dumped().find("\xD0\xBB\xD0\xBB\xBB\xDD\xB9\xCB"), std::string::npos);
}

// A port that cannot be opened is said, and the exit status is not 0.
TEST(Examples, ReportAPortThatDoesNotOpen)
{
    for (const auto& p : programs()) {
        SCOPED_TRACE(p.name);
        auto args = p.args;
        args.push_back("NOWHERE");
        const auto result =
            run(p.program,
                ChildOptions{.args = args,
                             .env = {"TIVREN_PORT_NOWHERE=tcp:127.0.0.1:1", "XDG_CONFIG_HOME=/nonexistent",
                                     std::string("LD_LIBRARY_PATH=") + TIVREN_LIBDIR}},
                30s);
        EXPECT_EQ(result.status, 1) << result.out;
    }
}

}  // namespace
