// The C boundary: checks pointers and text lengths, hands over to the printer
// object, and turns every exception into a result code.
#include "TivrenFuncs.h"

#include "debug_log.h"
#include "encoder.h"
#include "printer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

using namespace tivren;

namespace {

// What the argument checks below found wrong, for the debug line.
thread_local std::string g_why;

const char* code_text(Code c)
{
    switch (c) {
    case Code::OpenFailed:
        return "-1: the port could not be opened";
    case Code::Success:
        return "done";
    case Code::OpenedPreviousJobCut:
        return "1010: opened; the job of the port open before was cut short";
    case Code::NotOpen:
        return "1002: no port is open";
    case Code::BadArgument:
        return "1003: bad argument";
    case Code::WriteFailed:
        return "1004: the device refused the bytes or went away";
    case Code::Timeout:
        return "1005: the device took no byte within the bound";
    case Code::File:
        return "1006: bitmap file missing or unreadable";
    case Code::Bitmap:
        return "1007: bitmap corrupt, unsupported or too large";
    case Code::NoAnswer:
        return "1008: no answer";
    case Code::Internal:
        return "1009: internal failure";
    }
    return "unknown result";
}

struct Arg {
    const char* name;
    std::string value;
};
Arg arg(const char* name, std::int32_t v) { return {name, std::to_string(v)}; }
Arg hex_arg(const char* name, std::int32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(v));
    return {name, buf};
}
// At most 40 bytes (and no more than `most`) of a text argument, quoted; its bytes are not interpreted.
Arg text_arg(const char* name, const char* text, std::size_t most = 40)
{
    if (text == nullptr) return {name, "null"};
    const std::size_t shown = std::min<std::size_t>(most, 40);
    const std::size_t len = ::strnlen(text, shown);
    return {name, "\"" + std::string(text, len) + (len == shown && most > shown ? "\"..." : "\"")};
}

// Runs one C operation: no exception leaves it, and with TIVREN_DEBUG a
// failure writes one line naming the call, its arguments and the result.
template <class D, class F>
std::int32_t guarded(const char* call, D&& describe, F&& f) noexcept
{
    Code c = Code::Internal;
    try {
        g_why.clear();
        c = f();
        if (c == Code::Success || !debug_enabled()) return static_cast<std::int32_t>(c);
        std::string line;
        for (const auto& a : describe())
            line.append(line.empty() ? "" : ", ").append(a.name).append("=").append(a.value);
        std::string reason = code_text(c);
        if (!g_why.empty()) reason.append(" (").append(g_why).append(")");
        debug_failure(call, "(" + line + ")", reason);
    } catch (...) {
        c = Code::Internal;
    }
    return static_cast<std::int32_t>(c);
}

// Null, or longer than any line takes: nullopt, and nothing past the cap is read.
std::optional<std::string_view> bounded_text(const char* text)
{
    if (text == nullptr) return std::nullopt;
    const std::size_t len = ::strnlen(text, enc::kMaxTextBytes + 1);
    if (len > enc::kMaxTextBytes) {
        g_why = "text longer than " + std::to_string(enc::kMaxTextBytes) + " bytes";
        return std::nullopt;
    }
    return std::string_view(text, len);
}

// `length` bytes of `data`, if that many come before the terminator.
std::optional<std::string_view> barcode_data(const char* data, std::int32_t length)
{
    if (data == nullptr || length < 1 || length > 255) {
        g_why = "length " + std::to_string(length) + " is not 1 to 255";
        return std::nullopt;
    }
    const auto want = static_cast<std::size_t>(length);
    if (const std::size_t has = ::strnlen(data, want); has < want) {
        g_why =
            "length " + std::to_string(length) + " but the data ends after " + std::to_string(has) + " bytes";
        return std::nullopt;
    }
    return std::string_view(data, want);
}

enc::TextStyle text_style(std::int32_t ws, std::int32_t hs, std::int32_t font, std::int32_t style)
{
    constexpr std::int32_t known = POS_FONT_STYLE_BOLD | POS_FONT_STYLE_UNDERLINE |
                                   POS_FONT_STYLE_THICK_UNDERLINE | POS_FONT_STYLE_UPSIDEDOWN |
                                   POS_FONT_STYLE_REVERSE | POS_FONT_STYLE_CLOCKWISE_90;
    if (style & ~known) g_why = "style bits " + hex_arg("", style & ~known).value + " are no style";
    return {ws, hs, font, style};
}

