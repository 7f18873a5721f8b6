// Caps that keep any input bounded in memory and paper; README lists them.
#pragma once

#include <escpos/head.h>

#include <cstddef>
#include <cstdint>

namespace vprinter::limits {

inline constexpr int kMaxPaperDots = escpos::head::kWidestDots;
// One receipt: 3 m of paper at the head's resolution.
inline constexpr int kReceiptMaxMm = 3000;
inline constexpr int receipt_max_dots(int dpi) { return escpos::head::mm_to_dots(kReceiptMaxMm, dpi); }
// At the finest head (23,976 rows): the largest receipt is this × kMaxPaperDots bytes.
inline constexpr int kReceiptMaxDots = receipt_max_dots(escpos::head::kResolutions.back());
inline constexpr int kFeedMaxDots = 4000;             // one feed command
inline constexpr int kPageMaxHeight = 4000;           // page-mode area bottom
inline constexpr int kImageMaxWidth = kMaxPaperDots;  // any stored or printed image definition
inline constexpr int kImageMaxHeight = escpos::limits::kMaxImageHeight;
inline constexpr std::size_t kNvImagesMaxBytes = escpos::limits::kMaxNvImagesBytes;  // FS q data, all images
inline constexpr std::size_t kCommandMaxBytes = (1 << 20) + 4096;  // largest command ever buffered
inline constexpr std::size_t kMaxGraphics = 64;                    // keys in each graphics store
inline constexpr std::size_t kGraphicsMaxDots = 8u << 20;          // dots in each graphics store
inline constexpr int kWarningsPerReceipt = 100;

}  // namespace vprinter::limits
