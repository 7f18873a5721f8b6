// tivren-vprinter's command line: usage errors, help, and a window without a display.
#include "exit_status.h"
#include "printer_fixture.h"

namespace vprinter::test {
namespace {

// ---- command line -----------------------------------------------------------

class BadUsage : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadUsage, ExitsTwoWithTheUsageLineAndDoesNothing)
{
    TempDir dir;
    auto args = GetParam();
    args.insert(args.end(), {"--out", (dir / "out").string()});
    const auto result = run(args, dir / "stderr.txt");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    const std::string err = slurp(dir / "stderr.txt");
    EXPECT_NE(err.find("Usage:"), std::string::npos) << err;
    EXPECT_NE(err.find("--help"), std::string::npos) << err;
    // The one line and a pointer, not the whole help text.
    EXPECT_EQ(err.find("Line-rate printing"), std::string::npos) << err;
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 3) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadUsage,
    ::testing::Values(
        std::vector<std::string>{}, std::vector<std::string>{"--bogus", "--pty"},
        std::vector<std::string>{"--pty", "--tcp", "9100"}, std::vector<std::string>{"--tcp"},
        std::vector<std::string>{"--tcp", "65536"}, std::vector<std::string>{"--tcp", "host:"},
        std::vector<std::string>{"--pty", "--paper", "70"}, std::vector<std::string>{"--input"},
        std::vector<std::string>{"--input", "x", "--baud", "9600"},
        std::vector<std::string>{"--pty", "--baud", "0"}, std::vector<std::string>{"--pty", "--baud", "96k"},
        std::vector<std::string>{"--pty", "--baud", "9600", "--buffer", "8"},
        std::vector<std::string>{"--pty", "--buffer", "4096"},
        std::vector<std::string>{"--pty", "--window-geometry", "600x700+730+0"},
        std::vector<std::string>{"--pty", "--window", "--window-geometry", "600x700+730"},
        std::vector<std::string>{"--pty", "--window", "--window-geometry"},
        std::vector<std::string>{"--pty", "-geometry", "600x700+730+0"},
        std::vector<std::string>{"--pty", "--idle-timeout", "5"},
        std::vector<std::string>{"--tcp", "0", "--idle-timeout", "-1"},
        std::vector<std::string>{"--tcp", "0", "--idle-timeout", "86401"},
        std::vector<std::string>{"--tcp", "0", "--idle-timeout"},
        std::vector<std::string>{"--pty", "--model", "TV-99"},
        std::vector<std::string>{"--pty", "--dpi", "300"}, std::vector<std::string>{"--pty", "--dots", "600"},
        std::vector<std::string>{"--pty", "--dpi", "180", "--dots", "576"},
        std::vector<std::string>{"--input", "x", "--model", "TV-58", "--dots", "512"},
        std::vector<std::string>{"--pty", "--nv-busy", "1001"},
        std::vector<std::string>{"--pty", "--keep", "0"}, std::vector<std::string>{"--pty", "--keep"},
        std::vector<std::string>{"--pty", "--keep", "1000000000"},
        std::vector<std::string>{"--input", "x", "--nv-busy", "50"}));

TEST(Help, NamesEveryOption)
{
    TempDir dir;
    const auto result = run({"--help"}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 0);
    for (const char* option : {"--pty", "--tcp", "--input", "--out", "--model", "--paper", "--dpi", "--dots",
                               "--state", "--window", "--window-geometry", "--baud", "--buffer", "--dump",
                               "--control", "--idle-timeout", "--nv-busy", "--keep", "--help"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    for (const auto& flag : state_flags)
        EXPECT_NE(result.out.find("--" + std::string(flag.name)), std::string::npos);
}

TEST(Help, ListsEveryExitStatus)
{
    TempDir dir;
    const auto result = run({"--help"}, dir / "stderr.txt");
    for (const auto& row : exit_statuses) {
        const std::string line =
            "  " + std::to_string(static_cast<int>(row.status)) + "  " + std::string(row.meaning);
        EXPECT_NE(result.out.find(line), std::string::npos) << line;
    }
}

TEST(Help, ModelListNamesEveryModel)
{
    TempDir dir;
    const auto result = run({"--model", "list"}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 0);
    for (const char* name : {"TV-80", "TV-58", "TV-72"}) EXPECT_NE(result.out.find(name), std::string::npos);
}

// ---- a window without a display -----------------------------------------------

class NoDisplay : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(NoDisplay, ExitsOneWithAMessage)
{
    TempDir dir;
    std::ofstream(dir / "in.bin", std::ios::binary) << "HELLO\n";
    const auto result =
        run({"--input", (dir / "in.bin").string(), "--out", (dir / "out").string(), "--window"},
            dir / "stderr.txt", 30s, GetParam());
    EXPECT_EQ(result.status, 1) << slurp(dir / "stderr.txt");
    EXPECT_NE(slurp(dir / "stderr.txt").find("tivren-vprinter:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Window, NoDisplay,
    ::testing::Values(std::vector<std::string>{"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="},
                      std::vector<std::string>{"QT_QPA_PLATFORM=xcb", "DISPLAY=:97", "WAYLAND_DISPLAY="}),
    [](const auto& info) { return info.index == 0 ? "nothing_set" : "display_not_there"; });

}  // namespace
}  // namespace vprinter::test
