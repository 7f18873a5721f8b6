// Approved receipts: reading them, the mask of what may change, and how a
// new receipt differs from its approved one (README.md, "Approved receipts").
#pragma once

#include "core/raster.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace vprinter {

// Lines "text REGEX" and "symbol REGEX": a text run or a barcode's or 2D
// symbol's data that the expression finds something in is compared for its
// kind alone, and its box is left out of the dot comparison.
struct Mask {
    struct Rule {
        bool symbol = false;
        std::string pattern;
        std::regex expression;
    };
    std::vector<Rule> rules;
};

struct MaskParse {
    std::optional<Mask> mask;
    std::string error;  // "LINE: what is wrong"
};
MaskParse parse_mask(std::string_view text);

// Dots one bit each, rows padded to whole bytes, the first dot of a byte in
// its high bit, the bits past the width clear: an eighth of a raster's memory.
// The rows are its own, or those of the receipt's picture, shared.
struct PackedDots {
    int width = 0, height = 0;
    std::size_t stride = 0;  // bytes from a row to the next
    std::vector<std::uint8_t> bits;
    QImage picture;  // when the rows are its

    const std::uint8_t* row(int y) const
    {
        return (picture.isNull() ? bits.data() : picture.constBits()) + static_cast<std::size_t>(y) * stride;
    }
    bool ink(int x, int y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    std::size_t row_bytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
};

struct Approved {
    std::uint64_t number = 0;
    int width = 0, height = 0;
    std::uint64_t dots_hash = 0;
    // Decoded at start unless the picture carries its proof (approved_png);
    // then `png` holds the file until a receipt differs from it.
    std::optional<PackedDots> dots;
    QByteArray png;
    QJsonObject json;
    QByteArray text;  // the record file's
};

struct ApprovedRead {
    std::map<std::uint64_t, Approved> receipts;
    std::string error;  // the first file that is not a receipt
};
// Every receipt-NNNNNNNNN.png in dir with its receipt-NNNNNNNNN.json.
ApprovedRead read_approved(const std::filesystem::path& dir);

// The PNG of an approved receipt: its picture and, in a private chunk that
// editors drop when they change the picture, the dots' hash bound to the image
// data by a checksum. Reading it back then needs no decoding.
QByteArray approved_png(const QImage& image, std::uint64_t dots_hash);
struct ProvenDots {
    int width = 0, height = 0;
    std::uint64_t dots_hash = 0;
};
// The size and dots' hash a PNG proves: every chunk's checksum holds and the
// proof matches its image data. Nothing for any other file.
std::optional<ProvenDots> proven_dots(const QByteArray& png);
// An approved picture's dots; nothing when it is no readable PNG or larger
// than any receipt (error says which).
std::optional<PackedDots> decode_dots(const QByteArray& png, std::string& error);

// Ink where a pixel is dark.
PackedDots packed_dots(const QImage& image);
// A receipt's picture as to_image makes it, its rows shared, not copied.
PackedDots picture_dots(const QImage& picture);
// A receipt's dots, packed.
PackedDots packed_dots(const Raster& dots);
// dots_hash (core/records.h) of the receipt these are the dots of.
std::uint64_t dots_hash(const PackedDots& dots);

struct Difference {
    bool differs = false;
    std::string summary;  // one line
    QImage picture;       // when it differs
};
// approved_dots: null when the approved receipt's size and dots' hash are
// those of `dots`, which are then the same. json: the new receipt's record;
// null when its file's text reads as the approved one's (same_record_text),
// which leaves the dots to compare.
Difference compare(const Approved& approved, const PackedDots* approved_dots, const PackedDots& dots,
                   const QJsonObject* json, const Mask& mask);

}  // namespace vprinter
