// At each cut: the receipt written as PNG, made into one FinishedReceipt, and
// handed to the sinks in the one order the program gives them.
#pragma once

#include "pipeline/finished_receipt.h"
#include "pipeline/png_writer.h"
#include "pipeline/receipt_json.h"

#include <functional>
#include <string>
#include <vector>

namespace vprinter {

class ReceiptPipeline {
public:
    // announce: the line naming a written receipt (standard output); warn:
    // why one was not written.
    ReceiptPipeline(PngWriter& writer, ReceiptHead head, std::function<void(const std::string&)> announce,
                    std::function<void(const std::string&)> warn);

    // Each receipt goes to every sink's listed(), then its path is
    // announced, then to every sink's receipt() in this order.
    void set_sinks(std::vector<ReceiptSink*> sinks) { sinks_ = std::move(sinks); }

    void cut(const Raster& raster, const ReceiptRecord& record);

    // Receipts whose PNG could not be written.
    int unwritten() const { return unwritten_; }

private:
    PngWriter& writer_;
    ReceiptHead head_;
    std::function<void(const std::string&)> announce_, warn_;
    std::vector<ReceiptSink*> sinks_;
    std::uint64_t printed_ = 0;
    int unwritten_ = 0;
};

}  // namespace vprinter
