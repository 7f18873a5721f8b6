// Every command the library can send is one the engine prints by: each of
// the library's operations, with arguments that take each of its branches,
// read back by the engine's own table.
#include "core/commands/interpret.h"
#include "core/commands/table.h"
#include "core/engine.h"
#include "core/realtime.h"

#include "bitmap.h"
#include "encoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using tivren::Bytes;
namespace enc = tivren::enc;

struct Operation {
    const char* name;
    std::function<tivren::Outcome<Bytes>()> encode;
    friend void PrintTo(const Operation& o, std::ostream* os) { *os << o.name; }
};

tivren::MonoImage picture(int width, int height)
{
    tivren::MonoImage m{width, height,
                        std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 0)};
    for (int i = 0; i < std::min(width, height); ++i) m.dots[static_cast<std::size_t>(i) * width + i] = 1;
    return m;
}

enc::TextStyle every_style(int font)
{
    return {2, 3, font,
            POS_FONT_STYLE_BOLD | POS_FONT_STYLE_THICK_UNDERLINE | POS_FONT_STYLE_UPSIDEDOWN |
                POS_FONT_STYLE_REVERSE | POS_FONT_STYLE_CLOCKWISE_90};
}

const Operation kOperations[] = {
    {"standard mode", [] { return enc::set_mode(0); }},
    {"page mode", [] { return enc::set_mode(1); }},
    {"motion units", [] { return enc::motion_unit(180, 203); }},
    {"right spacing", [] { return enc::right_spacing(4); }},
    {"line spacing", [] { return enc::line_spacing(40); }},
    {"feed line", [] { return enc::feed_line(); }},
    {"cut", [] { return enc::cut_paper(0, 0); }},
    {"cut after feed", [] { return enc::cut_paper(1, 20); }},
    {"text, font A", [] { return enc::text_standard("Ab1", 10, every_style(0)); }},
    {"text, double-byte font", [] { return enc::text_standard("Ab1", 10, every_style(3)); }},
    {"text in page mode", [] { return enc::text_page("Ab1", 10, 20, every_style(1)); }},
    {"barcode", [] { return enc::barcode_standard("{B12345", 8, {}); }},
    {"barcode in page mode", [] { return enc::barcode_page("{B12345", 8, 30, {}, tivren::PageGeometry{}); }},
    {"flash image", [] { return enc::print_flash_image(1, 16, 1); }},
    {"page area", [] { return enc::page_area(0, 0, 400, 300, 2); }},
    {"clear page", [] { return enc::page_clear(); }},
    {"RAM image in page mode", [] { return enc::page_print_ram_image(1, 4, 40, 1); }},
    {"print page", [] { return enc::page_print(); }},
    {"leave page mode, printing", [] { return enc::leave_page_mode(true); }},
    {"leave page mode, discarding", [] { return enc::leave_page_mode(false); }},
    {"flash images",
     [] {
         const auto m = picture(16, 16);
         return enc::nv_images({&m, 1});
     }},
    {"RAM image", [] { return enc::ram_image(1, picture(24, 8)); }},
    // More than GS ( L's 65535 parameter bytes: the long form.
    {"large RAM image", [] { return enc::ram_image(2, picture(512, 1100)); }},
    {"status request",
     [] {
         const auto r = enc::status_request(1);
         return tivren::Outcome<Bytes>(Bytes(r.begin(), r.end()));
     }},
};

class LibraryCommands : public ::testing::TestWithParam<Operation> {};

// Each command of the operation's bytes, as the engine frames them.
std::vector<vprinter::Bytes> commands_in(const Bytes& bytes, std::vector<std::string>& refused)
{
    // An image printed before it is defined is the sender's affair; a command
    // refused or not printed is the table's.
    const std::function<void(const vprinter::Warning&)> on_warning = [&](const vprinter::Warning& w) {
        using enum vprinter::WarningCode;
        if (w.code == UnknownCommand || w.code == InvalidParameters || w.code == NotSupported ||
            w.code == CommandTooLong)
            refused.push_back(w.text);
    };
    const std::function<void(const vprinter::Raster&)> on_receipt = [](const vprinter::Raster&) {};
    const std::function<void(std::span<const std::uint8_t>)> on_reply = [](std::span<const std::uint8_t>) {};
    vprinter::Engine engine({}, on_warning, on_receipt, on_reply);
    std::vector<vprinter::Bytes> found;
    engine.framer.feed(bytes, [&](vprinter::Bytes b) {
        const vprinter::Step step = vprinter::interpret(engine, b);
        if (step.used && !step.skipped) found.push_back(b.first(step.used));
        return step;
    });
    return found;
}

TEST_P(LibraryCommands, AreSupportedRowsWithAHandler)
{
    const auto bytes = GetParam().encode();
    ASSERT_TRUE(bytes.ok());
    std::vector<std::string> refused;
    for (const auto& b : commands_in(bytes.value, refused)) {
        const int row = vprinter::table_row(b[0]);
        if (row < 0) continue;  // text
        const vprinter::Command* c = vprinter::find_command(row, row == 0 ? b[0] : b[1]);
        ASSERT_NE(c, nullptr) << escpos::Command(b[0], b.size() > 1 ? b[1] : 0).name();
        EXPECT_EQ(c->listed, vprinter::Listed::Supported) << c->command.name();
        if (c->command == escpos::cmd::kRealTimeStatus) {
            // Answered from the raw stream, ahead of the queue.
            vprinter::RealtimeScanner scanner;
            EXPECT_EQ(scanner.answer(b, {}).size(), 1u);
        } else {
            EXPECT_NE(c->handle, nullptr) << c->command.name();
        }
    }
    EXPECT_EQ(refused, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Operations, LibraryCommands, ::testing::ValuesIn(kOperations));

}  // namespace
