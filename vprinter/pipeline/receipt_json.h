// A receipt's record as JSON (the format is described in README.md, "Receipts as data").
#pragma once

#include "core/printer.h"
#include "core/records.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <string>

namespace vprinter {

// Written into every file; a reader refuses other versions.
inline constexpr int receipt_schema_version = 1;
inline constexpr const char* receipt_schema_name = "tivren-vprinter-receipt";

struct ReceiptHead {
    std::string model;
    int dpi = 0;
    int head_dots = 0;
    int paper_mm = 0;
};

QJsonObject receipt_json(const ReceiptRecord& record, const ReceiptHead& head, std::uint64_t number,
                         std::uint64_t dots_hash);
// The file's text of a record made by receipt_json.
QByteArray receipt_json_text(const QJsonObject& o);
QByteArray receipt_json_bytes(const ReceiptRecord& record, const ReceiptHead& head, std::uint64_t number,
                              std::uint64_t dots_hash);
// Whether two record files, as receipt_json_bytes writes them, hold the same
// elements (offsets aside), lines and end: what compare reads of them without a mask.
bool same_record_text(const QByteArray& approved, const QByteArray& now);
// "0123456789abcdef"
std::string hash_text(std::uint64_t hash);

}  // namespace vprinter
