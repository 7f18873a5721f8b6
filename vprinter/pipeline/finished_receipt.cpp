/*
 * Builds what a finished receipt is made into. The packed dots and their hash are made at
 * construction. The record's JSON text and object are made on first request and then cached.
 * Process-wide atomic counters record how many of each were made, and made() reads them back.
 */
#include "pipeline/finished_receipt.h"

#include <atomic>

namespace vprinter {

namespace {

std::atomic<std::uint64_t> hashes_made{0}, texts_made{0}, objects_made{0};

std::uint64_t hash_of(const PackedDots& dots)
{
    ++hashes_made;
    return dots_hash(dots);
}

}  // namespace

// Members start in declaration order, so dots is taken from the member picture after the move, and
// dots_hash from dots.
FinishedReceipt::FinishedReceipt(const Raster& raster_, const ReceiptRecord& record_,
                                 const ReceiptHead& head_, QImage picture_, std::uint64_t printed_,
                                 std::filesystem::path png_, std::uint64_t number_, std::string error)
    : raster(raster_), record(record_), head(head_), picture(std::move(picture_)), printed(printed_),
      png(std::move(png_)), file_number(number_), write_error(std::move(error)), dots(picture_dots(picture)),
      dots_hash(hash_of(dots))
{}

const QByteArray& FinishedReceipt::json_text() const
{
    if (!json_text_) {
        ++texts_made;
        // Uses number(), so an unwritten receipt's record carries its place in the run.
        json_text_ = receipt_json_bytes(record, head, number(), dots_hash);
    }
    return *json_text_;
}

const QJsonObject& FinishedReceipt::json_object() const
{
    if (!json_object_) {
        ++objects_made;
        json_object_ = receipt_json(record, head, number(), dots_hash);
    }
    return *json_object_;
}

FinishedReceipt::Made FinishedReceipt::made() { return {hashes_made, texts_made, objects_made}; }

}  // namespace vprinter
