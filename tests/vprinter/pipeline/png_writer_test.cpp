// What the printer writes: receipts on disk and lines on standard output.
#include "printer_fixture.h"

namespace vprinter::test {
namespace {

// ---- a reader that stops reading -------------------------------------------------

// Reads the first line, as a script does to learn the address, and never again.
TEST(Output, AReaderThatStopsReadingNeverStopsThePrinter)
{
    // Only the first line of the printer's standard output is read here, the one that gives its
    // address; nothing else is read from it for the rest of the test.
    RunningPrinter printer(Transport::tcp);
    ASSERT_TRUE(printer.up());
    auto fd = printer.connect();
    ASSERT_TRUE(fd.valid());
    // Far more receipt paths than a pipe holds.
    std::string receipts;
    // Each of the 3000 receipts is a line "R" and a cut, so each becomes one file and one listed
    // path on standard output.
    for (int i = 0; i < 3000; ++i) receipts += "R\n" + cut();
    ASSERT_TRUE(write_all(fd.get(), receipts, 60s));
    // The status request follows every receipt. A reply of 0x12 shows the connection is still
    // being served even though nobody reads the listed paths.
    ASSERT_TRUE(write_all(fd.get(), status_request(1)));
    EXPECT_EQ(read_n(fd.get(), 1, 60s), Bytes{0x12}) << "no status reply";
    // SIGTERM must bring an exit status of 0, so the unread output must not make the printer fail.
    printer.child().signal(SIGTERM);
    EXPECT_EQ(printer.child().wait(30s), 0);
    // Each directory entry other than the number record adds one, since the comparison gives a
    // bool. All 3000 receipts must be on disk even though their lines were not all delivered.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(printer.dir() / "out"))
        files += entry.path().filename() != number_record;
    EXPECT_EQ(files, 3000);
    // The lines the printer could not deliver are reported on stderr with the word "dropped".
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
        // 12k is far smaller than twelve striped receipts. The path is quoted for the shell, and
        // mount's own errors are discarded.
        const std::string command = "mount -t tmpfs -o size=12k tmpfs '" + at.string() + "' 2>/dev/null";
        // geteuid is checked first, so mount is never run without root. When it is not run or
        // fails, mounted_ stays false and the tests that use this class skip.
        mounted_ = ::geteuid() == 0 && std::system(command.c_str()) == 0;
    }
    ~SmallDisk()
    {
        // Unmounts only what this object mounted. Declared after TempDir in the tests, this
        // destructor runs first, so the tmpfs is gone before the folder is removed.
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
        // Each receipt is one raster header followed by 72 * 400 data bytes and then a cut.
        s += raster_header(72, 400);
        // The pattern shifts with r, so no two receipts carry the same bytes.
        for (int i = 0; i < 72 * 400; ++i) s += static_cast<char>((i * 7 + r) & 0xff);
        s += cut();
    }
    return s;
}

// Checks that every listed path is a receipt that loads as an image, that no dot-named file is
// left behind in out, and that out holds exactly as many files as were listed.
void expect_only_whole_receipts(const std::filesystem::path& out, const std::string& listed)
{
    std::istringstream lines(listed);
    int listed_count = 0;
    // listed_count grows in the loop's step, so it counts every line read. An ASSERT failure
    // returns from this function at once.
    for (std::string line; std::getline(lines, line); ++listed_count) {
        ASSERT_TRUE(is_receipt(line)) << line;
        EXPECT_FALSE(QImage(QString::fromStdString(line)).isNull()) << "listed but not whole: " << line;
    }
    int on_disk = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        if (entry.path().filename() == number_record) continue;
        // Names starting with "." are taken to be files the printer had not finished; the number
        // record was skipped just above.
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
        ++on_disk;
    }
    EXPECT_EQ(on_disk, listed_count);
}

TEST(Receipts, AFullDiskIsReportedAndNothingHalfWrittenIsListed)
{
    TempDir dir;
    SmallDisk disk(dir / "out");
    // Without root, or where mounting fails, the test is skipped rather than run on a disk that
    // never fills.
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    std::ofstream(dir / "in.bin", std::ios::binary) << striped_receipts(12);
    const auto result =
        run({"--input", (dir / "in.bin").string(), "--out", (dir / "out").string()}, dir / "stderr.txt");
    // Running out of space fails an input run with status 1. The receipts written before that must
    // still be whole.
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
    // "--tcp 0" lets the system pick the port. The first line the child writes is the address to
    // connect to.
    Child child({"--tcp", "0", "--out", (dir / "out").string()}, dir / "stderr.txt");
    auto address = child.read_line();
    ASSERT_TRUE(address);
    auto fd = connect_tcp(*address);
    ASSERT_TRUE(write_all(fd.get(), striped_receipts(12)));
    ASSERT_TRUE(write_all(fd.get(), status_request(1)));
    // A status reply that comes after the disk filled shows the printer kept serving the
    // connection.
    EXPECT_EQ(read_n(fd.get(), 1, 10s), Bytes{0x12});
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_NE(slurp(dir / "stderr.txt").find("No space left on device"), std::string::npos);
    // What the child wrote after the address line is its list of written receipts.
    expect_only_whole_receipts(dir / "out", child.read_rest(2s));
}

