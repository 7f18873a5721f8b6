// Writes receipts as numbered PNG files.
#pragma once

#include "core/printer.h"

#include <escpos/head.h>

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vprinter {

// Black on white, one pixel a dot, 1 bit a pixel; null for an empty raster.
QImage to_image(const Raster& raster);
// A resolution in dots a metre, as image files record it, to the nearest.
constexpr int dots_per_metre(int dpi) { return static_cast<int>((dpi * 10000L + 127) / 254); }
// The image as a PNG file's bytes; empty when it cannot be encoded.
QByteArray png_bytes(const QImage& image);

// A receipt file's name read back: "receipt-", its number in decimal digits
// (any count that fits), then the extension (".png", ".json", ".diff.png").
struct ReceiptFileName {
    std::uint64_t number = 0;
    std::string_view extension;
};
std::optional<ReceiptFileName> parse_receipt_name(std::string_view name);

class PngWriter {
public:
    // The highest receipt number; a folder already holding it takes no more.
    static constexpr std::uint64_t max_number = 999'999'999;

    // Receipt numbers are written with this many digits, so that names sort
    // as numbers do.
    static constexpr int digits = 9;
    // Where a folder records the highest number it has used, so that numbers
    // go on rising after receipts are removed (by --keep, by hand or by age).
    static constexpr const char* number_file = ".receipt-number";
    // A receipt's file name: receipt-NNNNNNNNN and the extension (".png",
    // ".json", ".diff.png"; the files beside a receipt share its name).
    static std::string file_name(std::uint64_t n, std::string_view extension = ".png");

    // Creates dir if needed (and again if it is removed while running);
    // numbering continues after the highest receipt number already there or
    // recorded. Each number is claimed without ever replacing a file, so
    // printers (or runs) sharing the folder never overwrite one another's
    // receipts. The files record dpi as their resolution, so that they print
    // and measure at the receipt's size. keep: after each receipt, only the
    // newest this many receipt-N.png stay (0: all), with the files beside them.
    explicit PngWriter(std::filesystem::path dir, int dpi = escpos::head::kDotsPerInch, std::size_t keep = 0);

    // Empty when the folder is usable.
    const std::string& open_error() const { return open_error_; }

    struct Written {
        std::filesystem::path path;  // empty on failure
        std::string error;
        std::uint64_t number = 0;
    };
    // The whole file is on disk under its final name, or nothing is.
    Written write(const Raster& raster);
    // A receipt as the picture written: to_image at this writer's resolution.
    QImage picture(const Raster& raster) const;
    // The same for a receipt already made a picture; one from picture() is
    // written as it is, without a copy.
    Written write(QImage receipt);
    // Another file of a receipt written (its JSON, a diff picture), written
    // the same way: whole under a hidden name, then given the name `final`,
    // never replacing a file. Empty on success, else what went wrong.
    std::string write_beside(const std::filesystem::path& final, std::span<const char> data);

private:
    std::uint64_t highest_on_disk() const;
    std::uint64_t recorded_number() const;
    void record_number(std::uint64_t n);
    void remove_oldest();

    std::filesystem::path dir_;
    int dots_per_metre_;
    std::string open_error_;
    std::uint64_t next_ = 1;
    std::uint64_t temporaries_ = 0;
    std::size_t keep_ = 0;
};

}  // namespace vprinter
