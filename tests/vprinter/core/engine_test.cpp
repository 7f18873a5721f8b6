// Images, page mode, status replies, caps and skipped commands.
#include "support.h"

#include "core/raster.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace vptest;
using vprinter::PrinterOptions;
using vprinter::PrinterState;

namespace {

// ------------------------------------------------------------------ images

TEST(Images, RasterImageAtTheMarginWithScale)
{
    const Raster p = run(bytes(GS, 'L', 8, 0, GS, 'v', '0', 0, 1, 0, 3, 0, 0x81, 0x3C, 0xFF)).receipts.at(0);
    EXPECT_EQ(p.height, 3);
    EXPECT_EQ(art(p, 6, 0, 12, 3), "..#......#..\n....####....\n..########..\n");

    const Raster quad = run(bytes(GS, 'v', '0', 3, 1, 0, 1, 0, 0xC0)).receipts.at(0);
    EXPECT_EQ(art(quad, 0, 0, 6, 2), "####..\n####..\n");
    EXPECT_EQ(quad.height, 2);
}

TEST(Images, BitImageColumnsInTheLine)
{
    const Raster p = run(bytes(ESC, '*', 33, 2, 0, 0x80, 0x00, 0x01, 0xFF, 0xFF, 0xFF, LF)).receipts.at(0);
    EXPECT_EQ(p.height, 34);
    std::string expect = "##\n";
    for (int i = 1; i < 23; ++i) expect += ".#\n";
    expect += "##\n";
    EXPECT_EQ(art(p, 0, 0, 2, 24), expect);

    // 8-dot single density: each dot is 2 wide and 3 high.
    const Raster low = run(bytes(ESC, '3', 0, ESC, '*', 0, 1, 0, 0x80, LF)).receipts.at(0);
    EXPECT_EQ(low.height, 24);
    EXPECT_EQ(art(low, 0, 0, 3, 4), "##.\n##.\n##.\n...\n");
}

Bytes define_graphic(char k1, char k2, int w, int h, const Bytes& raster)
{
    const int len = 11 + static_cast<int>(raster.size());
    return bytes(GS, '(', 'L', len & 0xFF, len >> 8, 48, 67, 48, k1, k2, 1, w, 0, h, 0, 49, raster);
}

Bytes print_graphic(char k1, char k2, int sx, int sy)
{
    return bytes(GS, '(', 'L', 6, 0, 48, 69, k1, k2, sx, sy);
}

// GS ( L fn 83 and 85: download graphics, laid out as fn 67 and 69.
Bytes define_download_graphic(char k1, char k2, int w, int h, const Bytes& raster)
{
    const int len = 11 + static_cast<int>(raster.size());
    return bytes(GS, '(', 'L', len & 0xFF, len >> 8, 48, 83, 48, k1, k2, 1, w, 0, h, 0, 49, raster);
}

Bytes print_download_graphic(char k1, char k2) { return bytes(GS, '(', 'L', 6, 0, 48, 85, k1, k2, 1, 1); }

Bytes one_nv_image() { return bytes(FS, 'q', 1, 1, 0, 1, 0, Bytes(8, 0xFF)); }

Bytes define_two_nv_images()
{
    Bytes d = bytes(FS, 'q', 2, 1, 0, 1, 0);  // 8 x 8, then 16 x 8
    for (int i = 0; i < 8; ++i) append(d, 0x80 >> i);
    append(d, bytes(2, 0, 1, 0));
    for (int i = 0; i < 16; ++i) append(d, 0xFF);
    return d;
}

TEST(Images, FlashImagesSurviveARestartAndFsQReplacesThemAll)
{
    const auto dir = std::filesystem::temp_directory_path() / ("vprinter-nv-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const PrinterOptions opts{576, dir, {}};
    EXPECT_TRUE(run(define_two_nv_images(), opts).receipts.empty());

    const Printed later = run(bytes(FS, 'p', 1, 0, FS, 'p', 2, 3), opts);
    ASSERT_EQ(later.receipts.size(), 1u);
    const Raster& p = later.receipts[0];
    EXPECT_EQ(p.height, 8 + 16);
    EXPECT_EQ(art(p, 0, 0, 4, 4), "#...\n.#..\n..#.\n...#\n");
    const Box big = ink_box(p, 8, 24);
    EXPECT_EQ(big.width(), 32);
    EXPECT_EQ(big.height(), 16);

    // Keyed flash graphics persist too; a deleted one stays deleted.
    run(bytes(define_graphic('0', '0', 8, 1, bytes(0x81)), define_graphic('0', '1', 8, 1, bytes(0xFF)), GS,
              '(', 'L', 4, 0, 48, 66, '0', '1'),
        opts);
    const Printed graphics = run(bytes(print_graphic('0', '0', 1, 1), print_graphic('0', '1', 1, 1)), opts);
    ASSERT_EQ(graphics.receipts.size(), 1u);
    EXPECT_EQ(art(graphics.receipts[0], 0, 0, 8, graphics.receipts[0].height), "#......#\n");

    run(bytes(FS, 'q', 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF), opts);
    const Printed replaced = run(bytes(FS, 'p', 2, 0), opts);
    EXPECT_TRUE(replaced.receipts.empty());
    EXPECT_EQ(replaced.codes, std::vector{WarningCode::NoSuchImage});
    std::filesystem::remove_all(dir);
}

std::filesystem::path fresh_state_dir(const char* name)
{
    const auto dir = std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir;
}

// Download graphics live in RAM: FS q leaves them, the state folder never holds them, a restart loses them.
TEST(Images, DownloadGraphicsStayApartFromFlash)
{
    const auto dir = fresh_state_dir("vprinter-download-");
    const PrinterOptions opts{576, dir, {}};
    vprinter::Printer first(opts);
    std::vector<Raster> receipts;
    first.on_receipt = [&](const Raster& r) { receipts.push_back(r); };
    first.feed(bytes(define_download_graphic('R', '1', 8, 1, bytes(0xF0)),
                     define_graphic('N', '1', 8, 1, bytes(0x0F)), one_nv_image(),
                     print_download_graphic('R', '1')));
    first.finish();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(art(receipts[0], 0, 0, 8, 1), "####....\n");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"graphic-4e31.pbm", "nv", "nv.1"}));
    std::vector<std::string> nv_files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "nv"))
        nv_files.push_back(entry.path().filename());
    EXPECT_EQ(nv_files, std::vector<std::string>{"nv-001.pbm"});

    const Printed restarted =
        run(bytes(print_download_graphic('R', '1'), print_graphic('N', '1', 1, 1)), opts);
    ASSERT_EQ(restarted.receipts.size(), 1u);
    EXPECT_EQ(art(restarted.receipts[0], 0, 0, 8, 1), "....####\n");
    EXPECT_EQ(restarted.codes, std::vector{WarningCode::NoSuchImage});
    std::filesystem::remove_all(dir);
}

