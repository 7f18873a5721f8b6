#include "pipeline/receipt_pipeline.h"

namespace vprinter {

ReceiptPipeline::ReceiptPipeline(PngWriter& writer, ReceiptHead head,
                                 std::function<void(const std::string&)> announce,
                                 std::function<void(const std::string&)> warn)
    : writer_(writer), head_(std::move(head)), announce_(std::move(announce)), warn_(std::move(warn))
{}

void ReceiptPipeline::cut(const Raster& raster, const ReceiptRecord& record)
{
    // One picture for the file and for every sink.
    QImage picture = writer_.picture(raster);
    auto written = writer_.write(picture);
    FinishedReceipt r(raster, record, head_, std::move(picture), ++printed_, std::move(written.path),
                      written.number, std::move(written.error));
    for (ReceiptSink* sink : sinks_) sink->listed(r);
    if (r.written()) {
        announce_(r.png.string());
    } else {
        ++unwritten_;
        warn_(r.write_error);
    }
    for (ReceiptSink* sink : sinks_) sink->receipt(r);
}

}  // namespace vprinter
