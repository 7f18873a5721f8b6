// Caps that keep any input bounded in memory and paper; README lists them.
#pragma once

#include <escpos/head.h>

#include <cstddef>
#include <cstdint>

namespace vprinter::limits {

inline constexpr int kMaxPaperDots = escpos::head::kMaxDots;
inline constexpr int kReceiptMaxDots = 16000;  // 2 m of paper at 203 dpi
inline constexpr int kFeedMaxDots = 4000;      // one feed command
inline constexpr int kPageMaxHeight = 4000;    // page-mode area bottom
inline constexpr int kImageMaxWidth =
    escpos::limits::kMaxImageWidth;  // any stored or printed image definition
inline constexpr int kImageMaxHeight = escpos::limits::kMaxImageHeight;
inline constexpr std::size_t kNvImagesMaxBytes = escpos::limits::kMaxNvImagesBytes;  // FS q data, all images
inline constexpr std::size_t kCommandMaxBytes = (1 << 20) + 4096;  // largest command ever buffered
inline constexpr std::size_t kMaxGraphics = 64;                    // keys in each graphics store
inline constexpr std::size_t kGraphicsMaxDots = 8u << 20;          // dots in each graphics store
inline constexpr int kWarningsPerReceipt = 100;

}  // namespace vprinter::limits
