// What the program does with each receipt besides its PNG: its JSON, the
// comparison with an approved receipt, --strict, and the event log.
#pragma once

#include "core/printer.h"
#include "core/records.h"
#include "pipeline/approval.h"
#include "pipeline/event_log.h"
#include "options.h"
#include "pipeline/png_writer.h"
#include "pipeline/receipt_json.h"

#include <functional>
#include <string>

namespace vprinter {

class ReceiptChecks {
public:
    // out: a line for standard output; warn: one for standard error.
    ReceiptChecks(const Options& options, std::function<void(const std::string&)> out,
                  std::function<void(const std::string&)> warn);

    // Everything that can fail before anything prints; an exit status and
    // what is wrong when it cannot start.
    struct Refusal {
        int status = 0;
        std::string error;
    };
    Refusal start();

    // A receipt whose PNG was just written (or not: png.path empty), as the
    // picture it was written from (to_image).
    void receipt(PngWriter& writer, const PngWriter::Written& png, const QImage& picture,
                 const ReceiptRecord& record);
    void warning(const Warning& w);

    // Where receipts and comparisons are logged, if anywhere.
    EventLog* events = nullptr;

    // The run ends: approved receipts never printed are reported (or, with
    // --approve, no longer approved).
    void end();
    // The exit status of an --input run that would otherwise end with `base`.
    int exit_status(int base);

private:
    const Options& options_;
    std::function<void(const std::string&)> out_, warn_;
    void approve(QImage picture, const ReceiptRecord& record, std::uint64_t hash);
    void expect(PngWriter& writer, const PngWriter::Written& png, const PackedDots& dots, std::uint64_t hash,
                const QByteArray& text, const std::function<QJsonObject()>& json);
    std::filesystem::path approved_path(std::uint64_t number, const char* extension) const;
    // Writes `bytes` beside the receipt's PNG with `extension` and lists it;
    // a failure is a warning and counts as unwritten. Empty when not written.
    std::string write_beside(PngWriter& writer, const std::filesystem::path& png, const char* extension,
                             const QByteArray& bytes);

    ReceiptHead head_;
    int warnings_ = 0;
    int unwritten_ = 0;
    Mask mask_;
    ApprovedRead approved_;
    // Receipts printed in this run: the Nth is compared with approved receipt N.
    std::uint64_t printed_ = 0;
    int different_ = 0, extra_ = 0, missing_ = 0;
    bool ended_ = false;
};

}  // namespace vprinter
