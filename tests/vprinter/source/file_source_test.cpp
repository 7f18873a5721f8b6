// --input: captured streams rendered, and signals that end the reading.
#include "printer_fixture.h"

namespace vprinter::test {
namespace {

// ---- --input ----------------------------------------------------------------

struct InputCase {
    const char* paper;
    int dots;
    bool from_stdin;
};

class InputRender : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputRender, EachCutAndTheUncutTailBecomeNumberedPngs)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    // A receipt numbered 7 already sits in the output folder, so the three new receipts are
    // expected to continue from it as 8, 9 and 10 rather than start at 1.
    std::ofstream(out / "receipt-000000007.png") << "an older receipt";
    // Two cuts split the stream into three receipts: HELLO and WORLD each end at a cut, and TAIL
    // has no cut after it but must still be written.
    const std::string stream = "HELLO\n" + cut() + "WORLD\n" + cut() + "TAIL\n";
    std::vector<std::string> args{"--paper", c.paper, "--out", out.string(), "--input"};
    RunResult result;
    if (c.from_stdin) {
        args.push_back("-");
        Child child(args, dir / "stderr.txt");
        child.write_stdin(stream);
        child.close_stdin();
        // Standard input is closed before the output is read, so the program sees the end of the
        // stream and can flush the uncut tail.
        result.out = child.read_rest();
        // A missing exit status becomes -1, which fails the check against 0 below.
        result.status = child.wait().value_or(-1);
    } else {
        std::ofstream(dir / "in.bin", std::ios::binary) << stream;
        args.push_back((dir / "in.bin").string());
        result = run(args, dir / "stderr.txt");
    }
    EXPECT_EQ(result.status, 0) << slurp(dir / "stderr.txt");
    const std::string expected = (out / "receipt-000000008.png").string() + "\n" +
                                 (out / "receipt-000000009.png").string() + "\n" +
                                 (out / "receipt-000000010.png").string() + "\n";
    ASSERT_EQ(result.out, expected);
    for (const char* name : {"receipt-000000008.png", "receipt-000000009.png", "receipt-000000010.png"})
        expect_receipt_png((out / name).string(), c.dots, true);
    // Nothing half-written is left behind.
    int files = 0;
    // Every entry except the number record is counted; four means the older receipt plus the three
    // new ones, with no temporary or partial file left.
    for (const auto& entry : std::filesystem::directory_iterator(out))
        files += entry.path().filename() != number_record;
    EXPECT_EQ(files, 4);
}

// Paper 56 is fed through standard input and still expects the 384-dot width used for 58.
INSTANTIATE_TEST_SUITE_P(Paper, InputRender,
                         ::testing::Values(InputCase{"80", 576, false}, InputCase{"58", 384, false},
                                           InputCase{"56", 384, true}));

struct HeadRunCase {
    const char* name;
    std::vector<std::string> options;
    int dots;
    int dpi;
    // Each written receipt prints one path line, so this is also the expected count of newlines on
    // standard output.
    int receipts;  // of the stream "A" cut "B" cut "C"
};

class HeadRender : public ::testing::TestWithParam<HeadRunCase> {};

// The head the options choose is the receipt's width and the resolution the
// PNG records; a model without a cutter makes one receipt of the whole stream.
TEST_P(HeadRender, ReceiptsHaveTheHeadsWidthAndResolution)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto out = dir / "out";
    std::ofstream(dir / "in.bin", std::ios::binary) << "A\n" + cut() + "B\n" + cut() + "C\n";
    auto args = c.options;
    args.insert(args.end(), {"--out", out.string(), "--input", (dir / "in.bin").string()});
    const auto result = run(args, dir / "stderr.txt");
    const std::string err = slurp(dir / "stderr.txt");
    ASSERT_EQ(result.status, 0) << err;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), c.receipts) << result.out;
    // The "no autocutter" warning must appear exactly when the whole stream became a single
    // receipt.
    EXPECT_EQ(err.find("no autocutter") != std::string::npos, c.receipts == 1) << err;
    // The output folder starts empty here, so the first receipt is numbered 1.
    const QImage image(QString::fromStdString((out / "receipt-000000001.png").string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), c.dots);
    // Multiplying dots per meter by 0.0254 gives dots per inch; 203 dpi is about 7992 per meter,
    // and the 0.5 tolerance absorbs rounding to whole dots per meter.
    EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, c.dpi, 0.5);
    EXPECT_NEAR(image.dotsPerMeterY() * 0.0254, c.dpi, 0.5);
}

// The case name becomes the test name. Narrow180 expects 360 dots from 180 dpi on 58 paper, and
// FullWidth expects the --dots value to set the width directly.
INSTANTIATE_TEST_SUITE_P(Options, HeadRender,
                         ::testing::Values(HeadRunCase{"Default", {}, 576, 203, 3},
                                           HeadRunCase{"NoCutter", {"--model", "TV-58"}, 384, 203, 1},
                                           HeadRunCase{"Model180", {"--model", "TV-72"}, 512, 180, 3},
                                           HeadRunCase{
                                               "Narrow180", {"--dpi", "180", "--paper", "58"}, 360, 180, 3},
                                           HeadRunCase{"FullWidth", {"--dots", "640"}, 640, 203, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Input, MissingFileFailsWithoutReceipts)
{
    TempDir dir;
    const auto result =
        run({"--input", (dir / "absent.bin").string(), "--out", (dir / "out").string()}, dir / "stderr.txt");
    // An unreadable input file exits with status 1 and prints no receipt path.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
}

struct SignalCase {
    int sig;
    bool window;  // the input read whole, then the window shown
};

class InputSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(InputSignals, EndTheProgramAndWriteTheUncutPart)
{
    const auto& c = GetParam();
    TempDir dir;
    std::vector<std::string> args{"--input", "-", "--out", (dir / "out").string()};
    if (c.window) args.push_back("--window");
    // The offscreen platform lets the window open without a display.
    Child child(args, dir / "stderr.txt", {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(child.write_stdin("UNCUT\n"));
    if (c.window) {
        // Standard input ends; the window shows the result until closed.
        child.close_stdin();
        auto line = child.read_line();
        // Signals are held from the start, so one sent before the window is
        // up still ends it.
        ASSERT_TRUE(line && is_receipt(*line));
    } else {
        // Standard input stays open: the signal comes while it is read, once
        // what was written has been taken.
        ASSERT_TRUE(child.stdin_drained());
    }
    // The signal is sent only once the child has taken the input, either after the receipt line
    // appears or after standard input has drained.
    child.signal(c.sig);
    const auto status = child.wait(15s);
    // Each of these signals is expected to end the program with status 0, not with a signal
    // status; the wait is bounded at 15 seconds.
    EXPECT_EQ(status, 0) << slurp(dir / "stderr.txt");
    // In the reading case the uncut part is written only in response to the signal, so its path
    // line is read after the program has exited.
    if (!c.window) {
        auto line = child.read_line();
        EXPECT_TRUE(line && is_receipt(*line));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, InputSignals,
                         ::testing::Values(SignalCase{SIGINT, false}, SignalCase{SIGTERM, false},
                                           SignalCase{SIGHUP, false}, SignalCase{SIGINT, true},
                                           SignalCase{SIGTERM, true}, SignalCase{SIGHUP, true}),
                         [](const auto& info) {
                             // The signal's abbreviation plus the mode gives names such as
                             // INT_window or TERM_reading.
                             return std::string(sigabbrev_np(info.param.sig)) +
                                    (info.param.window ? "_window" : "_reading");
                         });

}  // namespace
}  // namespace vprinter::test
