// The receipt's checks and the files beside its PNG: its JSON (--json), the
// comparison with an approved receipt (--expect, --approve, --mask), --strict.
#pragma once

#include "core/printer.h"
#include "core/records.h"
#include "options.h"
#include "pipeline/approval.h"
#include "pipeline/events.h"
#include "pipeline/finished_receipt.h"
#include "pipeline/png_writer.h"
#include "pipeline/receipt_json.h"

#include <functional>
#include <string>

namespace vprinter {

class ReceiptChecks : public ReceiptSink {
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

    // The files beside a receipt are written by writer, which outlives this.
    void use_writer(PngWriter& writer) { writer_ = &writer; }
    // Sets the receipt's comparison outcome.
    void receipt(FinishedReceipt& r) override;
    void warning(const Warning& w);

    // Where comparisons and --strict are logged, if anywhere.
    Events* events = nullptr;

    // The run ends: approved receipts never printed are reported (or, with
    // --approve, no longer approved).
    void end();
    // The exit status of an --input run that would otherwise end with `base`.
    int exit_status(int base);

private:
    const Options& options_;
    std::function<void(const std::string&)> out_, warn_;
    void approve(const FinishedReceipt& r);
    void expect(FinishedReceipt& r);
    std::filesystem::path approved_path(std::uint64_t number, const char* extension) const;
    // Writes `bytes` beside the receipt's PNG with `extension` and lists it;
    // a failure is a warning and counts as unwritten. Empty when not written.
    std::filesystem::path write_beside(const std::filesystem::path& png, const char* extension,
                                       const QByteArray& bytes);
    void log(const char* name, QJsonObject fields);

    PngWriter* writer_ = nullptr;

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
