#include "pipeline/approval.h"
#include "pipeline/png_writer.h"

#include "core/caps.h"
#include "core/records.h"
#include "pipeline/receipt_json.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace vprinter {

PackedDots packed_dots(const QImage& image)
{
    PackedDots d;
    if (image.isNull()) return d;
    d.width = image.width();
    d.height = image.height();
    d.stride = (static_cast<std::size_t>(d.width) + 7) / 8;
    d.bits.resize(d.stride * static_cast<std::size_t>(d.height));
    // As the writer stores receipts, one bit a dot; other PNGs are reduced to it.
    const QImage mono = image.format() == QImage::Format_Mono
                            ? image
                            : image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    const bool zero_is_ink = qGray(mono.color(0)) < qGray(mono.color(1));
    // Dots past the width in a row's last byte stay clear.
    const std::uint8_t tail =
        d.width % 8 ? static_cast<std::uint8_t>(0xFF << (8 - d.width % 8)) : static_cast<std::uint8_t>(0xFF);
    for (int y = 0; y < d.height; ++y) {
        const uchar* line = mono.constScanLine(y);
        std::uint8_t* out = d.bits.data() + static_cast<std::size_t>(y) * d.stride;
        if (zero_is_ink)
            std::transform(line, line + d.stride, out, [](uchar b) { return static_cast<std::uint8_t>(~b); });
        else
            std::copy(line, line + d.stride, out);
        if (d.stride) out[d.stride - 1] &= tail;
    }
    return d;
}

PackedDots picture_dots(const QImage& picture)
{
    PackedDots d;
    d.width = picture.width();
    d.height = picture.height();
    d.stride = static_cast<std::size_t>(picture.bytesPerLine());
    d.picture = picture;
    return d;
}

PackedDots packed_dots(const Raster& dots)
{
    PackedDots d;
    d.width = dots.width;
    d.height = dots.height;
    d.stride = (static_cast<std::size_t>(d.width) + 7) / 8;
    d.bits.resize(d.stride * static_cast<std::size_t>(d.height));
    for (int y = 0; y < d.height; ++y)
        pack_dots(dots.dots.data() + static_cast<std::size_t>(y) * dots.width,
                  static_cast<std::size_t>(dots.width),
                  d.bits.data() + static_cast<std::size_t>(y) * d.stride);
    return d;
}

std::uint64_t dots_hash(const PackedDots& dots)
{
    DotsHash h(dots.width, dots.height);
    if (dots.width % 8 == 0) {
        // Whole bytes a row: the rows are the one bitstream dots_hash reads.
        for (int y = 0; y < dots.height; ++y) h.add(std::span(dots.row(y), dots.row_bytes()));
        return h.value();
    }
    // Rows run on within a byte: the bitstream is made again, a row's bytes at
    // a time, its last byte's dots past the width left out.
    const int tail_dots = dots.width % 8;
    const std::size_t whole = dots.row_bytes() - 1;
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](std::uint8_t byte, int n) {
        bits = bits << n | static_cast<std::uint32_t>(byte >> (8 - n));
        count += n;
        if (count >= 8) {
            count -= 8;
            h.add(static_cast<std::uint8_t>(bits >> count));
        }
    };
    for (int y = 0; y < dots.height; ++y) {
        const std::uint8_t* row = dots.row(y);
        for (std::size_t i = 0; i < whole; ++i) put(row[i], 8);
        put(row[whole], tail_dots);
    }
    if (count) h.add(static_cast<std::uint8_t>(bits << (8 - count)));
    return h.value();
}

}  // namespace vprinter