struct FlashWriteCase {
    const char* name;
    Bytes stream;
    std::size_t writes;
};

void PrintTo(const FlashWriteCase& c, std::ostream* os) { *os << c.name; }

class FlashWrites : public ::testing::TestWithParam<FlashWriteCase> {};

// Flash wears with each write, so every command that writes it says so.
TEST_P(FlashWrites, EachWriteIsReported)
{
    const Printed r = run(GetParam().stream);
    EXPECT_EQ(std::count(r.codes.begin(), r.codes.end(), WarningCode::FlashWritten),
              static_cast<long>(GetParam().writes));
}

INSTANTIATE_TEST_SUITE_P(
    Images, FlashWrites,
    ::testing::Values(
        FlashWriteCase{"NvImages", one_nv_image(), 1},
        FlashWriteCase{"NvImagesThrice", bytes(one_nv_image(), one_nv_image(), one_nv_image()), 3},
        FlashWriteCase{"InvalidNvImagesWriteNothing", bytes(FS, 'q', 1, 0, 0, 1, 0), 0},
        FlashWriteCase{"NvGraphic", define_graphic('0', '0', 8, 1, bytes(0x81)), 1},
        FlashWriteCase{"DeleteAllNvGraphics", bytes(GS, '(', 'L', 5, 0, 48, 65, 'C', 'L', 'R'), 1},
        FlashWriteCase{"DeleteOneNvGraphic", bytes(GS, '(', 'L', 4, 0, 48, 66, '0', '0'), 1},
        FlashWriteCase{"DownloadGraphicIsRam", define_download_graphic('0', '0', 8, 1, bytes(0x81)), 0},
        FlashWriteCase{"BufferGraphicIsRam",
                       bytes(GS, '(', 'L', 11, 0, 48, 112, 48, 1, 1, 49, 8, 0, 1, 0, 0x81), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Printers whose manuals call FS q invalid in page mode ignore it there.
TEST(Images, FsQInPageModeIsIgnored)
{
    const Printed r = run(bytes(ESC, 'L', one_nv_image(), ESC, 'S', FS, 'p', 1, 0));
    EXPECT_TRUE(r.receipts.empty());
    EXPECT_EQ(r.codes, (std::vector{WarningCode::NotInPageMode, WarningCode::NoSuchImage}));
    EXPECT_EQ(r.warnings.front(), "FS q in page mode ignored");

    const Printed after = run(bytes(ESC, 'L', ESC, 'S', one_nv_image(), FS, 'p', 1, 0));
    EXPECT_EQ(after.receipts.size(), 1u);
}

TEST(Images, DownloadedGraphicsByKey)
{
    const Bytes defs =
        bytes(define_graphic('0', '0', 8, 2, bytes(0xF0, 0x0F)), define_graphic('0', '1', 4, 1, bytes(0xA0)));
    const Raster p =
        run(bytes(defs, print_graphic('0', '0', 2, 2), print_graphic('0', '1', 1, 1))).receipts.at(0);
    EXPECT_EQ(p.height, 5);
    EXPECT_EQ(art(p, 0, 0, 16, 5),
              "########........\n########........\n........########\n........########\n#.#.............\n");

    const Printed missing =
        run(bytes(defs, GS, '(', 'L', 4, 0, 48, 66, '0', '0', print_graphic('0', '0', 1, 1)));
    EXPECT_TRUE(missing.receipts.empty());
    using enum WarningCode;
    EXPECT_EQ(missing.codes, (std::vector{FlashWritten, FlashWritten, FlashWritten, NoSuchImage}));

    // The same through GS 8 L, and the print-buffer graphic (fn 112, then fn 50).
    const Raster eight = run(bytes(GS, '8', 'L', 12, 0, 0, 0, 48, 67, 48, 'A', 'B', 1, 8, 0, 1, 0, 49, 0x81,
                                   print_graphic('A', 'B', 1, 1)))
                             .receipts.at(0);
    EXPECT_EQ(art(eight, 0, 0, 8, 1), "#......#\n");
    const Raster buffered =
        run(bytes(GS, '(', 'L', 11, 0, 48, 112, 48, 1, 1, 49, 8, 0, 1, 0, 0x18, GS, '(', 'L', 2, 0, 48, 50))
            .receipts.at(0);
    EXPECT_EQ(art(buffered, 0, 0, 8, 1), "...##...\n");
}

TEST(Images, DownloadedBitImage)
{
    Bytes d = bytes(GS, '*', 1, 1);
    for (int i = 0; i < 8; ++i) append(d, i == 0 ? 0xFF : 0x80);
    const Raster p = run(bytes(d, GS, '/', 0)).receipts.at(0);
    EXPECT_EQ(p.height, 8);
    EXPECT_EQ(art(p, 0, 0, 8, 2), "########\n#.......\n");
}

// ------------------------------------------------------------------ page mode

Bytes area(int x, int y, int w, int h)
{
    return bytes(ESC, 'W', x & 0xFF, x >> 8, y & 0xFF, y >> 8, w & 0xFF, w >> 8, h & 0xFF, h >> 8);
}

TEST(PageMode, TextSitsOnTheVerticalPositionInsideTheArea)
{
    const Printed r = run(bytes(ESC, 'L', area(100, 50, 200, 100), GS, '$', 60, 0, ESC, '$', 10, 0, "H", FF));
    ASSERT_EQ(r.receipts.size(), 1u);
    const Raster& p = r.receipts[0];
    EXPECT_EQ(p.height, 150);
    const Box b = ink_box(p);
    EXPECT_GE(b.x0, 110);
    EXPECT_LE(b.x1, 122);
    EXPECT_GE(b.y0, 50 + 60 - 24);
    EXPECT_LE(b.y1, 50 + 60);
}

TEST(PageMode, FirstLineHangsFromTheTopOfTheArea)
{
    const Raster p = run(bytes(ESC, 'L', area(0, 20, 200, 100), "H", LF, "H", FF)).receipts.at(0);
    const Box first = ink_box(p, 0, 20 + 24);
    EXPECT_GE(first.y0, 20);
    EXPECT_LE(first.y1, 44);
    const Box second = ink_box(p, 44, p.height);  // one line spacing (34) lower
    EXPECT_GE(second.y0, 20 + 34);
    EXPECT_LE(second.y1, 20 + 24 + 34);
}

TEST(PageMode, BarcodesAndImagesStandOnThePosition)
{
    const Raster p = run(bytes(ESC, 'L', area(0, 0, 576, 200), ESC, '$', 50, 0, GS, '$', 150, 0, GS, 'h', 40,
                               GS, 'w', 2, GS, 'k', 73, 4, "{B12", FF))
                         .receipts.at(0);
    const Box b = ink_box(p);
    EXPECT_EQ(b.x0, 50);
    EXPECT_EQ(b.y0, 110);
    EXPECT_EQ(b.y1, 150);

    const Raster img =
        run(bytes(ESC, 'L', area(0, 0, 576, 100), ESC, '$', 20, 0, GS, '$', 30, 0,
                  print_graphic('x', 'x', 1, 1), define_graphic('k', '1', 8, 2, bytes(0xFF, 0xFF)),
                  print_graphic('k', '1', 1, 1), FF))
            .receipts.at(0);
    const Box ib = ink_box(img);
    EXPECT_EQ(ib.x0, 20);
    EXPECT_EQ(ib.y0, 28);
    EXPECT_EQ(ib.y1, 30);
}

TEST(PageMode, EverythingIsClippedAtTheArea)
{
    Bytes tall = bytes(GS, 'v', '0', 0, 8, 0, 48, 0);  // 64 x 48, all ink
    tall.resize(tall.size() + 8 * 48, 0xFF);
    const Printed r = run(bytes(ESC, 'L', area(10, 10, 100, 50), ESC, '$', 80, 0, GS, '$', 30, 0, tall, FF));
    const Box b = ink_box(r.receipts.at(0));
    EXPECT_EQ(b.x0, 10 + 80);
    EXPECT_EQ(b.x1, 10 + 100);
    EXPECT_EQ(b.y0, 10);
    EXPECT_EQ(b.y1, 10 + 30);

    const Printed wide = run(bytes(ESC, 'L', area(500, 0, 200, 30), "HHHHHHHHHH", FF));
    EXPECT_EQ(wide.codes, std::vector{WarningCode::PageAreaClipped});
    EXPECT_LE(ink_box(wide.receipts.at(0)).x1, 576);
    EXPECT_GE(ink_box(wide.receipts.at(0)).x0, 500);
}

TEST(PageMode, EscFfKeepsThePageCanClearsItFfLeaves)
{
    const Printed r =
        run(bytes(ESC, 'L', area(0, 0, 200, 40), "H", ESC, FF, ESC, FF, CAN, ESC, FF, FF, "A", LF));
    const Raster& p = r.receipts.at(0);
    EXPECT_EQ(p.height, 4 * 40 + 34);
    EXPECT_FALSE(ink_box(p, 0, 40).empty);
    EXPECT_FALSE(ink_box(p, 40, 80).empty);
    EXPECT_TRUE(ink_box(p, 80, 160).empty);
    EXPECT_FALSE(ink_box(p, 160, p.height).empty);  // standard mode again

    const Printed discarded = run(bytes(ESC, 'L', "H", ESC, 'S', "A", LF));
    EXPECT_EQ(discarded.receipts.at(0).height, 34);
}

TEST(PageMode, CutInPageModeTakesThePrintedPages)
{
    const Printed r = run(bytes(ESC, 'L', area(0, 0, 200, 40), "H", ESC, FF, GS, 'V', 66, 10, "x", FF));
    ASSERT_EQ(r.receipts.size(), 2u);
    EXPECT_EQ(r.receipts[0].height, 50);
    EXPECT_FALSE(ink_box(r.receipts[0]).empty);
    EXPECT_EQ(r.receipts[1].height, 40);  // the kept page, printed again by FF with the x
}

TEST(PageMode, DirectionTwoPrintsThePageUpsideDown)
{
    const Bytes body = bytes(ESC, '$', 40, 0, "Hg", LF, "x", FF);
    const Raster normal = run(bytes(ESC, 'L', area(0, 0, 576, 100), body)).receipts.at(0);
    const Raster turned = run(bytes(ESC, 'L', area(0, 0, 576, 100), ESC, 'T', 2, body)).receipts.at(0);
    ASSERT_EQ(normal.height, 100);
    ASSERT_EQ(turned.height, 100);
    EXPECT_GT(ink_count(normal), 0);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 576; ++x) ASSERT_EQ(turned.ink(x, y), normal.ink(575 - x, 99 - y));
}

TEST(PageMode, DirectionsOneAndThreeRunTextAlongThePaper)
{
    const Raster down = run(bytes(ESC, 'L', area(0, 0, 576, 300), ESC, 'T', 3, "HHHHHH", FF)).receipts.at(0);
    const Box d = ink_box(down);
    EXPECT_GT(d.height(), d.width());
    EXPECT_GE(d.x0, 576 - 24);
    EXPECT_LT(d.y0, 4);

    const Raster up = run(bytes(ESC, 'L', area(0, 0, 576, 300), ESC, 'T', 1, "HHHHHH", FF)).receipts.at(0);
    const Box u = ink_box(up);
    EXPECT_GT(u.height(), u.width());
    EXPECT_LE(u.x1, 24);
    EXPECT_GT(u.y1, 296);
}

// ------------------------------------------------------------------ status

struct StatusCase {
    const char* name;
    PrinterState state;
    std::array<std::uint8_t, 4> replies;
};

class Status : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Status, RepliesCarryTheStateBits)
{
    for (std::uint8_t n = 1; n <= 4; ++n)
        EXPECT_EQ(vprinter::realtime_status_reply(n, GetParam().state), GetParam().replies[n - 1]) << int(n);
}

PrinterState with(bool PrinterState::*flag)
{
    PrinterState s;
    s.*flag = true;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Realtime, Status,
    ::testing::Values(StatusCase{"Healthy", {}, {0x12, 0x12, 0x12, 0x12}},
                      StatusCase{"DrawerOpen", with(&PrinterState::drawer_open), {0x16, 0x12, 0x12, 0x12}},
                      StatusCase{"Offline", with(&PrinterState::offline), {0x1A, 0x12, 0x12, 0x12}},
                      StatusCase{"CoverOpen", with(&PrinterState::cover_open), {0x1A, 0x16, 0x12, 0x12}},
                      StatusCase{
                          "PaperNearEnd", with(&PrinterState::paper_near_end), {0x12, 0x12, 0x12, 0x1E}},
                      StatusCase{"PaperOut", with(&PrinterState::paper_out), {0x1A, 0x32, 0x12, 0x7E}},
                      StatusCase{"CutterError", with(&PrinterState::cutter_error), {0x12, 0x52, 0x1A, 0x12}},
                      StatusCase{"Unrecoverable", with(&PrinterState::error), {0x12, 0x52, 0x32, 0x12}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Realtime, OnlyNOneToFourAreAnswered)
{
    EXPECT_FALSE(vprinter::realtime_status_reply(0, {}));
    EXPECT_FALSE(vprinter::realtime_status_reply(5, {}));
}

TEST(Realtime, ScannerFindsRequestsAcrossChunksAndInsideData)
{
    const Bytes stream =
        bytes("ab", DLE, 4, 1, GS, 'v', '0', 0, 1, 0, 3, 0, DLE, 4, 2, DLE, DLE, 4, 4, DLE, 4, 9, DLE, 4, 3);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        vprinter::RealtimeScanner sc;
        auto found = sc.scan(std::span(stream).first(cut));
        const auto rest = sc.scan(std::span(stream).subspan(cut));
        found.insert(found.end(), rest.begin(), rest.end());
        EXPECT_EQ(found, (std::vector<std::uint8_t>{1, 2, 4, 3})) << "split at " << cut;
    }
}

// DLE DC4 3 (the buzzer) carries five parameters: a DLE EOT among them is none of the requests.
TEST(Realtime, BuzzerParametersAreTakenWhole)
{
    vprinter::RealtimeScanner sc;
    EXPECT_EQ(sc.scan(bytes(DLE, 0x14, 3, DLE, 4, 1, 1, 1, DLE, 4, 2)), (std::vector<std::uint8_t>{2}));
}

// ------------------------------------------------------------------ caps and skipping

long max_rss_kib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST(Caps, EndlessFeedStopsAtTheReceiptCap)
{
    Bytes d;
    for (int i = 0; i < 1000; ++i) append(d, bytes(ESC, 'J', 255));
    const Printed r = run(d, {}, 4096);
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(r.receipts[0].height, 23976);  // 3 m at 203 dpi
    EXPECT_EQ(r.codes, std::vector{WarningCode::ReceiptTooLong});

    const Printed lines = run(bytes(ESC, '3', 255, ESC, 'd', 255));
    EXPECT_EQ(lines.receipts.at(0).height, 4000);
}

TEST(Caps, HugeDeclaredLengthsAreSkippedByCountWithoutBuffering)
{
    // GS 8 L declaring 3 MiB: the bytes are skipped as they stream past, then printing goes on.
    const std::size_t len = 3u << 20;
    Bytes d = bytes(GS, '8', 'L', len & 0xFF, (len >> 8) & 0xFF, (len >> 16) & 0xFF, 0);
    d.resize(d.size() + len, 'A');
    append(d, bytes("B", LF));
    const Printed r = run(d, {}, 65536);
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_LE(ink_box(r.receipts[0]).width(), 12);

    // Too-large FS q (first image 1023 x 288 bytes) followed by a small one: both skipped.
    Bytes q = bytes(FS, 'q', 2, 0xFF, 3, 0x20, 1);
    q.resize(q.size() + std::size_t{1023} * 288 * 8, 'A');
    append(q, bytes(1, 0, 1, 0, "AAAAAAAA", "B", LF, FS, 'p', 1, 0));
    const Printed rq = run(q, {}, 100000);
    ASSERT_EQ(rq.receipts.size(), 1u);
    EXPECT_LE(ink_box(rq.receipts[0]).width(), 12);

    // A 4 GiB raster image: 64 MiB of it go by without the memory growing with them.
    vprinter::Printer p({});
    p.on_warning = [](const std::string&) {};
    const long before = max_rss_kib();
    p.feed(bytes(GS, 'v', '0', 0, 0xFF, 0xFF, 0xFF, 0xFF));
    const Bytes junk(1 << 20, 'A');
    for (int i = 0; i < 64; ++i) p.feed(junk);
    EXPECT_LT(max_rss_kib() - before, 16 * 1024);
    EXPECT_EQ(p.paper().height, 0);
}

// AddressSanitizer holds freed blocks back for a while, so the resident size then counts dropped cells too.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryIsHeld = true;
#elif defined(__has_feature)
constexpr bool kFreedMemoryIsHeld = __has_feature(address_sanitizer);
#else
constexpr bool kFreedMemoryIsHeld = false;
#endif

long rss_kib()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

Bytes wide_cells_in_many_styles()
{
    Bytes d = bytes(GS, 'P', 1, 1, ESC, ' ', 255);
    for (int w = 0; w < 8; ++w)
        for (int reverse = 0; reverse < 2; ++reverse) {
            append(d, bytes(GS, '!', w << 4 | 7, GS, 'B', reverse));
            for (int c = 0x21; c < 0x7F; ++c) append(d, c);
        }
    return d;
}

struct MemoryCase {
    const char* name;
    Bytes stream;
};

class Memory : public ::testing::TestWithParam<MemoryCase> {};

// Spacings set in inches and scaled 8 times once made each character cell tens of
// megabytes; the cells kept for reuse are bounded in bytes as well.
TEST_P(Memory, CharacterCellsStayWithinAFewMegabytes)
{
    vprinter::Printer p({});
    p.on_warning = [](const std::string&) {};
    int receipts = 0;
    p.on_receipt = [&](const Raster& r) { receipts += ink_count(r) > 0; };
    const long before = rss_kib();
    p.feed(GetParam().stream);
    if (!kFreedMemoryIsHeld) {
        EXPECT_LT(rss_kib() - before, 64 * 1024);  // cells kept: 32 MiB at most
    }
    p.finish();
    EXPECT_EQ(receipts, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Caps, Memory,
    ::testing::Values(MemoryCase{"WideRightSpacing", bytes(GS, 'P', 1, 1, ESC, ' ', 255, GS, '!', 0x77,
                                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", LF)},
                      MemoryCase{"WideDoubleByteSpacing",
                                 bytes(GS, 'P', 1, 1, FS, 'S', 255, 255, GS, '!', 0x77, GS, 'B', 1, FS, '&',
                                       "\xD6\xD0\xCE\xC4\xB0\xA1", LF)},
                      MemoryCase{"ThousandsOfStyledCells", wide_cells_in_many_styles()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Caps, PageAreaIsCappedInHeight)
{
    const Printed r = run(bytes(ESC, 'L', area(0, 0, 576, 65535), "H", FF));
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(r.receipts[0].height, 4000);
    EXPECT_EQ(r.codes, std::vector{WarningCode::PageAreaClipped});
}

struct SkipCase {
    const char* name;
    Bytes command;
};

class Skipped : public ::testing::TestWithParam<SkipCase> {};

TEST_P(Skipped, CommandIsSkippedWholeNeverPrintedAsText)
{
    const Printed r = run(bytes(GetParam().command, "X", LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_EQ(r.receipts[0].height, 34);
    EXPECT_LE(ink_box(r.receipts[0]).x1, 12);  // only the X
}

INSTANTIATE_TEST_SUITE_P(
    Caps, Skipped,
    ::testing::Values(
        SkipCase{"TwoDimensionalCode", bytes(GS, '(', 'k', 8, 0, 49, 80, 48, "HELLO")},
        SkipCase{"DrawerKick", bytes(ESC, 'p', 0, 'A', 'B')},
        SkipCase{"UnsupportedSymbology", bytes(GS, 'k', 77, 5, "ABCDE")},
        SkipCase{"RefusedSymbolNul", bytes(GS, 'k', 0, "1234567890X", 0)},
        SkipCase{"BarcodeWithoutNul", bytes(GS, 'k', 4, std::string(300, 'Q'), 0)},
        SkipCase{"UserMemory", bytes(FS, 'g', '1', 0, 0, 0, 0, 0, 3, 0, "ABC")},
        SkipCase{"UserCharacters", bytes(ESC, '&', 3, 'A', 'B', 2, "AAAAAA", 1, "BBB")},
        SkipCase{"UserDoubleByteCharacter", bytes(FS, '2', 0xFE, 0xA1, std::string(72, 'Z'))},
        SkipCase{"RealtimeCommands",
                 bytes(DLE, 4, 1, DLE, 5, 2, DLE, 0x14, 1, 'A', 'B', DLE, 0x14, 8, "ABCDEFG")},
        SkipCase{"UnknownGraphicsFunction", bytes(GS, '8', 'L', 4, 0, 0, 0, 48, 48, 'A', 'B')},
        SkipCase{"EscParenthesis", bytes(ESC, '(', 'A', 4, 0, "ABCD")},
        SkipCase{"Buzzer", bytes(ESC, 'B', 3, 2)}, SkipCase{"HeatingSettings", bytes(ESC, '7', 7, 'P', 2)},
        SkipCase{"BeepOfOtherDialects", bytes(ESC, '(', 'A', 5, 0, 'a', 'b', 'c', 'd', 'e')},
        SkipCase{"PaperSensor", bytes(ESC, 'c', '5', 'A')}, SkipCase{"UnknownEsc", bytes(ESC, 0x01)},
        SkipCase{"UnknownGs", bytes(GS, 'Y')}, SkipCase{"BadBitImageMode", bytes(ESC, '*', 99, 0, 0)},
        SkipCase{"EmptyBitImage", bytes(ESC, '*', 0, 0, 0)},
        SkipCase{"BadRasterMode", bytes(GS, 'v', '0', 9, 1, 0, 1, 0, 'Q')},
        SkipCase{"BadFlashImage", bytes(FS, 'q', 1, 0, 0, 1, 0)},
        SkipCase{"SelectCodePage", bytes(ESC, 't', 'A', ESC, 'R', 'B')},
        // What receipt software sends for printers of other dialects.
        SkipCase{"ItalicWithParameter", bytes(ESC, '4', 1, ESC, '4', 0)},
        SkipCase{"ItalicOnOff", bytes(ESC, '4', ESC, '5')}, SkipCase{"Condensed", bytes(ESC, 0x0F, 0x12)},
        SkipCase{"BuzzerInRealTime", bytes(DLE, 0x14, 3, 'A', 'B', 'C', 'D', 'E')},
        SkipCase{"MaintenanceCounters", bytes(GS, 'g', '0', 0, 'A', 0, GS, 'g', '2', 0, 'B', 0)},
        // nH is the counter number's high byte, part of the command.
        SkipCase{"MaintenanceCounterHighByte", bytes(GS, 'g', '0', 0, 20, 'C', GS, 'g', '2', 0, 'D', 'E')},
        SkipCase{"PaperSensors", bytes(ESC, 'c', '3', 'A', ESC, 'c', '4', 'B')},
        SkipCase{"DrawerPulse", bytes(ESC, 'p', 1, 'A', 'B')},
        SkipCase{"PrinterControlFunctions",
                 bytes(GS, '(', 'K', 2, 0, '0', 'A', GS, '(', 'E', 3, 0, 'A', 'B', 'C', GS, '(', 'H', 6, 0,
                       '0', '0', 'A', 'B', 'C', 'D', GS, '(', 'M', 2, 0, 'A', 'B')},
        SkipCase{"MoreParenthesisFunctions",
                 bytes(GS, '(', 'N', 2, 0, 'A', 'B', GS, '(', 'P', 1, 0, 'A', GS, '(', 'Q', 1, 0, 'A', GS,
                       '(', 'z', 1, 0, 'A', FS, '(', 'A', 2, 0, 'A', 'B', FS, '(', 'C', 1, 0, 'A', FS, '(',
                       'E', 1, 0, 'A', FS, '(', 'L', 1, 0, 'A')},
        SkipCase{"PanelKeysAndHriOfOtherDialects",
                 bytes(ESC, '=', 'A', GS, 'T', 'A', GS, 'j', 'A', GS, 'z', '0', 'A', 'B')},
        SkipCase{"EscParenthesisY", bytes(ESC, '(', 'Y', 2, 0, 'A', 'B')},
        SkipCase{"AlignAndCodePageOfAnotherDialect", bytes(ESC, GS, 'a', 'A', ESC, GS, 't', 'B')},
        SkipCase{"QrCodeOfAnotherDialect", bytes(ESC, GS, 'y', 'S', '0', 'A', ESC, GS, 'y', 'D', '1', 0, 3, 0,
                                                 "ABC", ESC, GS, 'y', 'P')},
        SkipCase{"Pdf417OfAnotherDialect",
                 bytes(ESC, GS, 'x', 'S', '0', 'A', 'B', 'C', ESC, GS, 'x', 'S', '1', 'A', ESC, GS, 'x', 'D',
                       2, 0, "AB", ESC, GS, 'x', 'P')}),
    [](const auto& info) { return std::string(info.param.name); });

struct TailCase {
    const char* name;
    Bytes stream;
    std::size_t receipts;
};

class StreamEnd : public ::testing::TestWithParam<TailCase> {};

// Software often feeds after its cut; that paper is no receipt of its own.
TEST_P(StreamEnd, BlankPaperAfterTheLastCutIsNoReceipt)
{
    const Printed r = run(GetParam().stream);
    EXPECT_EQ(r.receipts.size(), GetParam().receipts);
    for (const Raster& receipt : r.receipts) EXPECT_FALSE(ink_box(receipt).empty);
}

INSTANTIATE_TEST_SUITE_P(
    Cut, StreamEnd,
    ::testing::Values(
        TailCase{"LineFeeds", bytes("X", LF, GS, 'V', 0, LF, LF, LF), 1},
        TailCase{"FeedLines", bytes("X", LF, GS, 'V', 66, 0, ESC, 'd', 5), 1},
        TailCase{"TwoReceiptsThenFeeds", bytes("X", LF, ESC, 'i', "Y", LF, ESC, 'i', LF, LF), 2},
        TailCase{"InitializeAndFeed", bytes("X", LF, GS, 'V', 1, ESC, '@', LF, ESC, 'J', 80), 1},
        TailCase{"TextAfterTheCut", bytes("X", LF, GS, 'V', 0, LF, "Y", LF), 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ raster

// The pixel loops take eight dots a step: every length and tail, both ways,
// must give what a dot at a time gives.
TEST(Raster, OrDotsAndBlankAgreeWithADotAtATime)
{
    std::vector<std::uint8_t> src(40), base(60);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = (i * 7 + 3) % 5 == 0;
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = i % 3 == 0;
    for (const bool reversed : {false, true})
        for (int n = 0; n <= 33; ++n) {
            SCOPED_TRACE(::testing::Message() << "n " << n << (reversed ? " reversed" : ""));
            std::vector<std::uint8_t> got = base, want = base;
            const std::size_t at = reversed ? 45 : 5;
            vprinter::or_dots(got.data() + at, src.data(), n, reversed);
            for (int x = 0; x < n; ++x) want[reversed ? at - x : at + x] |= src[x];
            EXPECT_EQ(got, want);
        }
    for (const int size : {1, 7, 8, 9, 4095, 4096, 4097, 9000}) {
        Raster r;
        vprinter::reset(r, size, 1);
        EXPECT_TRUE(vprinter::blank(r)) << size;
        for (const int dot : {0, size / 2, size - 1}) {
            r.dots[dot] = 1;
            EXPECT_FALSE(vprinter::blank(r)) << size << " dot " << dot;
            r.dots[dot] = 0;
        }
    }
}

}  // namespace
