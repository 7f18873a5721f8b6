// One cut receipt and everything the program makes of it, made once at the cut.
#pragma once

#include "core/records.h"
#include "pipeline/approval.h"
#include "pipeline/receipt_json.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vprinter {

struct Raster;

// Sinks read it and never make again what it holds; the checks fill in the
// comparison's outcome for the sinks after them.
class FinishedReceipt {
public:
    // The picture as the PNG holds it; written: the PNG's path and number, or
    // why it was not written. printed: its place among this run's receipts.
    FinishedReceipt(const Raster& raster, const ReceiptRecord& record, const ReceiptHead& head,
                    QImage picture, std::uint64_t printed, std::filesystem::path png, std::uint64_t number,
                    std::string error);

    const Raster& raster;
    const ReceiptRecord& record;
    const ReceiptHead& head;
    const QImage picture;
    const std::uint64_t printed;
    const std::filesystem::path png;  // empty when not written
    const std::uint64_t file_number;  // 0 when not written
    const std::string write_error;
    const PackedDots dots;  // the picture's rows, shared
    const std::uint64_t dots_hash;

    bool written() const { return !png.empty(); }
    // The number its record and messages carry: the file's, else its place in the run.
    std::uint64_t number() const { return file_number ? file_number : printed; }
    // The record's file text, made on first use.
    const QByteArray& json_text() const;
    // The record as an object, for a comparison that reads it field by field.
    const QJsonObject& json_object() const;

    // Set by the checks (--expect): it differs from its approved receipt,
    // with the difference picture written here (if it was).
    bool differs = false;
    std::filesystem::path diff_png;

    // How many times each part was made in this process, for the tests that
    // hold the pipeline to making each once a receipt.
    struct Made {
        std::uint64_t dots_hashes = 0, json_texts = 0, json_objects = 0;
    };
    static Made made();

private:
    mutable std::optional<QByteArray> json_text_;
    mutable std::optional<QJsonObject> json_object_;
};

// Takes each finished receipt, in the order the pipeline lists its sinks.
class ReceiptSink {
public:
    virtual ~ReceiptSink() = default;
    // Before the receipt's path is printed, for what a script reading that
    // line expects to find ready (the web page's list).
    virtual void listed(const FinishedReceipt&) {}
    virtual void receipt(FinishedReceipt& receipt) = 0;
};

}  // namespace vprinter
