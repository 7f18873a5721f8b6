// The --state folder: flash (NV) images survive a damaged file and a failed save.
#include "support.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vptest;
using vprinter::PrinterOptions;
namespace fs = std::filesystem;

namespace {

// FS q image n of a set: solid, 8 x `width_bytes` dots wide and 8 x `height_bytes` high.
Bytes nv_image(int width_bytes, int height_bytes)
{
    return bytes(width_bytes & 0xFF, width_bytes >> 8, height_bytes & 0xFF, height_bytes >> 8,
                 Bytes(static_cast<std::size_t>(width_bytes * height_bytes * 8), 0xFF));
}

// Three images told apart by their widths: 8, 16 and 24 dots.
Bytes three_nv_images() { return bytes(FS, 'q', 3, nv_image(1, 1), nv_image(2, 1), nv_image(3, 1)); }

// The same set as files, as folders written before sets had their own folder hold it.
void write_flat_set(const fs::path& dir)
{
    fs::create_directories(dir);
    for (int n = 1; n <= 3; ++n) {
        std::ofstream out(dir / ("nv-00" + std::to_string(n) + ".pbm"), std::ios::binary);
        out << "P4\n" << 8 * n << " 8\n" << std::string(static_cast<std::size_t>(n * 8), '\xFF');
    }
}

fs::path fresh_dir(const std::string& name)
{
    const auto dir =
        fs::temp_directory_path() / ("vprinter-state-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    return dir;
}

// The ink widths of the 8-dot bands of a receipt, top to bottom.
std::vector<int> band_widths(const Raster& r)
{
    std::vector<int> widths;
    for (int y = 0; y + 8 <= r.height; y += 8) widths.push_back(ink_box(r, y, y + 8).width());
    return widths;
}

Bytes print_each(int count)
{
    Bytes b;
    for (int n = 1; n <= count; ++n) append(b, bytes(FS, 'p', n, 0));
    return b;
}

std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(e.path().lexically_relative(dir));
    std::sort(names.begin(), names.end());
    return names;
}

// ----------------------------------------------------------- damaged files

struct Damage {
    const char* name;
    bool remove;           // the file is gone rather than damaged
    std::string contents;  // what the file holds instead
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

enum class Writer { FsQ, BeforeSets };

void PrintTo(Writer w, std::ostream* os)
{
    *os << (w == Writer::FsQ ? "written by FS q" : "written before sets");
}

class DamagedNvImage : public ::testing::TestWithParam<std::tuple<Damage, Writer>> {};

// A printer's NV images keep their numbers: one that cannot be read prints
// nothing (and is reported at start), the ones after it still print.
TEST_P(DamagedNvImage, IsReportedAndTheOthersKeepTheirNumbers)
{
    const auto& [damage, writer] = GetParam();
    const auto dir = fresh_dir("damaged");
    const PrinterOptions opts{576, dir, {}};
    if (writer == Writer::FsQ)
        run(three_nv_images(), opts);
    else
        write_flat_set(dir);

    fs::path second;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename() == "nv-002.pbm") second = e.path();
    ASSERT_FALSE(second.empty()) << "no nv-002.pbm under " << dir;
    if (damage.remove)
        fs::remove(second);
    else
        std::ofstream(second, std::ios::binary | std::ios::trunc) << damage.contents;

    const Printed r = run(print_each(3), opts);
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(band_widths(r.receipts[0]), (std::vector{8, 24}));
    EXPECT_EQ(r.codes, (std::vector{WarningCode::FlashNotLoaded, WarningCode::NoSuchImage}));
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_NE(r.warnings[0].find("nv-002.pbm"), std::string::npos) << r.warnings[0];

    // Reported even when nothing is printed.
    EXPECT_EQ(run({}, opts).codes, std::vector{WarningCode::FlashNotLoaded});
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    State, DamagedNvImage,
    ::testing::Combine(::testing::Values(Damage{"Truncated", false, "P4\n16 8\n\xFF\xFF\xFF"},
                                         Damage{"NotPbm", false, "not an image"}, Damage{"Empty", false, ""},
                                         Damage{"Missing", true, ""}),
                       ::testing::Values(Writer::FsQ, Writer::BeforeSets)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Writer::FsQ ? "WrittenByFsQ" : "WrittenBeforeSets");
    });

TEST(State, ADamagedFlashGraphicIsReportedAndTheOthersLoad)
{
    const auto dir = fresh_dir("graphic");
    fs::create_directories(dir);
    std::ofstream(dir / "graphic-3030.pbm", std::ios::binary) << "P4\n8 1\n\x81";
    std::ofstream(dir / "graphic-3031.pbm", std::ios::binary) << "P4\n8 9\n\xFF";
    const Printed r = run(bytes(GS, '(', 'L', 6, 0, 48, 69, '0', '0', 1, 1), {576, dir, {}});
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(art(r.receipts[0], 0, 0, 8, 1), "#......#\n");
    EXPECT_EQ(r.codes, std::vector{WarningCode::FlashNotLoaded});
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_NE(r.warnings[0].find("graphic-3031.pbm"), std::string::npos) << r.warnings[0];
    fs::remove_all(dir);
}

