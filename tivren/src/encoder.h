// ESC/POS encoding of the twenty operations: pure functions, no I/O.
// Each checks its arguments against the command fields and returns either the
// bytes of one operation or Code::BadArgument. tivren/README.md tables them.
// Printing operations send their settings first and their position last, just
// before what prints: some printers take ESC $ as the start of the line and
// then ignore ESC { (upside down), which only counts at the start of a line.
#pragma once

#include "page_geometry.h"
#include "result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tivren {

struct MonoImage;

namespace enc {

inline constexpr std::size_t kMaxTextBytes = 512;

struct TextStyle {
    std::int32_t width_scale = 1;
    std::int32_t height_scale = 1;
    std::int32_t font = 0;
    std::int32_t style = 0;
};

struct BarcodeSettings {
    std::int32_t type = POS_BARCODE_CODE128;
    std::int32_t module_width = 2;
    std::int32_t height = 50;
    std::int32_t hri_font = 0;
    std::int32_t hri_position = 0;
};

Outcome<Bytes> set_mode(std::int32_t mode);
Outcome<Bytes> motion_unit(std::int32_t horizontal, std::int32_t vertical);
Outcome<Bytes> right_spacing(std::int32_t spacing);
Outcome<Bytes> line_spacing(std::int32_t spacing);
Outcome<Bytes> feed_line();
Outcome<Bytes> cut_paper(std::int32_t mode, std::int32_t feed);

Outcome<Bytes> text_standard(std::string_view text, std::int32_t x, const TextStyle& style);
Outcome<Bytes> text_page(std::string_view text, std::int32_t x, std::int32_t y, const TextStyle& style);
Outcome<Bytes> barcode_standard(std::string_view data, std::int32_t x, const BarcodeSettings& b);
// The module width is narrowed to fit the page area, as `page` knows it;
// BadArgument when the symbol does not fit even at the narrowest width.
Outcome<Bytes> barcode_page(std::string_view data, std::int32_t x, std::int32_t y, const BarcodeSettings& b,
                            const PageGeometry& page);
Outcome<Bytes> print_flash_image(std::int32_t image, std::int32_t x, std::int32_t scale);

Outcome<Bytes> page_area(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                         std::int32_t direction);
Outcome<Bytes> page_clear();
Outcome<Bytes> page_print_ram_image(std::int32_t image, std::int32_t x, std::int32_t y, std::int32_t scale);
Outcome<Bytes> page_print();
// Back to standard mode: FF prints what is buffered, ESC S discards it.
Outcome<Bytes> leave_page_mode(bool print_buffer);

// FS q: every image in one command (it replaces all NV images); Bitmap when
// their data is more than printers keep (escpos::limits::kMaxNvImagesBytes).
Outcome<Bytes> nv_images(std::span<const MonoImage> images);
// The bytes of dots FS q carries for `images`, padded as it sends them.
std::size_t nv_image_data_bytes(std::span<const MonoImage> images);
// GS ( L / GS 8 L function 83: one raster image kept in the printer's volatile
// download graphics area under key "NN" (function 85 prints it). Not the NV
// functions: flash wears out and the program downloads at every start.
Outcome<Bytes> ram_image(std::int32_t image, const MonoImage& picture);

// DLE EOT n, and the composition of the four replies into the status byte.
std::array<std::uint8_t, 3> status_request(int n);
bool is_status_reply(std::uint8_t byte);
std::uint8_t compose_status(const std::array<std::uint8_t, 4>& replies);

}  // namespace enc
}  // namespace tivren