// The arguments both barcode operations take, besides where the barcode goes.
struct BarcodeCall {
    const char* data;
    std::int32_t type, module_width, height, hri_font, hri_position, length;

    // For the debug line: the data, then `place`, then the settings.
    std::vector<Arg> logged(std::initializer_list<Arg> place) const
    {
        std::vector<Arg> args{text_arg("data", data, static_cast<std::size_t>(std::clamp(length, 0, 255)))};
        args.insert(args.end(), place.begin(), place.end());
        for (Arg a : {arg("type", type), arg("module_width", module_width), arg("height", height),
                      arg("hri_font", hri_font), arg("hri_position", hri_position), arg("length", length)})
            args.push_back(std::move(a));
        return args;
    }
    enc::BarcodeSettings settings() const { return {type, module_width, height, hri_font, hri_position}; }
};

Code send(const Outcome<Bytes>& encoded) { return the_printer().send(encoded); }
Code place(const Outcome<Bytes>& encoded) { return the_printer().place(encoded); }

}  // namespace

extern "C" {

int32_t TIVREN_CALL POS_Open(const char* name, int32_t baud, int32_t data_bits, int32_t parity,
                             int32_t stop_bits, int32_t flow_control)
{
    try {
        const SerialSettings settings{baud, data_bits, parity, stop_bits, flow_control};
        return static_cast<std::int32_t>(the_printer().open(name, settings));
    } catch (...) {
        return POS_OPEN_FAILED;
    }
}

int32_t TIVREN_CALL POS_Close(void)
{
    return guarded(
        "POS_Close", [&] { return std::vector<Arg>{}; }, [] { return the_printer().close(); });
}

int32_t TIVREN_CALL POS_RTQueryStatus(unsigned char* status)
{
    return guarded(
        "POS_RTQueryStatus", [&] { return std::vector<Arg>{}; },
        [&] {
            if (status == nullptr) return Code::BadArgument;
            std::uint8_t s = 0;
            const Code c = the_printer().query_status(s);
            if (c == Code::Success) *status = s;
            return c;
        });
}

int32_t TIVREN_CALL POS_SetMode(int32_t mode)
{
    return guarded(
        "POS_SetMode", [&] { return std::vector<Arg>{arg("mode", mode)}; },
        [&] { return the_printer().set_mode(mode); });
}

int32_t TIVREN_CALL POS_SetMotionUnit(int32_t horizontal, int32_t vertical)
{
    return guarded(
        "POS_SetMotionUnit",
        [&] {
            return std::vector<Arg>{arg("horizontal", horizontal), arg("vertical", vertical)};
        },
        [&] { return the_printer().set_motion_unit(horizontal, vertical); });
}

int32_t TIVREN_CALL POS_SetRightSpacing(int32_t spacing)
{
    return guarded(
        "POS_SetRightSpacing", [&] { return std::vector<Arg>{arg("spacing", spacing)}; },
        [&] { return send(enc::right_spacing(spacing)); });
}

int32_t TIVREN_CALL POS_SetLineSpacing(int32_t spacing)
{
    return guarded(
        "POS_SetLineSpacing", [&] { return std::vector<Arg>{arg("spacing", spacing)}; },
        [&] { return send(enc::line_spacing(spacing)); });
}

int32_t TIVREN_CALL POS_FeedLine(void)
{
    return guarded(
        "POS_FeedLine", [&] { return std::vector<Arg>{}; }, [] { return send(enc::feed_line()); });
}

int32_t TIVREN_CALL POS_CutPaper(int32_t mode, int32_t feed)
{
    return guarded(
        "POS_CutPaper",
        [&] {
            return std::vector<Arg>{arg("mode", mode), arg("feed", feed)};
        },
        [&] { return send(enc::cut_paper(mode, feed)); });
}

int32_t TIVREN_CALL POS_PreDownloadBmpsToFlash(const char* const* files, int32_t count, int32_t conversion)
{
    return guarded(
        "POS_PreDownloadBmpsToFlash",
        [&] {
            return std::vector<Arg>{arg("count", count), arg("conversion", conversion)};
        },
        [&] {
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
    return guarded(
        "POS_PreDownloadBmpToRAM",
        [&] {
            return std::vector<Arg>{text_arg("file", file), arg("image", image)};
        },
        [&] {
            if (file == nullptr || file[0] == '\0') return Code::BadArgument;
            return the_printer().download_ram_image(file, image);
        });
}

int32_t TIVREN_CALL POS_S_TextOut(const char* text, int32_t x, int32_t width_scale, int32_t height_scale,
                                  int32_t font, int32_t style)
{
    return guarded(
        "POS_S_TextOut",
        [&] {
            return std::vector<Arg>{text_arg("text", text),
                                    arg("x", x),
                                    arg("width_scale", width_scale),
                                    arg("height_scale", height_scale),
                                    arg("font", font),
                                    hex_arg("style", style)};
        },
        [&] {
            const auto t = bounded_text(text);
            if (!t) return Code::BadArgument;
            return place(enc::text_standard(*t, x, text_style(width_scale, height_scale, font, style)));
        });
}

int32_t TIVREN_CALL POS_S_SetBarcode(const char* data, int32_t x, int32_t type, int32_t module_width,
                                     int32_t height, int32_t hri_font, int32_t hri_position, int32_t length)
{
    const BarcodeCall call{data, type, module_width, height, hri_font, hri_position, length};
    return guarded(
        "POS_S_SetBarcode", [&] { return call.logged({arg("x", x)}); },
        [&] {
            const auto d = barcode_data(data, length);
            if (!d) return Code::BadArgument;
            return place(enc::barcode_standard(*d, x, call.settings()));
        });
}

int32_t TIVREN_CALL POS_S_PrintBmpInFlash(int32_t image, int32_t x, int32_t scale)
{
    return guarded(
        "POS_S_PrintBmpInFlash",
        [&] {
            return std::vector<Arg>{arg("image", image), arg("x", x), arg("scale", scale)};
        },
        [&] { return the_printer().print_flash_image(image, x, scale); });
}

int32_t TIVREN_CALL POS_PL_SetArea(int32_t left, int32_t top, int32_t width, int32_t height,
                                   int32_t direction)
{
    return guarded(
        "POS_PL_SetArea",
        [&] {
            return std::vector<Arg>{arg("left", left), arg("top", top), arg("width", width),
                                    arg("height", height), arg("direction", direction)};
        },
        [&] { return the_printer().set_page_area(left, top, width, height, direction); });
}

int32_t TIVREN_CALL POS_PL_Clear(void)
{
    return guarded(
        "POS_PL_Clear", [&] { return std::vector<Arg>{}; }, [] { return the_printer().page_clear(); });
}

int32_t TIVREN_CALL POS_PL_TextOut(const char* text, int32_t x, int32_t y, int32_t width_scale,
                                   int32_t height_scale, int32_t font, int32_t style)
{
    return guarded(
        "POS_PL_TextOut",
        [&] {
            return std::vector<Arg>{text_arg("text", text),
                                    arg("x", x),
                                    arg("y", y),
                                    arg("width_scale", width_scale),
                                    arg("height_scale", height_scale),
                                    arg("font", font),
                                    hex_arg("style", style)};
        },
        [&] {
            const auto t = bounded_text(text);
            if (!t) return Code::BadArgument;
            return place(enc::text_page(*t, x, y, text_style(width_scale, height_scale, font, style)));
        });
}

int32_t TIVREN_CALL POS_PL_SetBarcode(const char* data, int32_t x, int32_t y, int32_t type,
                                      int32_t module_width, int32_t height, int32_t hri_font,
                                      int32_t hri_position, int32_t length)
{
    const BarcodeCall call{data, type, module_width, height, hri_font, hri_position, length};
    return guarded(
        "POS_PL_SetBarcode",
        [&] {
            return call.logged({arg("x", x), arg("y", y)});
        },
        [&] {
            const auto d = barcode_data(data, length);
            if (!d) return Code::BadArgument;
            return the_printer().page_barcode(*d, x, y, call.settings());
        });
}

int32_t TIVREN_CALL POS_PL_PrintBmpInRAM(int32_t image, int32_t x, int32_t y, int32_t scale)
{
    return guarded(
        "POS_PL_PrintBmpInRAM",
        [&] {
            return std::vector<Arg>{arg("image", image), arg("x", x), arg("y", y), arg("scale", scale)};
        },
        [&] { return place(enc::page_print_ram_image(image, x, y, scale)); });
}

int32_t TIVREN_CALL POS_PL_Print(void)
{
    return guarded(
        "POS_PL_Print", [&] { return std::vector<Arg>{}; }, [] { return the_printer().page_print(); });
}

}  // extern "C"