// ------------------------------------------------------------ a full disk

// Files this process writes may grow to `bytes` and no further: a disk that fills.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

class FullDisk : public ::testing::TestWithParam<Writer> {};

// An FS q whose files do not fit leaves the folder's old set whole; this run
// prints the new one, and the next start the old one.
TEST_P(FullDisk, KeepsTheOldSetWhole)
{
    const auto dir = fresh_dir("full");
    const PrinterOptions opts{576, dir, {}};
    if (GetParam() == Writer::FsQ)
        run(three_nv_images(), opts);
    else
        write_flat_set(dir);
    const auto before = listing(dir);

    // A small first image that fits, then one of 256 x 64 dots (2 KiB) that does not.
    const Bytes new_set = bytes(FS, 'q', 2, nv_image(1, 2), nv_image(32, 8));
    Printed failed;
    {
        const FileSizeLimit limit(1024);
        failed = run(bytes(new_set, print_each(1)), opts);
    }
    EXPECT_EQ(failed.codes, (std::vector{WarningCode::FlashWritten, WarningCode::FlashNotSaved}));
    ASSERT_EQ(failed.receipts.size(), 1u);
    EXPECT_EQ(band_widths(failed.receipts[0]), (std::vector{8, 8}));
    EXPECT_EQ(listing(dir), before);

    const Printed restarted = run(print_each(3), opts);
    ASSERT_EQ(restarted.receipts.size(), 1u);
    EXPECT_EQ(band_widths(restarted.receipts[0]), (std::vector{8, 16, 24}));
    EXPECT_TRUE(restarted.codes.empty()) << restarted.warnings.front();

    // With room again, the same set replaces the old one whole, and no file of the old one stays.
    run(new_set, opts);
    const Printed replaced = run(print_each(3), opts);
    ASSERT_EQ(replaced.receipts.size(), 1u);
    std::vector<int> expect{8, 8};
    expect.resize(10, 256);
    EXPECT_EQ(band_widths(replaced.receipts[0]), expect);
    EXPECT_EQ(replaced.codes, std::vector{WarningCode::NoSuchImage});
    std::vector<std::string> images;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".pbm") images.push_back(e.path().filename());
    std::sort(images.begin(), images.end());
    EXPECT_EQ(images, (std::vector<std::string>{"nv-001.pbm", "nv-002.pbm"}));
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(State, FullDisk, ::testing::Values(Writer::FsQ, Writer::BeforeSets),
                         [](const auto& info) {
                             return std::string(info.param == Writer::FsQ ? "WrittenByFsQ"
                                                                          : "WrittenBeforeSets");
                         });

// ----------------------------------------------------- an interrupted save

struct Interruption {
    const char* name;
    bool new_folder_complete;
    bool link_made;     // nv.link, the new link not yet renamed over nv
    bool link_renamed;  // nv names the new set; the old one not yet removed
    std::vector<int> widths;
};

void PrintTo(const Interruption& i, std::ostream* os) { *os << i.name; }

class InterruptedSave : public ::testing::TestWithParam<Interruption> {};

// A save stopped at any step (a crash, a power loss) leaves the old set or the
// new one, never a mix; the next save clears what the stopped one left.
TEST_P(InterruptedSave, LeavesTheOldSetOrTheNew)
{
    const auto& cut = GetParam();
    const auto dir = fresh_dir("interrupted");
    const PrinterOptions opts{576, dir, {}};
    run(three_nv_images(), opts);
    ASSERT_EQ(fs::read_symlink(dir / "nv"), "nv.1");

    // The new set: one image, 40 dots wide.
    fs::create_directories(dir / "nv.2");
    std::ofstream(dir / "nv.2" / "nv-001.pbm", std::ios::binary)
        << (cut.new_folder_complete ? "P4\n40 8\n" + std::string(40, '\xFF') : std::string("P4\n40 8\n\xFF"));
    if (cut.link_made || cut.link_renamed) fs::create_symlink("nv.2", dir / "nv.link");
    if (cut.link_renamed) fs::rename(dir / "nv.link", dir / "nv");

    const Printed r = run(print_each(3), opts);
    ASSERT_EQ(r.receipts.size(), 1u);
    std::vector<int> widths;
    for (const Raster& receipt : r.receipts) widths = band_widths(receipt);
    EXPECT_EQ(widths, cut.widths);

    run(bytes(FS, 'q', 1, nv_image(1, 1)), opts);
    const std::string set = fs::read_symlink(dir / "nv").string();
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"nv", set, set + "/nv-001.pbm"}));
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    State, InterruptedSave,
    ::testing::Values(Interruption{"WhileWritingTheNewSet", false, false, false, {8, 16, 24}},
                      Interruption{"BeforeTheLinkWasRenamed", true, true, false, {8, 16, 24}},
                      Interruption{"BeforeTheOldSetWasRemoved", true, false, true, {40}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
