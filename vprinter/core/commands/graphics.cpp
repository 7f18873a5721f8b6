// GS ( L and GS 8 L: graphics kept by key in flash or RAM, and the print buffer graphic.
#include "core/caps.h"
#include "core/engine.h"
#include "core/commands/handlers.h"

#include <escpos/command.h>

#include <string>

namespace vprinter::handlers {

namespace {

// The body starts at m fn.
using Body = Bytes;

std::uint16_t key_at(Body p, std::size_t i) { return static_cast<std::uint16_t>(p[i] << 8 | p[i + 1]); }

std::size_t packed_bytes(bool column, int x, int y)
{
    return column ? static_cast<std::size_t>(x) * ((y + 7) / 8) : static_cast<std::size_t>((x + 7) / 8) * y;
}

Raster unpack(bool column, Bytes data, int x, int y)
{
    return column ? from_column_bits(data, x, y) : from_raster_bits(data, x, y);
}

// written: the bytes of the definition (0 for a delete).
void flash_written(Engine& e, Body p, std::size_t written = 0)
{
    e.warn(WarningCode::FlashWritten, "GS ( L fn " + std::to_string(p[1]) + " wrote the flash memory");
    e.flash_written(written);
}

// m fn a kc1 kc2 b xL xH yL yH [c d1...dk]...
void define(Engine& e, Body p, GraphicsMemory memory, bool column)
{
    if (p.size() < 11) return;
    const int x = u16(p[6], p[7]), y = u16(p[8], p[9]), colors = p[5];
    if (p[2] != escpos::graphics::kM || x == 0 || y == 0 || colors < 1 || colors > 4)
        return e.warn(WarningCode::InvalidParameters,
                      "GS ( L graphics definition with invalid parameters skipped");
    if (x > limits::kImageMaxWidth || y > limits::kImageMaxHeight)
        return e.warn(WarningCode::ImageTooLarge, "GS ( L graphic larger than " +
                                                      std::to_string(limits::kImageMaxWidth) + "x" +
                                                      std::to_string(limits::kImageMaxHeight) + "; skipped");
    const std::size_t k = packed_bytes(column, x, y);
    if (p.size() < 10 + (k + 1) * static_cast<std::size_t>(colors))
        return e.warn(WarningCode::InvalidParameters, "GS ( L graphics data shorter than its size; skipped");
    // Only the first color is printed; its data follows its c byte.
    if (e.store.define_graphic(memory, key_at(p, 3), unpack(column, p.subspan(11), x, y)) &&
        memory == GraphicsMemory::Flash)
        flash_written(e, p, p.size());
}

// m fn kc1 kc2 x y
void print_key(Engine& e, Body p, GraphicsMemory memory)
{
    if (p.size() < 6) return;
    const Raster* image = e.store.graphic(memory, key_at(p, 2));
    const int sx = p[4], sy = p[5];
    if (!image || sx < 1 || sx > 2 || sy < 1 || sy > 2)
        return e.warn(WarningCode::NoSuchImage, "GS ( L: no graphic with key " +
                                                    std::string(1, static_cast<char>(p[2])) +
                                                    std::string(1, static_cast<char>(p[3])));
    e.put_image(*image, sx, sy);
}

// m fn a bx by c xL xH yL yH d1...dk
void define_buffer_graphic(Engine& e, Body p, bool column)
{
    if (p.size() < 10) return;
    const int sx = p[3], sy = p[4], x = u16(p[6], p[7]), y = u16(p[8], p[9]);
    if (p[2] != escpos::graphics::kM || sx < 1 || sx > 2 || sy < 1 || sy > 2 || x == 0 || y == 0 ||
        x > limits::kImageMaxWidth || y > limits::kImageMaxHeight ||
        p.size() < 10 + packed_bytes(column, x, y))
        return e.warn(WarningCode::InvalidParameters,
                      "GS ( L buffer graphic with invalid or oversized parameters skipped");
    Raster graphic = unpack(column, p.subspan(10), x, y);
    // In page mode the print buffer is the page: the graphic lands at the
    // print position and prints with the page.
    if (e.page.active()) return e.put_image(graphic, sx, sy);
    e.store.buffer_graphic = scaled(graphic, sx, sy);
}

void print_buffer_graphic(Engine& e)
{
    if (e.page.active())
        return e.warn(WarningCode::NotInPageMode,
                      "GS ( L fn 50 (print the buffer graphic) ignored in page mode; the page prints it");
    if (e.store.buffer_graphic) e.put_image(*e.store.buffer_graphic);
    e.store.buffer_graphic.reset();
}

void graphics_function(Engine& e, Body p)
{
    if (p.size() < 2) return e.warn(WarningCode::InvalidParameters, "GS ( L too short; skipped");
    const int fn = p[1];
    using namespace escpos::graphics;
    switch (fn) {
    case kPrintBuffer - kM:
    case kPrintBuffer:
        return print_buffer_graphic(e);
    case kDeleteAllNv:
        e.store.erase_graphics(GraphicsMemory::Flash);
        return flash_written(e, p);
    case kDeleteNv:
        if (p.size() < 4) return;
        e.store.erase_graphic(GraphicsMemory::Flash, key_at(p, 2));
        return flash_written(e, p);
    case kDefineNv:
    case kDefineNvColumn:
        return define(e, p, GraphicsMemory::Flash, fn == kDefineNvColumn);
    case kPrintNv:
        return print_key(e, p, GraphicsMemory::Flash);
    case kDeleteAllDownload:
        return e.store.erase_graphics(GraphicsMemory::Ram);
    case kDeleteDownload:
        if (p.size() >= 4) e.store.erase_graphic(GraphicsMemory::Ram, key_at(p, 2));
        return;
    case kDefineDownload:
    case kDefineDownloadColumn:
        return define(e, p, GraphicsMemory::Ram, fn == kDefineDownloadColumn);
    case kPrintDownload:
        return print_key(e, p, GraphicsMemory::Ram);
    case kStoreBuffer:
    case kStoreBufferColumn:
        return define_buffer_graphic(e, p, fn == kStoreBufferColumn);
    default:
        return;  // queries and settings: nothing to print
    }
}

}  // namespace

// GS ( functions other than L (and k, taken before) set what this printer
// does not have (test print, character effects, user setup): each is named.
void graphics(Engine& e, Bytes b)
{
    if (b[2] == 'L') return graphics_function(e, b.subspan(5));
    e.warn(WarningCode::NotSupported, escpos::Command(b[0], b[1], b[2]).name() + " not supported; skipped");
}

Step long_graphics_length(Engine& e, Bytes b, const escpos::Length& length)
{
    if (length.is == escpos::Length::Is::Known && length.bytes > limits::kCommandMaxBytes)
        return e.drop(length.bytes, WarningCode::CommandTooLong, "GS 8 L command too long; skipped");
    return by_rule(e, escpos::cmd::kLongFunctions, b, length);
}

void long_graphics(Engine& e, Bytes b) { graphics_function(e, b.subspan(7)); }

}  // namespace vprinter::handlers
