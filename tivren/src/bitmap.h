// Bitmap files to 1-bit printer images.
#pragma once

#include "result.h"

#include "escpos/head.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tivren {

inline constexpr int kMaxImageWidth = escpos::limits::kMaxImageWidth;
inline constexpr int kMaxImageHeight = escpos::limits::kMaxImageHeight;
// The largest BMP of the size above (32 bpp) is about 5.1 MiB.
inline constexpr std::size_t kMaxBitmapFileBytes = 8u << 20;

// Luminance after compositing on white, row-major, 0 black .. 255 white.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> luma;
};

// Row-major, one byte a dot: 1 prints (dark), 0 stays white.
struct MonoImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> dots;

    bool dot(int x, int y) const { return dots[static_cast<std::size_t>(y) * width + x] != 0; }
};

enum class Conversion { Threshold = 0, Ordered = 1, Diffusion = 2 };

// Decodes a BMP held in memory; Code::Bitmap when it is not a usable BMP or is
// larger than kMaxImageWidth x kMaxImageHeight.
Outcome<GrayImage> decode_bmp(std::span<const std::uint8_t> file);

// Where a bitmap name points: names with a slash as given, bare names in the
// working directory, beside the running executable, in the data folder of the
// installation the library was loaded from, then the data folder of the
// prefix it was configured for.
std::string locate_bitmap(std::string_view name);

// Code::File when missing or unreadable, Code::Bitmap when unusable.
Outcome<Bytes> read_bitmap_file(const std::string& path);

// Per platform (bitmap_posix.cpp, bitmap_win.cpp).
bool file_exists(const std::string& path);
std::string exe_dir();      // the running program's folder; empty when unknown
std::string library_dir();  // the folder the library itself was loaded from; empty when unknown
Outcome<GrayImage> load_bitmap(std::string_view name);

MonoImage to_mono(const GrayImage& gray, Conversion conversion);
// Every named bitmap loaded and converted, or the first failure.
Outcome<std::vector<MonoImage>> load_mono_images(std::span<const std::string_view> names,
                                                 Conversion conversion);

}  // namespace tivren
