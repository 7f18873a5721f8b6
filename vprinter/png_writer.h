// Writes receipts as numbered PNG files.
#pragma once

#include "core/printer.h"

#include <QImage>

#include <filesystem>
#include <string>

namespace vprinter {

// Black on white, one pixel a dot, 1 bit a pixel.
QImage to_image(const Raster& raster);

class PngWriter {
public:
    // Creates dir if needed; numbering continues after the highest
    // receipt-NNNN.png already there.
    explicit PngWriter(std::filesystem::path dir);

    // Empty when the folder is usable.
    const std::string& open_error() const { return open_error_; }

    struct Written {
        std::filesystem::path path;  // empty on failure
        std::string error;
    };
    Written write(const Raster& raster);

private:
    std::filesystem::path dir_;
    std::string open_error_;
    unsigned next_ = 1;
};

}  // namespace vprinter
