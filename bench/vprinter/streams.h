// Streams the engine's figures print: built here from the command
// references, so that every benchmark prints the same receipts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vprinter::bench {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t ESC = 0x1B, GS = 0x1D, FS = 0x1C;

inline void put(Bytes& b, std::initializer_list<int> v)
{
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
}
inline void put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// One block: ten lines of styled text, a Code 128 with text below, a 256 x 128
// graphic; about 570 dots of paper.
inline void block(Bytes& b, int i)
{
    put(b, {ESC, 'a', 0, GS, '!', 0x00});
    put(b, "Item " + std::to_string(i) + "  Tea with milk             12.50\n");
    put(b, {GS, '!', 0x11});
    put(b, "TOTAL 125.00\n");
    put(b, {GS, '!', 0x00, ESC, 'E', 1});
    put(b, "Emphasised line of text for the receipt\n");
    put(b, {ESC, 'E', 0, ESC, '-', 1});
    put(b, "Underlined line of text for the receipt\n");
    put(b, {ESC, '-', 0, FS, '&'});
    put(b, "\xC4\xFA\xBA\xC3\xA3\xAC\xBB\xB6\xD3\xAD\xB9\xE2\xC1\xD9\xB1\xBE\xB5\xEA\n");  // GBK text
    put(b, {FS, '.', ESC, 'a', 1, GS, 'B', 1});
    put(b, " Thank you \n");
    put(b, {GS, 'B', 0, ESC, 'M', 1});
    put(b, "Font B small print line with details 0123456789\n");
    put(b, {ESC, 'M', 0, ESC, '{', 1});
    put(b, "Upside down line\n");
    put(b, {ESC, '{', 0});
    put(b, "Plain line\n");
    put(b, "Another plain line\n");
    put(b, {GS, 'h', 80, GS, 'w', 2, GS, 'H', 2, GS, 'k', 73, 12});
    put(b, "{BNo.{C");
    put(b, {12, 34, 56, 78, 90});
    // GS ( L: define 256 x 128 raster graphic under "B1", then print it.
    const int k = 256 / 8 * 128, len = 11 + k;
    put(b, {GS, '(', 'L', len & 0xFF, len >> 8, 48, 67, 48, 'B', '1', 1, 0, 1, 128, 0, 49});
    for (int j = 0; j < k; ++j) b.push_back(static_cast<std::uint8_t>((j * 37 + i) & 0xFF));
    put(b, {GS, '(', 'L', 6, 0, 48, 69, 'B', '1', 1, 1});
}

inline Bytes receipt_1m()
{
    Bytes b;
    put(b, {ESC, '@'});
    for (int i = 0; i < 14; ++i) block(b, i);
    put(b, {GS, 'V', 66, 0});
    return b;
}

// A GS ( k function: pL pH cn fn and its parameters.
inline void matrix_function(Bytes& b, int cn, int fn, const Bytes& parameters)
{
    const std::size_t n = parameters.size() + 2;
    put(b, {GS, '(', 'k', static_cast<int>(n & 0xFF), static_cast<int>(n >> 8), cn, fn});
    b.insert(b.end(), parameters.begin(), parameters.end());
}

// GS k in the counted form: m n d1...dn, HRI below.
inline void linear(Bytes& b, int m, const std::string& data)
{
    put(b, {GS, 'H', 2, GS, 'h', 80, GS, 'w', 2, GS, 'k', m, static_cast<int>(data.size())});
    put(b, data);
}

