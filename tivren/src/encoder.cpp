#include "encoder.h"

#include "bitmap.h"

#include "escpos/command.h"
#include "escpos/head.h"
#include "escpos/raster.h"
#include "escpos/status.h"

namespace tivren::enc {
namespace {

namespace cmd = escpos::cmd;
namespace status = escpos::status;

constexpr int kKnownStyles = POS_FONT_STYLE_BOLD | POS_FONT_STYLE_UNDERLINE | POS_FONT_STYLE_THICK_UNDERLINE |
                             POS_FONT_STYLE_UPSIDEDOWN | POS_FONT_STYLE_REVERSE | POS_FONT_STYLE_CLOCKWISE_90;

bool in(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }
bool byte_field(std::int32_t v) { return in(v, 0, 255); }
bool word_field(std::int32_t v) { return in(v, 0, 65535); }

class Builder {
public:
    Builder& u8(std::uint32_t v)
    {
        out_.push_back(static_cast<std::uint8_t>(v & 0xFF));
        return *this;
    }
    Builder& u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
    Builder& u32(std::uint32_t v) { return u16(v).u16(v >> 16); }
    Builder& text(std::string_view s)
    {
        out_.insert(out_.end(), s.begin(), s.end());
        return *this;
    }
    Builder& cmd(escpos::Command c) { return bytes(c.bytes()); }
    Builder& bytes(std::span<const std::uint8_t> b)
    {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    void reserve(std::size_t n) { out_.reserve(n); }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

escpos::raster::DotsView view(const MonoImage& img) { return {img.width, img.height, img.dots}; }

bool printable_image(const MonoImage& img)
{
    return in(img.width, 1, escpos::limits::kMaxImageWidth) &&
           in(img.height, 1, escpos::limits::kMaxImageHeight);
}

bool valid_style(const TextStyle& s)
{
    return in(s.width_scale, 1, 8) && in(s.height_scale, 1, 8) && in(s.font, 0, 3) &&
           (s.style & ~kKnownStyles) == 0;
}

// Every call states the whole character style so nothing leaks between calls.
void text_style(Builder& b, const TextStyle& s)
{
    const auto flag = [&](int bit) -> std::uint8_t { return (s.style & bit) ? 1 : 0; };
    const std::uint8_t underline = (s.style & POS_FONT_STYLE_THICK_UNDERLINE) ? 2
                                   : (s.style & POS_FONT_STYLE_UNDERLINE)     ? 1
                                                                              : 0;
    b.cmd(cmd::kCharacterSize).u8(((s.width_scale - 1) << 4) | (s.height_scale - 1));
    b.cmd(cmd::kFont).u8(s.font & 1);
    if (s.font & 2)
        b.cmd(cmd::kKanjiOn);
    else
        b.cmd(cmd::kKanjiOff);
    b.cmd(cmd::kBold).u8(flag(POS_FONT_STYLE_BOLD));
    b.cmd(cmd::kUnderline).u8(underline);
    b.cmd(cmd::kKanjiUnderline).u8(underline);
    b.cmd(cmd::kReverse).u8(flag(POS_FONT_STYLE_REVERSE));
    b.cmd(cmd::kUpsideDown).u8(flag(POS_FONT_STYLE_UPSIDEDOWN));
    b.cmd(cmd::kRotate90).u8(flag(POS_FONT_STYLE_CLOCKWISE_90));
}

bool valid_barcode(std::string_view data, const BarcodeSettings& s)
{
    return s.type == POS_BARCODE_CODE128 &&
           in(s.module_width, escpos::limits::kMinBarcodeModule, escpos::limits::kMaxBarcodeModule) &&
           in(s.height, 1, 255) && in(s.hri_font, 0, 1) && in(s.hri_position, 0, 3) &&
           in(static_cast<std::int32_t>(data.size()), 1, 255);
}

void barcode_settings(Builder& b, const BarcodeSettings& s, std::int32_t module_width)
{
    b.cmd(cmd::kBarcodeModuleWidth).u8(module_width);
    b.cmd(cmd::kBarcodeHeight).u8(s.height);
    b.cmd(cmd::kHriFont).u8(s.hri_font);
    b.cmd(cmd::kHriPosition).u8(s.hri_position);
}

void barcode_symbol(Builder& b, std::string_view data, const BarcodeSettings& s)
{
    b.cmd(cmd::kPrintBarcode).u8(s.type).u8(data.size()).text(data);
}

void position(Builder& b, std::int32_t x, std::int32_t y)
{
    b.cmd(cmd::kAbsolutePosition).u16(x);
    b.cmd(cmd::kPagePositionY).u16(y);
}

std::array<std::uint8_t, 2> image_key(std::int32_t image)
{
    return {static_cast<std::uint8_t>('0' + image / 10), static_cast<std::uint8_t>('0' + image % 10)};
}

}  // namespace

Outcome<Bytes> set_mode(std::int32_t mode)
{
    if (mode == 0) return Builder().cmd(cmd::kStandardMode).take();
    if (mode == 1) return Builder().cmd(cmd::kPageMode).take();
    return Code::BadArgument;
}

Outcome<Bytes> motion_unit(std::int32_t horizontal, std::int32_t vertical)
{
    if (!byte_field(horizontal) || !byte_field(vertical)) return Code::BadArgument;
    return Builder().cmd(cmd::kMotionUnits).u8(horizontal).u8(vertical).take();
}

Outcome<Bytes> right_spacing(std::int32_t spacing)
{
    if (!byte_field(spacing)) return Code::BadArgument;
    return Builder().cmd(cmd::kRightSpacing).u8(spacing).cmd(cmd::kKanjiSpacing).u8(0).u8(spacing).take();
}

Outcome<Bytes> line_spacing(std::int32_t spacing)
{
    if (!byte_field(spacing)) return Code::BadArgument;
    return Builder().cmd(cmd::kLineSpacing).u8(spacing).take();
}

Outcome<Bytes> feed_line() { return Builder().cmd(cmd::kPrintAndFeedLine).take(); }

Outcome<Bytes> cut_paper(std::int32_t mode, std::int32_t feed)
{
    if (!in(mode, 0, 1) || !byte_field(feed)) return Code::BadArgument;
    if (feed == 0) return Builder().cmd(cmd::kCut).u8(mode).take();
    return Builder().cmd(cmd::kCut).u8(65 + mode).u8(feed).take();
}

Outcome<Bytes> text_standard(std::string_view text, std::int32_t x, const TextStyle& style)
{
    if (!word_field(x) || !valid_style(style) || text.size() > kMaxTextBytes) return Code::BadArgument;
    Builder b;
    b.reserve(text.size() + 32);
    text_style(b, style);
    b.cmd(cmd::kAbsolutePosition).u16(x);
    b.text(text);
    return b.take();
}

Outcome<Bytes> text_page(std::string_view text, std::int32_t x, std::int32_t y, const TextStyle& style)
{
    if (!word_field(x) || !word_field(y) || !valid_style(style) || text.size() > kMaxTextBytes)
        return Code::BadArgument;
    Builder b;
    b.reserve(text.size() + 36);
    text_style(b, style);
    position(b, x, y);
    b.text(text);
    return b.take();
}

Outcome<Bytes> barcode_standard(std::string_view data, std::int32_t x, const BarcodeSettings& s)
{
    if (!word_field(x) || !valid_barcode(data, s)) return Code::BadArgument;
    Builder b;
    b.cmd(cmd::kLeftMargin).u16(x);
    barcode_settings(b, s, s.module_width);
    barcode_symbol(b, data, s);
    b.cmd(cmd::kLeftMargin).u16(0);
    return b.take();
}

Outcome<Bytes> barcode_page(std::string_view data, std::int32_t x, std::int32_t y, const BarcodeSettings& s,
                            const PageGeometry& page)
{
    if (!word_field(x) || !word_field(y) || !valid_barcode(data, s)) return Code::BadArgument;
    const auto module_width = page.barcode_module_width(data, x, s.module_width);
    if (!module_width) return Code::BadArgument;
    Builder b;
    barcode_settings(b, s, *module_width);
    position(b, x, y);
    barcode_symbol(b, data, s);
    return b.take();
}

Outcome<Bytes> print_flash_image(std::int32_t image, std::int32_t x, std::int32_t scale)
{
    if (!in(image, 1, 255) || !word_field(x) || !in(scale, 0, 3)) return Code::BadArgument;
    return Builder()
        .cmd(cmd::kLeftMargin)
        .u16(x)
        .cmd(cmd::kPrintNvImage)
        .u8(image)
        .u8(scale)
        .cmd(cmd::kLeftMargin)
        .u16(0)
        .take();
}

Outcome<Bytes> page_area(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                         std::int32_t direction)
{
    if (!word_field(left) || !word_field(top) || !in(width, 1, 65535) || !in(height, 1, 65535) ||
        !in(direction, 0, 4))
        return Code::BadArgument;
    Builder b;
    b.cmd(cmd::kPageArea).u16(left).u16(top).u16(width).u16(height);
    if (direction != 0) b.cmd(cmd::kPageDirection).u8(direction - 1);
    return b.take();
}

Outcome<Bytes> page_clear() { return Builder().cmd(cmd::kCancelPageData).take(); }

Outcome<Bytes> page_print_ram_image(std::int32_t image, std::int32_t x, std::int32_t y, std::int32_t scale)
{
    if (!in(image, 0, 99) || !word_field(x) || !word_field(y) || !in(scale, 0, 3)) return Code::BadArgument;
    const auto key = image_key(image);
    Builder b;
    position(b, x, y);
    b.cmd(cmd::kGraphics)
        .u16(6)
        .u8(escpos::graphics::kM)
        .u8(escpos::graphics::kPrintDownload)
        .u8(key[0])
        .u8(key[1]);
    b.u8(1 + (scale & 1)).u8(1 + ((scale >> 1) & 1));
    return b.take();
}

Outcome<Bytes> page_print() { return Builder().cmd(cmd::kPrintPage).take(); }

Outcome<Bytes> leave_page_mode(bool print_buffer)
{
    return Builder().cmd(print_buffer ? cmd::kPrintPageAndReturnToStandard : cmd::kStandardMode).take();
}

std::size_t nv_image_data_bytes(std::span<const MonoImage> images)
{
    std::size_t data = 0;
    for (const auto& img : images)
        data += escpos::raster::row_bytes(img.width) * 8 * escpos::raster::column_bytes(img.height);
    return data;
}

Outcome<Bytes> nv_images(std::span<const MonoImage> images)
{
    if (images.empty() || images.size() > 255) return Code::BadArgument;
    for (const auto& img : images)
        if (!printable_image(img)) return Code::Bitmap;
    const std::size_t data = nv_image_data_bytes(images);
    if (data > escpos::limits::kMaxNvImagesBytes) return Code::Bitmap;
    const std::size_t total = 3 + 4 * images.size() + data;
    Builder b;
    b.reserve(total);
    b.cmd(cmd::kDefineNvImages).u8(images.size());
    for (const auto& img : images) {
        // Sizes in bytes: columns of 8 dots across, bytes a column down.
        const auto xb = escpos::raster::row_bytes(img.width);
        const auto yb = escpos::raster::column_bytes(img.height);
        b.u16(xb).u16(yb);
        b.bytes(escpos::raster::pack_columns(view(img), static_cast<int>(xb * 8), static_cast<int>(yb * 8)));
    }
    return b.take();
}

Outcome<Bytes> ram_image(std::int32_t image, const MonoImage& img)
{
    if (!in(image, 0, 99)) return Code::BadArgument;
    if (!printable_image(img)) return Code::Bitmap;
    const auto raster = escpos::raster::pack_rows(view(img));
    const std::size_t params = 11 + raster.size();  // m fn a kc1 kc2 b xL xH yL yH c, then the raster
    const auto key = image_key(image);
    Builder b;
    b.reserve(params + 8);
    if (params <= escpos::graphics::kMaxShortParams)
        b.cmd(cmd::kGraphics).u16(params);
    else
        b.cmd(cmd::kGraphicsLong).u32(params);
    b.u8(escpos::graphics::kM).u8(escpos::graphics::kDefineDownload).u8(48).u8(key[0]).u8(key[1]);
    b.u8(escpos::graphics::kTonesMonochrome).u16(img.width).u16(img.height).u8(escpos::graphics::kColour1);
    b.bytes(raster);
    return b.take();
}

std::array<std::uint8_t, 3> status_request(int n) { return status::request(static_cast<status::Request>(n)); }

bool is_status_reply(std::uint8_t byte) { return status::is_reply(byte); }

std::uint8_t compose_status(const std::array<std::uint8_t, 4>& r)
{
    const auto [printer, offline_cause, error_cause, paper] = r;
    constexpr std::uint8_t kPrinterErrors =
        status::error::kMechanical | status::error::kUnrecoverable | status::error::kAutoRecoverable;
    std::uint8_t s = 0;
    if (!(printer & status::printer::kDrawerPinHigh)) s |= POS_STATUS_DRAWER_CLOSED;
    if (printer & status::printer::kOffline) s |= POS_STATUS_OFFLINE;
    if (offline_cause & status::offline::kCoverOpen) s |= POS_STATUS_COVER_OPEN;
    if (error_cause & kPrinterErrors) s |= POS_STATUS_PRINTER_ERROR;
    if (error_cause & status::error::kAutocutter) s |= POS_STATUS_CUTTER_ERROR;
    if (paper & status::paper::kNearEnd) s |= POS_STATUS_PAPER_NEAR_END;
    if (paper & status::paper::kEnd) s |= POS_STATUS_PAPER_OUT;
    return s;
}

}  // namespace tivren::enc
