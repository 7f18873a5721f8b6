// Image commands: bit images in the line, raster images, downloaded and
// flash images, and the GS ( L / GS 8 L graphics functions.
#include "core/caps.h"
#include "core/engine.h"
#include "core/commands/handlers.h"

#include <string>

namespace vprinter::handlers {

namespace {

void put_image_by_mode(Engine& e, const Raster& image, int mode)
{
    e.put_image(image, mode & 1 ? 2 : 1, mode & 2 ? 2 : 1);
}

}  // namespace

void bit_image(Engine& e, Bytes b)
{
    const int mode = b[2], columns = u16(b[3], b[4]);
    if (!escpos::form::bit_image_mode(b[2]))
        return e.warn(WarningCode::InvalidParameters,
                      "ESC * with unknown mode " + std::to_string(mode) + " skipped");
    if (columns == 0) return;
    const int shown = std::min(columns, e.paper_width());  // the rest would fall off the paper anyway
    Raster image = from_column_bits(b.subspan(5), shown, (mode >= 32 ? 3 : 1) * 8);
    if (shown < columns) e.warn(WarningCode::ImageClipped, "ESC * image wider than the paper; clipped");
    // Single density doubles each column; the 8-dot modes print each dot three rows high.
    const int sx = mode == 0 || mode == 32 ? 2 : 1, sy = mode < 32 ? 3 : 1;
    e.rec.describe_image(image, sx, sy);
    image = scaled(image, sx, sy);
    if (e.page.active())
        e.page.place(image, image.width, false);
    else
        e.line.place(image, image.width, false);
}

Step raster_image_length(Engine& e, Bytes b, const escpos::Length& length)
{
    if (length.is == escpos::Length::Is::Known && length.bytes > limits::kCommandMaxBytes)
        return e.drop(length.bytes, WarningCode::CommandTooLong, "GS v 0 image too large; skipped");
    return by_rule(e, escpos::cmd::kRasterImage, b, length);
}

void raster_image(Engine& e, Bytes b)
{
    const int mode = b[3] % 48, row_bytes = u16(b[4], b[5]), rows = u16(b[6], b[7]);
    if (mode > 3 || row_bytes == 0 || rows == 0)
        return e.warn(WarningCode::InvalidParameters, "GS v 0 with invalid parameters skipped");
    const int w = std::min(row_bytes * 8, e.paper_width()), h = std::min(rows, limits::kImageMaxHeight);
    if (w < row_bytes * 8 || h < rows)
        e.warn(WarningCode::ImageClipped, "GS v 0 image larger than the paper or the height cap; clipped");
    put_image_by_mode(e, from_raster_bits(b.subspan(8), w, h, row_bytes), mode);
}

void define_bit_image(Engine& e, Bytes b)
{
    const int x = b[2], y = b[3];
    if (x == 0 || y == 0 || x * y > 1536)
        return e.warn(WarningCode::InvalidParameters, "GS * with invalid size skipped");
    e.store.downloaded_bit_image = from_column_bits(b.subspan(4), x * 8, y * 8);
}

void print_bit_image(Engine& e, Bytes b)
{
    const int mode = b[2] % 48;
    if (!e.store.downloaded_bit_image || mode > 3)
        return e.warn(WarningCode::NoSuchImage, "GS /: no downloaded bit image");
    put_image_by_mode(e, *e.store.downloaded_bit_image, mode);
}

void print_nv_image(Engine& e, Bytes b)
{
    const Raster* image = e.store.nv_image(b[2]);
    const int mode = b[3] % 48;
    if (!image || mode > 3)
        return e.warn(WarningCode::NoSuchImage, "FS p: no flash image " + std::to_string(b[2]));
    put_image_by_mode(e, *image, mode);
}

namespace {

// FS q n [xL xH yL yH d...]...: images of x * 8 columns of y bytes.
struct NvImage {
    int x, y;
    std::size_t data_bytes() const { return static_cast<std::size_t>(x) * y * 8; }
    bool valid() const
    {
        return x > 0 && y > 0 && x * 8 <= limits::kImageMaxWidth && y * 8 <= limits::kImageMaxHeight;
    }
};

NvImage nv_image_at(Bytes b, std::size_t off)
{
    return {u16(b[off], b[off + 1]), u16(b[off + 2], b[off + 3])};
}

}  // namespace

// Images past the size kept are skipped as the framer reads their headers.
Step define_nv_images_length(Engine& e, Bytes b, const escpos::Length& length)
{
    if (length.images > 0) {
        const std::uint64_t end = length.is == escpos::Length::Is::Known ? length.bytes : length.bytes - 4;
        if (end > limits::kCommandMaxBytes) {
            e.framer.skip_images(b[2] - static_cast<int>(length.images));
            return e.drop(end, WarningCode::CommandTooLong,
                          "FS q definitions larger than " + std::to_string(limits::kNvImagesMaxBytes) +
                              " bytes; skipped");
        }
    }
    return by_rule(e, escpos::cmd::kDefineNvImages, b, length);
}

void define_nv_images(Engine& e, Bytes b)
{
    if (e.page.active()) return e.warn(WarningCode::NotInPageMode, "FS q in page mode ignored");
    const int count = b[2];
    bool valid = count > 0;
    std::uint64_t data = 0;
    for (std::size_t i = 0, off = 3; i < static_cast<std::size_t>(count); ++i) {
        const NvImage image = nv_image_at(b, off);
        valid = valid && image.valid();
        data += image.data_bytes();
        off += 4 + image.data_bytes();
    }
    if (!valid || data > limits::kNvImagesMaxBytes)
        return e.warn(WarningCode::InvalidParameters,
                      "FS q with invalid or oversized images skipped; the stored images are kept");
    std::vector<Raster> images;
    for (std::size_t i = 0, off = 3; i < static_cast<std::size_t>(count); ++i) {
        const NvImage image = nv_image_at(b, off);
        images.push_back(from_column_bits(b.subspan(off + 4), image.x * 8, image.y * 8));
        off += 4 + image.data_bytes();
    }
    e.warn(WarningCode::FlashWritten, "FS q wrote the flash memory");
    e.store.replace_nv_images(std::move(images));
    e.flash_written(b.size());
}

}  // namespace vprinter::handlers
