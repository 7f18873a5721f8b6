// Streams made by open-source receipt generators (outside/README.md): each
// prints without warnings beyond the ones named here, and its symbols scan.
#include "symbols/decode.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

using namespace vptest;
using ZXing::BarcodeFormat;

namespace {

Bytes read_stream(const std::string& name)
{
    std::ifstream in(std::string(VPRINTER_OUTSIDE_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// What a scanner reads in each band of the receipt between blank rows, with
// a white margin around it: the printer adds no quiet zone and the senders
// leave none at the left edge.
std::set<std::string> scan(const Raster& r)
{
    std::set<std::string> found;
    auto blank = [&](int y) { return ink_box(r, y, y + 1).empty; };
    for (int y = 0; y < r.height;) {
        if (blank(y)) {
            ++y;
            continue;
        }
        int end = y;
        while (end < r.height && !blank(end)) ++end;
        std::vector<std::uint8_t> ink;
        for (int j = y; j < end; ++j)
            for (int x = 0; x < r.width; ++x) ink.push_back(r.ink(x, j) ? 1 : 0);
        const auto formats = BarcodeFormat::QRCode | BarcodeFormat::PDF417 | BarcodeFormat::EAN13 |
                             BarcodeFormat::EAN8 | BarcodeFormat::UPCA | BarcodeFormat::Code39 |
                             BarcodeFormat::Code93 | BarcodeFormat::Code128 | BarcodeFormat::ITF;
        if (const std::string text = symtest::decode(ink, r.width, end - y, 40, formats);
            text != "<no symbol>")
            found.insert(text);
        y = end;
    }
    return found;
}

struct OutsideCase {
    const char* name;
    const char* file;
    std::size_t receipts;
    std::vector<WarningCode> codes;    // what the stream asks that this printer has not
    std::vector<std::string> symbols;  // some of what scans on the first receipt
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class Outside : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(Outside, PrintsWithoutSurprisesAndItsSymbolsScan)
{
    const auto& c = GetParam();
    const Bytes stream = read_stream(c.file);
    ASSERT_FALSE(stream.empty()) << c.file;
    const Printed r = run(stream);
    EXPECT_EQ(r.codes, c.codes) << ::testing::PrintToString(r.warnings);
    ASSERT_EQ(r.receipts.size(), c.receipts);
    const auto found = scan(r.receipts[0]);
    for (const auto& s : c.symbols)
        EXPECT_TRUE(found.contains(s)) << s << " in " << ::testing::PrintToString(found);
}

using W = WarningCode;
INSTANTIATE_TEST_SUITE_P(
    Generators, Outside,
    ::testing::Values(
        // QR model 1 prints as model 2; italic (ESC 4) is not printed, which
        // each ESC 4 says.
        OutsideCase{
            "ReceiptPrinterEncoder",
            "receipt-printer-encoder.bin",
            2,
            {W::NotSupported, W::NotSupported, W::SymbolSubstituted, W::NotSupported, W::NotSupported},
            {"https://example.com/receipt/1", "1234567890128", "ABC-123", "Code128 abc"}},
        OutsideCase{
            "EscPosEncoder",
            "esc-pos-encoder.bin",
            2,
            {W::NotSupported, W::NotSupported, W::NotSupported, W::NotSupported, W::SymbolSubstituted},
            {"https://example.com/receipt/1", "12345670"}},
        // GS w 0 from its Code 128 helper, and MaxiCode, which this printer does not print.
        OutsideCase{"NodeThermalPrinter",
                    "node-thermal-printer.bin",
                    2,
                    {W::InvalidParameters, W::NotSupported, W::NotSupported, W::NotSupported},
                    {"https://example.com/q", "CODE39", "Hello128"}},
        // These two print their QR Code flush against the next element, which
        // leaves it no quiet zone to scan it by on a real printer too.
        // Both also ask for italic (ESC 4, ESC 5), condensed (ESC SI) and
        // colour (ESC r), which do not print: each is named in a warning.
        OutsideCase{"EscposBuffer", "escpos-buffer.bin", 2, {5, W::NotSupported}, {}},
        OutsideCase{"Escpos", "escpos.bin", 2, {9, W::NotSupported}, {"1234567890128", "12345670", "CODE39"}},
        OutsideCase{"ReactThermalPrinter",
                    "react-thermal-printer.bin",
                    2,
                    {},
                    {"https://example.com/react", "React 128", "RT93", "12345678"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
