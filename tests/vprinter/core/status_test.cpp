// Status requests a host sends, answered with the bytes the command
// references give for each state.
#include "support.h"

#include <gtest/gtest.h>

using namespace vptest;
using vprinter::PrinterState;

namespace {

struct Replies {
    vprinter::Printer printer{{}};
    Bytes sent;
    Replies()
    {
        printer.on_reply = [this](std::span<const std::uint8_t> b) {
            sent.insert(sent.end(), b.begin(), b.end());
        };
    }
    Bytes feed(const Bytes& stream)
    {
        sent.clear();
        printer.feed(stream);
        return sent;
    }
};

PrinterState near_end() { return {.paper_near_end = true}; }
PrinterState paper_out() { return {.paper_out = true}; }
PrinterState drawer_open() { return {.drawer_open = true}; }
PrinterState cover_open() { return {.cover_open = true}; }
PrinterState cutter_error() { return {.cutter_error = true}; }

struct StatusCase {
    const char* name;
    PrinterState state;
    Bytes request;
    Bytes reply;
};

class StatusRequest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusRequest, RequestIsAnsweredInOrder)
{
    const auto& c = GetParam();
    Replies r;
    r.printer.set_state(c.state);
    // Text before and after: the request is answered where it stands and prints nothing.
    EXPECT_EQ(r.feed(bytes("A", c.request, "B")), c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StatusRequest,
    ::testing::Values(
        // GS r 1 / ESC v: bits 0-1 paper near end, 2-3 paper end.
        StatusCase{"PaperAdequate", {}, bytes(GS, 'r', 1), bytes(0x00)},
        StatusCase{"PaperNearEnd", near_end(), bytes(GS, 'r', 49), bytes(0x03)},
        StatusCase{"PaperOut", paper_out(), bytes(GS, 'r', 1), bytes(0x0F)},
        StatusCase{"PaperOutEscV", paper_out(), bytes(ESC, 'v'), bytes(0x0F)},
        StatusCase{"PaperNearEndEscV", near_end(), bytes(ESC, 'v'), bytes(0x03)},
        // GS r 2 / ESC u 0: bit 0 the drawer kick-out connector pin 3.
        StatusCase{"DrawerClosed", {}, bytes(GS, 'r', 2), bytes(0x00)},
        StatusCase{"DrawerOpen", drawer_open(), bytes(GS, 'r', 50), bytes(0x01)},
        StatusCase{"DrawerOpenEscU", drawer_open(), bytes(ESC, 'u', 0), bytes(0x01)},
        StatusCase{"DrawerEscUAscii", {}, bytes(ESC, 'u', '0'), bytes(0x00)},
        StatusCase{"GsRUnknown", {}, bytes(GS, 'r', 9), bytes()},
        StatusCase{"EscUUnknown", {}, bytes(ESC, 'u', 3), bytes()},
        // GS I: one-byte IDs, then '_' text NUL.
        StatusCase{"ModelId", {}, bytes(GS, 'I', 1), bytes(0x20)},
        StatusCase{"TypeId", {}, bytes(GS, 'I', 50), bytes(0x03)},
        StatusCase{"RomVersionId", {}, bytes(GS, 'I', 3), bytes(0x01)},
        StatusCase{"Firmware", {}, bytes(GS, 'I', 65), bytes('_', "1.00", 0)},
        StatusCase{"Maker", {}, bytes(GS, 'I', 66), bytes('_', "Tivren", 0)},
        StatusCase{"Model", {}, bytes(GS, 'I', 67), bytes('_', "TV-80", 0)},
        StatusCase{"Serial", {}, bytes(GS, 'I', 68), bytes('_', "TV80000001", 0)},
        StatusCase{"Font", {}, bytes(GS, 'I', 69), bytes('_', "CHINA GB18030", 0)},
        StatusCase{"GsIUnknown", {}, bytes(GS, 'I', 70), bytes()},
        // GS a: the four bytes at once. First byte bit 4 always on, bit 2 drawer,
        // bit 3 offline, bit 5 cover open; second bit 3 cutter error; third paper.
        StatusCase{"AsbIdle", {}, bytes(GS, 'a', 0x0F), bytes(0x10, 0x00, 0x00, 0x00)},
        StatusCase{"AsbDrawer", drawer_open(), bytes(GS, 'a', 0x01), bytes(0x14, 0x00, 0x00, 0x00)},
        StatusCase{"AsbCoverOpen", cover_open(), bytes(GS, 'a', 0x02), bytes(0x38, 0x00, 0x00, 0x00)},
        StatusCase{"AsbCutterError", cutter_error(), bytes(GS, 'a', 0x04), bytes(0x10, 0x08, 0x00, 0x00)},
        StatusCase{"AsbPaperOut", paper_out(), bytes(GS, 'a', 0x08), bytes(0x18, 0x00, 0x0F, 0x00)},
        StatusCase{"AsbOff", paper_out(), bytes(GS, 'a', 0), bytes()},
        StatusCase{"SeveralInOrder", drawer_open(), bytes(GS, 'r', 2, ESC, 'v', GS, 'I', 1),
                   bytes(0x01, 0x00, 0x20)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Requests, StatusRequestsPrintNothing)
{
    const Printed r = run(bytes(GS, 'r', 1, GS, 'a', 0x0F, GS, 'I', 67, ESC, 'u', 0, ESC, 'v', "X", LF));
    ASSERT_EQ(r.receipts.size(), 1u);
    EXPECT_LE(ink_box(r.receipts[0]).x1, 12);
    EXPECT_TRUE(r.warnings.empty());
}

TEST(Requests, AutomaticStatusBackFollowsEveryWatchedChangeUntilTurnedOff)
{
    Replies r;
    EXPECT_EQ(r.feed(bytes(GS, 'a', 0x08)), bytes(0x10, 0x00, 0x00, 0x00));  // paper sensor only
    r.sent.clear();
    r.printer.set_state(drawer_open());  // not watched
    EXPECT_EQ(r.sent, Bytes{});
    r.printer.set_state({.paper_near_end = true, .drawer_open = true});
    EXPECT_EQ(r.sent, bytes(0x14, 0x00, 0x03, 0x00));
    r.sent.clear();
    r.printer.set_state({.paper_near_end = true, .drawer_open = true});  // no change
    EXPECT_EQ(r.sent, Bytes{});
    r.feed(bytes(GS, 'a', 0));
    r.printer.set_state(paper_out());
    EXPECT_EQ(r.sent, Bytes{});
}

TEST(Requests, ModelComesFromTheOptions)
{
    vprinter::PrinterOptions options;
    options.model = *vprinter::symbols::printer_model_named("TV-58");
    vprinter::Printer printer(options);
    Bytes sent;
    printer.on_reply = [&](std::span<const std::uint8_t> b) { sent.insert(sent.end(), b.begin(), b.end()); };
    printer.feed(bytes(GS, 'I', 67, GS, 'I', 2));
    EXPECT_EQ(sent, bytes('_', "TV-58", 0, 0x01));  // multi-byte characters, no cutter
}

struct RealtimeCase {
    const char* name;
    PrinterState state;
    Bytes stream;
    Bytes reply;
};

class Realtime : public ::testing::TestWithParam<RealtimeCase> {};

// Real-time requests are answered from the raw bytes, in any reads.
TEST_P(Realtime, AnsweredFromTheRawStream)
{
    const auto& c = GetParam();
    for (std::size_t piece : {c.stream.size(), std::size_t{1}, std::size_t{2}}) {
        vprinter::RealtimeScanner scanner;
        Bytes replies;
        for (std::size_t i = 0; i < c.stream.size(); i += piece) {
            const auto r =
                scanner.answer(std::span(c.stream).subspan(i, std::min(piece, c.stream.size() - i)), c.state);
            replies.insert(replies.end(), r.begin(), r.end());
        }
        EXPECT_EQ(replies, c.reply) << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Realtime,
    ::testing::Values(
        RealtimeCase{"EotPrinter", drawer_open(), bytes(DLE, 4, 1), bytes(0x16)},
        RealtimeCase{"EotPaper", paper_out(), bytes("ab", DLE, 4, 4, "cd"), bytes(0x7E)},
        RealtimeCase{"Dc4BasicStatus", cover_open(), bytes(DLE, 0x14, 7, 1), bytes(0x38, 0x00, 0x00, 0x00)},
        RealtimeCase{"Dc4PowerOff", {}, bytes(DLE, 0x14, 2, 1, 8), bytes(0x3B, 0x30, 0x00)},
        RealtimeCase{
            "Dc4ClearBuffers", {}, bytes(DLE, 0x14, 8, 1, 3, 20, 1, 6, 2, 8), bytes(0x37, 0x25, 0x00)},
        RealtimeCase{"Dc4DrawerPulseNoReply", {}, bytes(DLE, 0x14, 1, 0, 2, DLE, 4, 2), bytes(0x12)},
        RealtimeCase{"Dc4BadParameter", {}, bytes(DLE, 0x14, 7, 2), bytes()},
        RealtimeCase{"Dc4UnknownFunction", {}, bytes(DLE, 0x14, 9, DLE, 4, 3), bytes(0x12)},
        RealtimeCase{"EnqNoReply", {}, bytes(DLE, 5, 1), bytes()},
        RealtimeCase{"SeveralInOrder", paper_out(), bytes(DLE, 4, 4, DLE, 0x14, 7, 1, DLE, 4, 1),
                     bytes(0x7E, 0x18, 0x00, 0x0F, 0x00, 0x1A)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A request this printer has no answer to, or ignores, gets no reply, as a
// printer gives none, and a warning that says so.
TEST(Requests, WhatThePrinterIgnoresIsWarned)
{
    constexpr int EOT = 0x04, ENQ = 0x05, DC4 = 0x14;
    const struct {
        const char* name;
        Bytes request;
        vprinter::WarningCode code;
        const char* says;
    } cases[] = {
        {"GS r, unknown n", bytes(GS, 'r', 9), vprinter::WarningCode::NotSupported,
         "GS r 9: no such request"},
        {"ESC u, unknown n", bytes(ESC, 'u', 3), vprinter::WarningCode::NotSupported,
         "ESC u 3: no such request"},
        {"GS I, unknown n", bytes(GS, 'I', 70), vprinter::WarningCode::NotSupported,
         "GS I 70: no such request"},
        {"DLE EOT, unknown n", bytes(DLE, EOT, 5), vprinter::WarningCode::NotSupported,
         "DLE EOT 5: no such status"},
        {"DLE EOT 7, an ink status", bytes(DLE, EOT, 7, 1), vprinter::WarningCode::NotSupported,
         "DLE EOT 7: no such status"},
        {"DLE ENQ, unknown n", bytes(DLE, ENQ, 3), vprinter::WarningCode::NotSupported,
         "DLE ENQ 3: no such request"},
        {"DLE DC4, unknown fn", bytes(DLE, DC4, 9), vprinter::WarningCode::NotSupported,
         "DLE DC4 9: no such function"},
        {"DLE DC4 8, a wrong key", bytes(DLE, DC4, 8, 1, 3, 20, 1, 6, 2, 9),
         vprinter::WarningCode::InvalidParameters, "DLE DC4 8 with parameters out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Replies r;
        std::vector<vprinter::Warning> warnings;
        r.printer.on_warning = [&](const vprinter::Warning& w) { warnings.push_back(w); };
        EXPECT_EQ(r.feed(bytes("A", c.request, "B")), Bytes{});
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].code, c.code);
        EXPECT_NE(warnings[0].text.find(c.says), std::string::npos) << warnings[0].text;
    }
    // What the printer answers or does is not warned, nor its buzzer (no effect on paper).
    Replies r;
    std::vector<vprinter::Warning> warnings;
    r.printer.on_warning = [&](const vprinter::Warning& w) { warnings.push_back(w); };
    r.feed(bytes(DLE, EOT, 1, DLE, EOT, 4, DLE, ENQ, 1, DLE, DC4, 1, 0, 1, DLE, DC4, 3, 1, 1, 1, 1, 1, DLE,
                 DC4, 7, 1, DLE, DC4, 8, 1, 3, 20, 1, 6, 2, 8, GS, 'r', 1, ESC, 'u', 0, GS, 'I', 67));
    for (const auto& w : warnings) ADD_FAILURE() << w.text;
}
