// The print head both ends assume, and the limits both ends hold to.
#pragma once

#include <cstddef>

namespace escpos {

namespace head {
inline constexpr int kDotsPerInch = 203;
inline constexpr int kDotsPerMm = 8;
// Printable widths of the common heads.
inline constexpr int kDots80mmPaper = 576;  // 72 mm printed on 80 mm paper
inline constexpr int kDots58mmPaper = 384;  // 48 mm printed on 58 mm paper
inline constexpr int kMaxDots = kDots80mmPaper;

constexpr int mm_to_dots(int mm) { return mm * kDotsPerMm; }
}  // namespace head

namespace limits {
inline constexpr int kMaxImageWidth = head::kMaxDots;      // dots, any image defined or printed
inline constexpr int kMaxImageHeight = 2304;               // dots: the tallest raster graphic
inline constexpr std::size_t kMaxNvImagesBytes = 1 << 20;  // FS q: data of all images together
inline constexpr int kMinBarcodeModule = 2;                // GS w range common printers accept
inline constexpr int kMaxBarcodeModule = 6;
}  // namespace limits

}  // namespace escpos