TEST(Receipts, AnUnwritableFolderFailsTheInput)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "out");
    // Everyone may read and enter out, but nobody may write to it.
    std::filesystem::permissions(
        dir / "out", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                         std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                         std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    // Opens the temporary folder to everyone, so that uid 65534 can reach in.bin and out.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    std::ofstream(dir / "in.bin", std::ios::binary) << "HELLO\n" + cut();
    // Lets the unprivileged user read the input.
    std::filesystem::permissions(dir / "in.bin", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    // As nobody, since root may write anywhere.
    std::vector<std::string> args{"--input", (dir / "in.bin").string(), "--out", (dir / "out").string()};
    RunResult result;
    if (::geteuid() == 0) {
        // setpriv's options and the program path go in front of the program's own arguments.
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", VPRINTER_BINARY});
        result = support::run("/usr/bin/setpriv", {.args = args, .stderr_file = dir / "stderr.txt"}, 30s);
    } else {
        result = run(args, dir / "stderr.txt");
    }
    EXPECT_EQ(result.status, 1) << slurp(dir / "stderr.txt");
    // No receipt was written, so no path is listed.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(slurp(dir / "stderr.txt").find("Permission denied"), std::string::npos)
        << slurp(dir / "stderr.txt");
}

TEST(Receipts, TwoPrintersSharingAFolderKeepEveryReceipt)
{
    TempDir dir;
    constexpr int each = 300;
    std::string stream;
    // Every receipt's text differs ("R 0", "R 1", …), so each one gets a distinct picture.
    for (int i = 0; i < each; ++i) stream += "R " + std::to_string(i) + "\n" + cut();
    std::ofstream(dir / "in.bin", std::ios::binary) << stream;
    const std::vector<std::string> args{"--input", (dir / "in.bin").string(), "--out",
                                        (dir / "out").string()};
    std::filesystem::create_directories(dir / "out");
    // Both children start before either one is read, so they write into the same out folder at the
    // same time.
    Child first(args, dir / "stderr.txt");
    Child second(args, dir / "stderr.txt");
    // Each child's full output is read in turn. The two lists together are what both of them
    // wrote.
    const std::string listed = first.read_rest(60s) + second.read_rest(60s);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    std::set<std::string> paths;
    std::istringstream lines(listed);
    // insert gives false for a path that is already in the set, which would mean both printers
    // listed one number.
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(paths.insert(line).second) << "listed twice: " << line;
    // 2 × 300 = 600 distinct paths, so no receipt overwrote another.
    EXPECT_EQ(paths.size(), 2u * each);
    expect_only_whole_receipts(dir / "out", listed);
    // Both children write to the one stderr file, and it must stay empty.
    EXPECT_EQ(slurp(dir / "stderr.txt"), "");
}

TEST(Receipts, TheTopNumberIsNeverFollowedByZero)
{
    TempDir dir;
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    // 999999999 is the largest nine-digit number. The name with 4294967295 sits above it, outside
    // that range.
    std::ofstream(out / "receipt-999999999.png") << "the last number";
    std::ofstream(out / "receipt-4294967295.png") << "beyond the numbers";
    std::ofstream(dir / "in.bin", std::ios::binary) << "HELLO\n" + cut();
    const auto result =
        run({"--input", (dir / "in.bin").string(), "--out", out.string()}, dir / "stderr.txt");
    // With no number left, the run fails instead of wrapping around to 0 or 1, and it lists
    // nothing.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(out / "receipt-000000000.png"));
    EXPECT_FALSE(std::filesystem::exists(out / "receipt-000000001.png"));
    EXPECT_NE(slurp(dir / "stderr.txt").find("no receipt number left"), std::string::npos);
}

// The names of the receipts in out, in the order ls gives them.
std::vector<std::string> receipt_names(const std::filesystem::path& out)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out))
        if (is_receipt(entry.path().string())) names.push_back(entry.path().filename().string());
    // A plain string sort matches numeric order only because the numbers are padded to nine
    // digits.
    std::sort(names.begin(), names.end());
    return names;
}

