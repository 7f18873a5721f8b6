#include "encoder.h"

#include "bitmap.h"

namespace tivren::enc {
namespace {

constexpr std::uint8_t DLE = 0x10, EOT = 0x04, LF = 0x0A, FF = 0x0C, CAN = 0x18;
constexpr std::uint8_t ESC = 0x1B, FS = 0x1C, GS = 0x1D;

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
    Builder& cmd(std::initializer_list<std::uint8_t> b)
    {
        out_.insert(out_.end(), b);
        return *this;
    }
    void reserve(std::size_t n) { out_.reserve(n); }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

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
    b.cmd({GS, '!'}).u8(((s.width_scale - 1) << 4) | (s.height_scale - 1));
    b.cmd({ESC, 'M'}).u8(s.font & 1);
    if (s.font & 2)
        b.cmd({FS, '&'});
    else
        b.cmd({FS, '.'});
    b.cmd({ESC, 'E', flag(POS_FONT_STYLE_BOLD)});
    b.cmd({ESC, '-', underline});
    b.cmd({FS, '-', underline});
    b.cmd({GS, 'B', flag(POS_FONT_STYLE_REVERSE)});
    b.cmd({ESC, '{', flag(POS_FONT_STYLE_UPSIDEDOWN)});
    b.cmd({ESC, 'V', flag(POS_FONT_STYLE_CLOCKWISE_90)});
}

bool valid_barcode(std::string_view data, const BarcodeSettings& s)
{
    return s.type == POS_BARCODE_CODE128 && in(s.module_width, 2, 6) && in(s.height, 1, 255) &&
           in(s.hri_font, 0, 1) && in(s.hri_position, 0, 3) &&
           in(static_cast<std::int32_t>(data.size()), 1, 255);
}

void barcode_settings(Builder& b, const BarcodeSettings& s, std::int32_t module_width)
{
    b.cmd({GS, 'w'}).u8(module_width);
    b.cmd({GS, 'h'}).u8(s.height);
    b.cmd({GS, 'f'}).u8(s.hri_font);
    b.cmd({GS, 'H'}).u8(s.hri_position);
}

void barcode_symbol(Builder& b, std::string_view data, const BarcodeSettings& s)
{
    b.cmd({GS, 'k'}).u8(s.type).u8(data.size()).text(data);
}

void position(Builder& b, std::int32_t x, std::int32_t y)
{
    b.cmd({ESC, '$'}).u16(x);
    b.cmd({GS, '$'}).u16(y);
}

std::array<std::uint8_t, 2> image_key(std::int32_t image)
{
    return {static_cast<std::uint8_t>('0' + image / 10), static_cast<std::uint8_t>('0' + image % 10)};
}

}  // namespace

Outcome<Bytes> set_mode(std::int32_t mode)
{
    if (mode == 0) return Bytes{ESC, 'S'};
    if (mode == 1) return Bytes{ESC, 'L'};
    return Code::BadArgument;
}

Outcome<Bytes> motion_unit(std::int32_t horizontal, std::int32_t vertical)
{
    if (!byte_field(horizontal) || !byte_field(vertical)) return Code::BadArgument;
    return Builder().cmd({GS, 'P'}).u8(horizontal).u8(vertical).take();
}

Outcome<Bytes> right_spacing(std::int32_t spacing)
{
    if (!byte_field(spacing)) return Code::BadArgument;
    return Builder().cmd({ESC, ' '}).u8(spacing).cmd({FS, 'S', 0}).u8(spacing).take();
}

Outcome<Bytes> line_spacing(std::int32_t spacing)
{
    if (!byte_field(spacing)) return Code::BadArgument;
    return Builder().cmd({ESC, '3'}).u8(spacing).take();
}

Outcome<Bytes> feed_line() { return Bytes{LF}; }

Outcome<Bytes> cut_paper(std::int32_t mode, std::int32_t feed)
{
    if (!in(mode, 0, 1) || !byte_field(feed)) return Code::BadArgument;
    if (feed == 0) return Builder().cmd({GS, 'V'}).u8(mode).take();
    return Builder().cmd({GS, 'V'}).u8(65 + mode).u8(feed).take();
}

Outcome<Bytes> text_standard(std::string_view text, std::int32_t x, const TextStyle& style)
{
    if (!word_field(x) || !valid_style(style) || text.size() > kMaxTextBytes) return Code::BadArgument;
    Builder b;
    b.reserve(text.size() + 32);
    text_style(b, style);
    b.cmd({ESC, '$'}).u16(x);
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
    b.cmd({GS, 'L'}).u16(x);
    barcode_settings(b, s, s.module_width);
    barcode_symbol(b, data, s);
    b.cmd({GS, 'L', 0, 0});
    return b.take();
}

Outcome<Bytes> barcode_page(std::string_view data, std::int32_t x, std::int32_t y, const BarcodeSettings& s,
                            const PageGeometry& page)
{
    if (!word_field(x) || !word_field(y) || !valid_barcode(data, s)) return Code::BadArgument;
    Builder b;
    barcode_settings(b, s, page.barcode_module_width(data, x, s.module_width));
    position(b, x, y);
    barcode_symbol(b, data, s);
    return b.take();
}