// Ten QR codes of growing data (module 4, level M) and one of each of ten
// linear symbologies, each under a caption.
inline Bytes symbols_receipt()
{
    Bytes b;
    put(b, {ESC, '@', ESC, 'a', 1});
    matrix_function(b, 49, 65, {50, 0});  // model 2
    matrix_function(b, 49, 67, {4});      // module 4 dots
    matrix_function(b, 49, 69, {49});     // level M
    for (int i = 0; i < 10; ++i) {
        std::string data = "https://example.com/receipt/" + std::to_string(1000 + i) + "?items=";
        for (int k = 0; k < i * 8; ++k) data += static_cast<char>('A' + (k * 7 + i) % 26);
        put(b, "QR " + std::to_string(i + 1) + "\n");
        Bytes store{48};
        store.insert(store.end(), data.begin(), data.end());
        matrix_function(b, 49, 80, store);
        matrix_function(b, 49, 81, {48});
        put(b, {'\n'});
    }
    const std::pair<int, std::string> linears[] = {
        {67, "590123412345"},        // EAN-13
        {65, "03600029145"},         // UPC-A
        {69, "TIVREN-39"},           // Code 39
        {70, "1234567890"},          // ITF
        {71, "A40156B"},             // Codabar
        {72, "CODE-93 TEST"},        // Code 93
        {73, "{BReceipt-128"},       // Code 128
        {74, "(01)09501101530003"},  // GS1-128
        {68, "9638507"},             // EAN-8
        {66, "01234500006"},         // UPC-E, from its UPC-A digits
    };
    for (const auto& [m, data] : linears) {
        put(b, "Barcode " + std::to_string(m) + "\n");
        linear(b, m, data);
        put(b, {'\n'});
    }
    put(b, {GS, 'V', 66, 0});
    return b;
}

// Text lines to the receipt cap and past it, as one receipt.
inline Bytes long_text_receipt(int lines)
{
    Bytes b;
    put(b, {ESC, '@'});
    for (int i = 0; i < lines; ++i)
        put(b, "Line " + std::to_string(i) + " of a very long receipt 0123456789ABC\n");
    put(b, {GS, 'V', 66, 0});
    return b;
}

// A full-width graphic as tall as a graphic may be (GS 8 L, kept in RAM
// under key "FP"), printed `times` at the given scale.
inline Bytes full_page_images(int times, int scale)
{
    constexpr int w = 576, h = 2304, k = w / 8 * h;
    Bytes b;
    put(b, {ESC, '@'});
    const std::uint32_t len = 10 + 1 + k;
    put(b, {GS, '8', 'L', static_cast<int>(len & 0xFF), static_cast<int>(len >> 8 & 0xFF),
            static_cast<int>(len >> 16 & 0xFF), static_cast<int>(len >> 24)});
    put(b, {48, 83, 48, 'F', 'P', 1, w & 0xFF, w >> 8, h & 0xFF, h >> 8, 49});
    for (int j = 0; j < k; ++j) b.push_back(static_cast<std::uint8_t>((j / 72 + j) % 3 ? 0x5A : 0xC3));
    for (int i = 0; i < times; ++i) put(b, {GS, '(', 'L', 6, 0, 48, 85, 'F', 'P', scale, scale});
    put(b, {GS, 'V', 66, 0});
    return b;
}

// QR data as large as the version-40 symbol holds at level L (7,089 digits),
// printed `times` with the given module size.
inline Bytes largest_qr(int times, int module)
{
    Bytes b;
    put(b, {ESC, '@'});
    matrix_function(b, 49, 67, {static_cast<std::uint8_t>(module)});
    matrix_function(b, 49, 69, {48});
    Bytes store{48};
    for (int i = 0; i < 7089; ++i) store.push_back(static_cast<std::uint8_t>('0' + (i * 7) % 10));
    matrix_function(b, 49, 80, store);
    for (int i = 0; i < times; ++i) matrix_function(b, 49, 81, {48});
    put(b, {GS, 'V', 66, 0});
    return b;
}

// A PDF417 of `digits` numeric data (2,000 is about the most that 576 dots
// hold): module 2, rows 3 modules high, error level 2, automatic columns;
// printed `times`.
inline Bytes largest_pdf417(int times, int digits)
{
    Bytes b;
    put(b, {ESC, '@'});
    matrix_function(b, 48, 67, {2});
    matrix_function(b, 48, 68, {3});
    matrix_function(b, 48, 69, {48, 2});
    Bytes store{48};
    for (int i = 0; i < digits; ++i) store.push_back(static_cast<std::uint8_t>('0' + (i * 3) % 10));
    matrix_function(b, 48, 80, store);
    for (int i = 0; i < times; ++i) matrix_function(b, 48, 81, {48});
    put(b, {GS, 'V', 66, 0});
    return b;
}

}  // namespace vprinter::bench
