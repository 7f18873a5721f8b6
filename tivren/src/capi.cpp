// The C boundary: checks pointers and text lengths, hands over to the printer
// object, and turns every exception into a result code.
#include "TivrenFuncs.h"

#include "encoder.h"
#include "printer.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

using namespace tivren;

namespace {

template <class F>
std::int32_t guarded(F&& f) noexcept
{
    try {
        return static_cast<std::int32_t>(f());
    } catch (...) {
        return POS_ERR_INTERNAL;
    }
}

// Null, or longer than any line takes: nullopt, and nothing past the cap is read.
std::optional<std::string_view> bounded_text(const char* text)
{
    if (text == nullptr) return std::nullopt;
    const std::size_t len = ::strnlen(text, enc::kMaxTextBytes + 1);
    if (len > enc::kMaxTextBytes) return std::nullopt;
    return std::string_view(text, len);
}

// `length` bytes of `data`, if that many come before the terminator.
std::optional<std::string_view> barcode_data(const char* data, std::int32_t length)
{
    if (data == nullptr || length < 1 || length > 255) return std::nullopt;
    const auto want = static_cast<std::size_t>(length);
    if (::strnlen(data, want) < want) return std::nullopt;
    return std::string_view(data, want);
}

enc::TextStyle text_style(std::int32_t ws, std::int32_t hs, std::int32_t font, std::int32_t style)
{
    return {ws, hs, font, style};
}

enc::BarcodeSettings barcode_settings(std::int32_t type, std::int32_t mw, std::int32_t h, std::int32_t hf,
                                      std::int32_t hp)
{
    return {type, mw, h, hf, hp};
}

Code send(const Outcome<Bytes>& encoded) { return the_printer().send(encoded); }
Code place(const Outcome<Bytes>& encoded) { return the_printer().place(encoded); }

}  // namespace

extern "C" {

int32_t TIVREN_CALL POS_Open(const char* name, int32_t baud, int32_t data_bits, int32_t parity,
                             int32_t stop_bits, int32_t flow_control)
{
    try {
        const SerialSettings settings{baud, data_bits, parity, stop_bits, flow_control};
        return the_printer().open(name, settings) ? POS_SUCCESS : POS_OPEN_FAILED;
    } catch (...) {
        return POS_OPEN_FAILED;
    }
}

int32_t TIVREN_CALL POS_Close(void)
{
    return guarded([] { return the_printer().close(); });
}

int32_t TIVREN_CALL POS_RTQueryStatus(unsigned char* status)
{
    return guarded([&] {
        if (status == nullptr) return Code::BadArgument;
        std::uint8_t s = 0;
        const Code c = the_printer().query_status(s);
        if (c == Code::Success) *status = s;
        return c;
    });
}

int32_t TIVREN_CALL POS_SetMode(int32_t mode)
{
    return guarded([&] { return the_printer().set_mode(mode); });
}

int32_t TIVREN_CALL POS_SetMotionUnit(int32_t horizontal, int32_t vertical)
{
    return guarded([&] { return the_printer().set_motion_unit(horizontal, vertical); });
}

int32_t TIVREN_CALL POS_SetRightSpacing(int32_t spacing)
{
    return guarded([&] { return send(enc::right_spacing(spacing)); });
}

int32_t TIVREN_CALL POS_SetLineSpacing(int32_t spacing)
{
    return guarded([&] { return send(enc::line_spacing(spacing)); });
}

int32_t TIVREN_CALL POS_FeedLine(void)
{
    return guarded([] { return send(enc::feed_line()); });
}

int32_t TIVREN_CALL POS_CutPaper(int32_t mode, int32_t feed)
{
    return guarded([&] { return send(enc::cut_paper(mode, feed)); });
}

int32_t TIVREN_CALL POS_PreDownloadBmpsToFlash(const char* const* files, int32_t count, int32_t conversion)
{
    return guarded([&] {
        if (files == nullptr || count < 1 || count > 255 || conversion < 0 || conversion > 2)
            return Code::BadArgument;
        std::vector<std::string_view> names;
        names.reserve(static_cast<std::size_t>(count));
        // Exactly `count` names: a list may end with a null entry, but need not.
        for (int32_t i = 0; i < count; ++i) {
            if (files[i] == nullptr || files[i][0] == '\0') return Code::BadArgument;
            names.emplace_back(files[i]);
        }
        return the_printer().download_nv_images(names, static_cast<Conversion>(conversion));
    });
}

int32_t TIVREN_CALL POS_PreDownloadBmpToRAM(const char* file, int32_t image)
{
    return guarded([&] {
        if (file == nullptr || file[0] == '\0') return Code::BadArgument;
        return the_printer().download_ram_image(file, image);
    });
}

int32_t TIVREN_CALL POS_S_TextOut(const char* text, int32_t x, int32_t width_scale, int32_t height_scale,
                                  int32_t font, int32_t style)
{
    return guarded([&] {
        const auto t = bounded_text(text);
        if (!t) return Code::BadArgument;
        return place(enc::text_standard(*t, x, text_style(width_scale, height_scale, font, style)));
    });
}

int32_t TIVREN_CALL POS_S_SetBarcode(const char* data, int32_t x, int32_t type, int32_t module_width,
                                     int32_t height, int32_t hri_font, int32_t hri_position, int32_t length)
{
    return guarded([&] {
        const auto d = barcode_data(data, length);
        if (!d) return Code::BadArgument;
        return place(enc::barcode_standard(
            *d, x, barcode_settings(type, module_width, height, hri_font, hri_position)));
    });
}

int32_t TIVREN_CALL POS_S_PrintBmpInFlash(int32_t image, int32_t x, int32_t scale)
{
    return guarded([&] { return the_printer().print_flash_image(image, x, scale); });
}

int32_t TIVREN_CALL POS_PL_SetArea(int32_t left, int32_t top, int32_t width, int32_t height,
                                   int32_t direction)
{
    return guarded([&] { return the_printer().set_page_area(left, top, width, height, direction); });
}

int32_t TIVREN_CALL POS_PL_Clear(void)
{
    return guarded([] { return the_printer().page_clear(); });
}

int32_t TIVREN_CALL POS_PL_TextOut(const char* text, int32_t x, int32_t y, int32_t width_scale,
                                   int32_t height_scale, int32_t font, int32_t style)
{
    return guarded([&] {
        const auto t = bounded_text(text);
        if (!t) return Code::BadArgument;
        return place(enc::text_page(*t, x, y, text_style(width_scale, height_scale, font, style)));
    });
}

int32_t TIVREN_CALL POS_PL_SetBarcode(const char* data, int32_t x, int32_t y, int32_t type,
                                      int32_t module_width, int32_t height, int32_t hri_font,
                                      int32_t hri_position, int32_t length)
{
    return guarded([&] {
        const auto d = barcode_data(data, length);
        if (!d) return Code::BadArgument;
        return the_printer().page_barcode(
            *d, x, y, barcode_settings(type, module_width, height, hri_font, hri_position));
    });
}

int32_t TIVREN_CALL POS_PL_PrintBmpInRAM(int32_t image, int32_t x, int32_t y, int32_t scale)
{
    return guarded([&] { return place(enc::page_print_ram_image(image, x, y, scale)); });
}

int32_t TIVREN_CALL POS_PL_Print(void)
{
    return guarded([] { return the_printer().page_print(); });
}

}  // extern "C"
