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

namespace {

// A PNG file: its signature, then chunks of a length, a type, the data and a
// CRC-32 of type and data (ISO/IEC 15948, 5.3).
constexpr std::array<std::uint8_t, 8> kPngSignature{137, 80, 78, 71, 13, 10, 26, 10};
// The proof's chunk type: ancillary, private, and unsafe to copy, so that an
// editor that changes the picture drops it.
constexpr std::array<char, 4> kProofType{'d', 'o', 'T', 'S'};
constexpr std::uint32_t kProofLength = 12;  // the dots' hash, then the binding CRC-32

std::uint32_t big_endian32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void put_big_endian(QByteArray& out, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) out.append(static_cast<char>(v >> (8 * i)));
}

std::uint32_t crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    return static_cast<std::uint32_t>(::crc32_z(crc, data, size));
}

bool is_type(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The chunks that make the dots: the header, the colours, the image data.
bool binds(const std::uint8_t* type)
{
    return is_type(type, "IHDR") || is_type(type, "PLTE") || is_type(type, "IDAT");
}

}  // namespace

QByteArray approved_png(const QImage& image, std::uint64_t dots_hash)
{
    QByteArray png = png_bytes(image);
    if (png.size() < static_cast<qsizetype>(kPngSignature.size() + 12)) return {};
    // The binding: a CRC-32 over the data of the chunks that make the dots, in
    // order, and then the hash.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(png.constData());
    const std::size_t size = static_cast<std::size_t>(png.size());
    std::uint32_t binding = crc(0, nullptr, 0);
    for (std::size_t at = kPngSignature.size(); at + 12 <= size;) {
        const std::uint32_t length = big_endian32(bytes + at);
        if (length > size - at - 12) return {};
        if (binds(bytes + at + 4)) binding = crc(binding, bytes + at + 8, length);
        at += 12 + length;
    }
    QByteArray proof;
    put_big_endian(proof, kProofLength, 4);
    proof.append(kProofType.data(), 4);
    put_big_endian(proof, dots_hash, 8);
    binding = crc(binding, reinterpret_cast<const std::uint8_t*>(proof.constData()) + 8, 8);
    put_big_endian(proof, binding, 4);
    put_big_endian(proof,
                   crc(0, reinterpret_cast<const std::uint8_t*>(proof.constData()) + 4, 4 + kProofLength), 4);
    // Just before the closing chunk, the last 12 bytes of the file as written.
    png.insert(png.size() - 12, proof);
    return png;
}

std::optional<ProvenDots> proven_dots(const QByteArray& png)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(png.constData());
    const std::size_t size = static_cast<std::size_t>(png.size());
    if (size < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes))
        return std::nullopt;
    ProvenDots proven;
    const std::uint8_t* proof = nullptr;
    std::uint32_t binding = crc(0, nullptr, 0);
    for (std::size_t at = kPngSignature.size(); at + 12 <= size;) {
        const std::uint32_t length = big_endian32(bytes + at);
        if (length > size - at - 12) return std::nullopt;
        const std::uint8_t* type = bytes + at + 4;
        const std::uint8_t* data = bytes + at + 8;
        if (crc(0, type, 4 + length) != big_endian32(data + length)) return std::nullopt;
        const bool first = at == kPngSignature.size();
        at += 12 + length;
        if (first) {
            // One bit a dot, grey or two colours, not interlaced: as receipts are written.
            if (!is_type(type, "IHDR") || length != 13 || data[8] != 1 || (data[9] != 0 && data[9] != 3) ||
                data[12] != 0)
                return std::nullopt;
            proven.width = static_cast<int>(std::min<std::uint32_t>(big_endian32(data), INT32_MAX));
            proven.height = static_cast<int>(std::min<std::uint32_t>(big_endian32(data + 4), INT32_MAX));
            if (proven.width == 0 || proven.height == 0) return std::nullopt;
        }
        if (binds(type)) binding = crc(binding, data, length);
        if (is_type(type, kProofType.data()) && length == kProofLength) proof = data;
        if (is_type(type, "IEND")) {
            if (at != size || !proof || big_endian32(proof + 8) != crc(binding, proof, 8))
                return std::nullopt;
            proven.dots_hash = std::uint64_t{big_endian32(proof)} << 32 | big_endian32(proof + 4);
            return proven;
        }
    }
    return std::nullopt;
}

std::optional<PackedDots> decode_dots(const QByteArray& png, std::string& error)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    // No larger than a receipt can be, checked before it is decoded.
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    if (size.width() > limits::kMaxPaperDots || size.height() > limits::kReceiptMaxDots) {
        error = "is larger than any receipt";
        return std::nullopt;
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        error = "is not a readable PNG";
        return std::nullopt;
    }
    return packed_dots(image);
}

}  // namespace vprinter
