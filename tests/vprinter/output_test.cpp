// What the printer writes: receipts on disk and lines on standard output.
#include "printer_fixture.h"

namespace vprinter::test {
namespace {

// ---- a reader that stops reading -------------------------------------------------

// Reads the first line, as a script does to learn the address, and never again.
TEST(Output, AReaderThatStopsReadingNeverStopsThePrinter)
{
    RunningPrinter printer(Transport::tcp);
    ASSERT_TRUE(printer.up());
    auto fd = printer.connect();
    ASSERT_TRUE(fd.valid());
    // Far more receipt paths than a pipe holds.
    std::string receipts;
    for (int i = 0; i < 3000; ++i) receipts += "R\n" + cut();
    ASSERT_TRUE(write_all(fd.get(), receipts, 60s));
    ASSERT_TRUE(write_all(fd.get(), status_request(1)));
    EXPECT_EQ(read_n(fd.get(), 1, 60s), Bytes{0x12}) << "no status reply";
    printer.child().signal(SIGTERM);
    EXPECT_EQ(printer.child().wait(30s), 0);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(printer.dir() / "out"))
        ++files;
    EXPECT_EQ(files, 3000);
    EXPECT_NE(slurp(printer.dir() / "stderr.txt").find("dropped"), std::string::npos);
}

// ---- receipts on disk ---------------------------------------------------------

// A folder that takes only a few receipts: a small tmpfs where it can be
// mounted (root), else nothing.
class SmallDisk {
public:
    explicit SmallDisk(const std::filesystem::path& at) : at_(at)
    {
        std::filesystem::create_directories(at);
        const std::string command = "mount -t tmpfs -o size=12k tmpfs '" + at.string() + "' 2>/dev/null";
        mounted_ = ::geteuid() == 0 && std::system(command.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) std::system(("umount '" + at_.string() + "'").c_str());
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Tall receipts, a few KiB of PNG each.
std::string striped_receipts(int count)
{
    std::string s;
    for (int r = 0; r < count; ++r) {
        s += raster_header(72, 400);
        for (int i = 0; i < 72 * 400; ++i) s += static_cast<char>((i * 7 + r) & 0xff);
        s += cut();
    }
    return s;
}

void expect_only_whole_receipts(const std::filesystem::path& out, const std::string& listed)
{
    std::istringstream lines(listed);
    int listed_count = 0;
    for (std::string line; std::getline(lines, line); ++listed_count) {
        ASSERT_TRUE(is_receipt(line)) << line;
        EXPECT_FALSE(QImage(QString::fromStdString(line)).isNull()) << "listed but not whole: " << line;
    }
    int on_disk = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
        ++on_disk;
    }
    EXPECT_EQ(on_disk, listed_count);
}

TEST(Receipts, AFullDiskIsReportedAndNothingHalfWrittenIsListed)
{
    TempDir dir;
    SmallDisk disk(dir / "out");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    std::ofstream(dir / "in.bin", std::ios::binary) << striped_receipts(12);
    const auto result =
        run({"--input", (dir / "in.bin").string(), "--out", (dir / "out").string()}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(slurp(dir / "stderr.txt").find("No space left on device"), std::string::npos)
        << slurp(dir / "stderr.txt");
    expect_only_whole_receipts(dir / "out", result.out);
}

TEST(Receipts, AFullDiskWhileServingIsReportedAndServingGoesOn)
{
    TempDir dir;
    SmallDisk disk(dir / "out");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    Child child({"--tcp", "0", "--out", (dir / "out").string()}, dir / "stderr.txt");
    auto address = child.read_line();
    ASSERT_TRUE(address);
    auto fd = connect_tcp(*address);
    ASSERT_TRUE(write_all(fd.get(), striped_receipts(12)));
    ASSERT_TRUE(write_all(fd.get(), status_request(1)));
    EXPECT_EQ(read_n(fd.get(), 1, 10s), Bytes{0x12});
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_NE(slurp(dir / "stderr.txt").find("No space left on device"), std::string::npos);
    expect_only_whole_receipts(dir / "out", child.read_rest(2s));
}

TEST(Receipts, AnUnwritableFolderFailsTheInput)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "out");
    std::filesystem::permissions(
        dir / "out", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                         std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                         std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    std::ofstream(dir / "in.bin", std::ios::binary) << "HELLO\n" + cut();
    std::filesystem::permissions(dir / "in.bin", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    // As nobody, since root may write anywhere.
    std::vector<std::string> args{"--input", (dir / "in.bin").string(), "--out", (dir / "out").string()};
    RunResult result;
    if (::geteuid() == 0) {
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", VPRINTER_BINARY});
        result = support::run("/usr/bin/setpriv", {.args = args, .stderr_file = dir / "stderr.txt"}, 30s);
    } else {
        result = run(args, dir / "stderr.txt");
    }
    EXPECT_EQ(result.status, 1) << slurp(dir / "stderr.txt");
    EXPECT_EQ(result.out, "");
    EXPECT_NE(slurp(dir / "stderr.txt").find("Permission denied"), std::string::npos)
        << slurp(dir / "stderr.txt");
}

TEST(Receipts, TwoPrintersSharingAFolderKeepEveryReceipt)
{
    TempDir dir;
    constexpr int each = 300;
    std::string stream;
    for (int i = 0; i < each; ++i) stream += "R " + std::to_string(i) + "\n" + cut();
    std::ofstream(dir / "in.bin", std::ios::binary) << stream;
    const std::vector<std::string> args{"--input", (dir / "in.bin").string(), "--out",
                                        (dir / "out").string()};
    std::filesystem::create_directories(dir / "out");
    Child first(args, dir / "stderr.txt");
    Child second(args, dir / "stderr.txt");
    const std::string listed = first.read_rest(60s) + second.read_rest(60s);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    std::set<std::string> paths;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(paths.insert(line).second) << "listed twice: " << line;
    EXPECT_EQ(paths.size(), 2u * each);
    expect_only_whole_receipts(dir / "out", listed);
    EXPECT_EQ(slurp(dir / "stderr.txt"), "");
}

TEST(Receipts, TheTopNumberIsNeverFollowedByZero)
{
    TempDir dir;
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    std::ofstream(out / "receipt-999999999.png") << "the last number";
    std::ofstream(out / "receipt-4294967295.png") << "beyond the numbers";
    std::ofstream(dir / "in.bin", std::ios::binary) << "HELLO\n" + cut();
    const auto result =
        run({"--input", (dir / "in.bin").string(), "--out", out.string()}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(out / "receipt-0000.png"));
    EXPECT_FALSE(std::filesystem::exists(out / "receipt-0001.png"));
    EXPECT_NE(slurp(dir / "stderr.txt").find("no receipt number left"), std::string::npos);
}

}  // namespace
}  // namespace vprinter::test
