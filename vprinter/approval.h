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
// its high bit: an approved receipt takes an eighth of a raster's memory.
struct PackedDots {
    int width = 0, height = 0;
    std::size_t stride = 0;  // bytes a row
    std::vector<std::uint8_t> bits;

    bool ink(int x, int y) const
    {
        return (bits[static_cast<std::size_t>(y) * stride + (x >> 3)] >> (7 - (x & 7))) & 1;
    }
    const std::uint8_t* row(int y) const { return bits.data() + static_cast<std::size_t>(y) * stride; }
};

struct Approved {
    std::uint64_t number = 0;
    PackedDots dots;
    QJsonObject json;
    QByteArray text;  // the file's
};

struct ApprovedRead {
    std::map<std::uint64_t, Approved> receipts;
    std::string error;  // the first file that is not a receipt
};
// Every receipt-NNNNNNNNN.png in dir with its receipt-NNNNNNNNN.json.
ApprovedRead read_approved(const std::filesystem::path& dir);

// Ink where a pixel is dark.
PackedDots packed_dots(const QImage& image);
// A receipt's dots, packed.
PackedDots packed_dots(const Raster& dots);
// dots_hash (core/records.h) of the receipt these are the dots of.
std::uint64_t dots_hash(const PackedDots& dots);

struct Difference {
    bool differs = false;
    std::string summary;  // one line
    QImage picture;       // when it differs
};
// json: the new receipt's record; null when its file's text reads as the
// approved one's (same_record_text), which leaves the dots to compare.
Difference compare(const Approved& approved, const PackedDots& dots, const QJsonObject* json,
                   const Mask& mask);
// Whether two record files, as receipt_json_bytes writes them, hold the same
// elements (offsets aside), lines and end: what compare reads of them without a mask.
bool same_record_text(const QByteArray& approved, const QByteArray& now);

}  // namespace vprinter