Outcome<Bytes> print_flash_image(std::int32_t image, std::int32_t x, std::int32_t scale)
{
    if (!in(image, 1, 255) || !word_field(x) || !in(scale, 0, 3)) return Code::BadArgument;
    return Builder().cmd({GS, 'L'}).u16(x).cmd({FS, 'p'}).u8(image).u8(scale).cmd({GS, 'L', 0, 0}).take();
}

Outcome<Bytes> page_area(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                         std::int32_t direction)
{
    if (!word_field(left) || !word_field(top) || !in(width, 1, 65535) || !in(height, 1, 65535) ||
        !in(direction, 0, 4))
        return Code::BadArgument;
    Builder b;
    b.cmd({ESC, 'W'}).u16(left).u16(top).u16(width).u16(height);
    if (direction != 0) b.cmd({ESC, 'T'}).u8(direction - 1);
    return b.take();
}

Outcome<Bytes> page_clear() { return Bytes{CAN}; }

Outcome<Bytes> page_print_ram_image(std::int32_t image, std::int32_t x, std::int32_t y, std::int32_t scale)
{
    if (!in(image, 0, 99) || !word_field(x) || !word_field(y) || !in(scale, 0, 3)) return Code::BadArgument;
    const auto key = image_key(image);
    Builder b;
    position(b, x, y);
    b.cmd({GS, '(', 'L', 6, 0, 48, 69, key[0], key[1]});
    b.u8(1 + (scale & 1)).u8(1 + ((scale >> 1) & 1));
    return b.take();
}

Outcome<Bytes> page_print() { return Bytes{ESC, FF}; }

Outcome<Bytes> nv_images(std::span<const MonoImage> images)
{
    if (images.empty() || images.size() > 255) return Code::BadArgument;
    std::size_t total = 3;
    for (const auto& img : images) {
        if (img.width < 1 || img.height < 1 || img.width > kMaxImageWidth || img.height > kMaxImageHeight)
            return Code::Bitmap;
        total += 4 + static_cast<std::size_t>((img.width + 7) / 8) * ((img.height + 7) / 8) * 8;
    }
    Builder b;
    b.reserve(total);
    b.cmd({FS, 'q'}).u8(images.size());
    for (const auto& img : images) {
        const int xb = (img.width + 7) / 8;   // columns of 8 dots
        const int yb = (img.height + 7) / 8;  // bytes a column
        b.u16(xb).u16(yb);
        for (int col = 0; col < xb * 8; ++col) {
            for (int row = 0; row < yb; ++row) {
                std::uint32_t byte = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const int y = row * 8 + bit;
                    if (col < img.width && y < img.height && img.dot(col, y)) byte |= 0x80u >> bit;
                }
                b.u8(byte);
            }
        }
    }
    return b.take();
}

Outcome<Bytes> ram_image(std::int32_t image, const MonoImage& img)
{
    if (!in(image, 0, 99)) return Code::BadArgument;
    if (img.width < 1 || img.height < 1 || img.width > kMaxImageWidth || img.height > kMaxImageHeight)
        return Code::Bitmap;
    const std::size_t row_bytes = (img.width + 7) / 8;
    const std::size_t data = row_bytes * img.height;
    const std::size_t params = 11 + data;  // m fn a kc1 kc2 b xL xH yL yH c, then the raster
    const auto key = image_key(image);
    Builder b;
    b.reserve(params + 8);
    if (params <= 65535)
        b.cmd({GS, '(', 'L'}).u16(params);
    else
        b.cmd({GS, '8', 'L'}).u32(params);
    b.cmd({48, 67, 48, key[0], key[1], 1}).u16(img.width).u16(img.height).u8(49);
    for (int y = 0; y < img.height; ++y) {
        for (std::size_t xb = 0; xb < row_bytes; ++xb) {
            std::uint32_t byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = static_cast<int>(xb * 8) + bit;
                if (x < img.width && img.dot(x, y)) byte |= 0x80u >> bit;
            }
            b.u8(byte);
        }
    }
    return b.take();
}

std::array<std::uint8_t, 3> status_request(int n) { return {DLE, EOT, static_cast<std::uint8_t>(n)}; }

bool is_status_reply(std::uint8_t byte) { return (byte & 0x93) == 0x12; }

std::uint8_t compose_status(const std::array<std::uint8_t, 4>& r)
{
    const auto [printer, offline_cause, error_cause, paper] = r;
    std::uint8_t s = 0;
    if (!(printer & 0x04)) s |= POS_STATUS_DRAWER_CLOSED;
    if (printer & 0x08) s |= POS_STATUS_OFFLINE;
    if (offline_cause & 0x04) s |= POS_STATUS_COVER_OPEN;
    if (error_cause & (0x04 | 0x20 | 0x40)) s |= POS_STATUS_PRINTER_ERROR;
    if (error_cause & 0x08) s |= POS_STATUS_CUTTER_ERROR;
    if (paper & 0x0C) s |= POS_STATUS_PAPER_NEAR_END;
    if (paper & 0x60) s |= POS_STATUS_PAPER_OUT;
    return s;
}

}  // namespace tivren::enc