std::string receipts_stream(int count)
{
    std::string stream;
    for (int i = 0; i < count; ++i) stream += "RECEIPT " + std::to_string(i) + "\n" + cut();
    return stream;
}

// --keep removes the oldest receipts, only receipts; a number once used in a
// folder is never used again there, whatever removed its receipt, and names
// sort as their numbers do past 9999.
TEST(Receipts, KeepLeavesTheNewestAndNumbersNeverComeBack)
{
    TempDir dir;
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    std::ofstream(out / "notes.txt") << "not a receipt";
    // The old-style receipt-9998 still counts, so numbering goes on at 9999, and five receipts
    // take 9999 to 10003.
    std::ofstream(out / "receipt-9998.png") << "an older receipt, named the old way";
    std::ofstream(dir / "five.bin", std::ios::binary) << receipts_stream(5);
    auto result = run({"--input", (dir / "five.bin").string(), "--out", out.string(), "--keep", "2"},
                      dir / "stderr.txt");
    EXPECT_EQ(result.status, 0) << slurp(dir / "stderr.txt");
    std::string expected;
    for (const char* name : {"receipt-000009999.png", "receipt-000010000.png", "receipt-000010001.png",
                             "receipt-000010002.png", "receipt-000010003.png"})
        expected += (out / name).string() + "\n";
    EXPECT_EQ(result.out, expected);
    // With --keep 2, only the two highest numbers remain; the old receipt-9998 is removed too.
    EXPECT_EQ(receipt_names(out),
              (std::vector<std::string>{"receipt-000010002.png", "receipt-000010003.png"}));
    // --keep leaves files that are not receipts untouched.
    EXPECT_EQ(slurp(out / "notes.txt"), "not a receipt");

    // Every receipt removed (by age, by hand): the next run goes on from there.
    for (const auto& name : receipt_names(out)) std::filesystem::remove(out / name);
    std::ofstream(dir / "one.bin", std::ios::binary) << receipts_stream(1);
    result = run({"--input", (dir / "one.bin").string(), "--out", out.string()}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 0) << slurp(dir / "stderr.txt");
    // Even with no receipt left in the folder, numbering goes on from 10004 and does not start
    // again.
    EXPECT_EQ(result.out, (out / "receipt-000010004.png").string() + "\n");
}

// The files beside a receipt go with it: a folder kept to N receipts holds
// no record of a receipt that is no longer there.
TEST(Receipts, KeepRemovesTheJsonBesideARemovedReceipt)
{
    TempDir dir;
    const auto out = dir / "out";
    std::ofstream(dir / "four.bin", std::ios::binary) << receipts_stream(4);
    auto result =
        run({"--input", (dir / "four.bin").string(), "--out", out.string(), "--keep", "2", "--json"},
            dir / "stderr.txt");
    EXPECT_EQ(result.status, 0) << slurp(dir / "stderr.txt");
    std::vector<std::string> names;
    // Dot-named entries, such as the number record, are left out of the comparison.
    for (const auto& entry : std::filesystem::directory_iterator(out))
        if (!entry.path().filename().string().starts_with("."))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Four receipts, numbered 1 to 4, with --keep 2: receipts 3 and 4 remain, each with its JSON
    // file, and the files of 1 and 2 are gone.
    EXPECT_EQ(names, (std::vector<std::string>{"receipt-000000003.json", "receipt-000000003.png",
                                               "receipt-000000004.json", "receipt-000000004.png"}));
}

// A job that cleans the output folder while the printer runs: the folder is
// made again, as at start, and no receipt after it fails.
TEST(Receipts, AFolderRemovedWhileServingIsMadeAgain)
{
    RunningPrinter printer(Transport::tcp);
    ASSERT_TRUE(printer.up());
    // The second round runs after out was removed, so it checks that the folder is made again.
    for (int round = 0; round < 2; ++round) {
        auto fd = printer.connect();
        ASSERT_TRUE(write_all(fd.get(), receipts_stream(1)));
        auto line = printer.next_line();
        // value_or supplies the message when the printer listed nothing.
        ASSERT_TRUE(line && is_receipt(*line)) << "round " << round << ": " << line.value_or("(nothing)");
        EXPECT_TRUE(std::filesystem::exists(*line));
        std::filesystem::remove_all(printer.dir() / "out");
    }
    // Making the folder again must not produce any warning or error.
    EXPECT_EQ(slurp(printer.dir() / "stderr.txt"), "");
}

}  // namespace
}  // namespace vprinter::test
