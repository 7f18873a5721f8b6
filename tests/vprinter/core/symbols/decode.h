// Symbols drawn the way the printer lays them out, read back by a decoder we
// did not write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace symtest {

// Reads a 1-bit picture (1 = ink) with a white margin of `quiet` pixels around it.
inline std::string decode(const std::vector<std::uint8_t>& ink, int width, int height, int quiet,
                          ZXing::BarcodeFormats format)
{
    const int w = width + 2 * quiet, h = height + 2 * quiet;
    std::vector<std::uint8_t> lum(static_cast<std::size_t>(w) * h, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (ink[static_cast<std::size_t>(y) * width + x])
                lum[static_cast<std::size_t>(y + quiet) * w + x + quiet] = 0;
    auto hints = ZXing::DecodeHints().setFormats(format).setTryHarder(true).setReturnCodabarStartEnd(true);
    const auto result =
        ZXing::ReadBarcode(ZXing::ImageView(lum.data(), w, h, ZXing::ImageFormat::Lum), hints);
    return result.isValid() ? result.text() : "<no symbol>";
}

}  // namespace symtest
