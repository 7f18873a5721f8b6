#include "receipt_checks.h"

#include "exit_status.h"

#include <symbols/status_replies.h>

namespace vprinter {

ReceiptChecks::ReceiptChecks(const Options& options, std::function<void(const std::string&)> out,
                             std::function<void(const std::string&)> warn)
    : options_(options), out_(std::move(out)),
      warn_(std::move(warn)), head_{options.model.name, options.dpi, options.paper_dots, options.paper_mm}
{}

ReceiptChecks::Refusal ReceiptChecks::start() { return {}; }

void ReceiptChecks::receipt(PngWriter& writer, const PngWriter::Written& png, const Raster& dots,
                            const ReceiptRecord& record)
{
    if (png.path.empty()) return;
    if (options_.json) {
        auto path = png.path;
        path.replace_extension(".json");
        const QByteArray json = receipt_json_bytes(record, head_, png.number, dots_hash(dots));
        if (auto error =
                writer.write_beside(path, std::span(json.constData(), static_cast<std::size_t>(json.size())));
            !error.empty()) {
            ++unwritten_;
            warn_(error);
        } else {
            out_(path.string());
        }
    }
    if (options_.strict && !record.warnings.empty())
        warn_(png.path.filename().string() + ": --strict: " + std::to_string(record.warnings.size()) +
              (record.warnings.size() == 1 ? " warning" : " warnings"));
}

void ReceiptChecks::warning(const Warning&) { ++warnings_; }

int ReceiptChecks::exit_status(int base)
{
    if (options_.strict && warnings_ > 0)
        warn_("--strict: " + std::to_string(warnings_) + (warnings_ == 1 ? " warning" : " warnings") +
              " in all");
    return exit_status_of([&](ExitStatus s) {
        switch (s) {
        case ExitStatus::failed:
            return base == 1 || unwritten_ > 0;
        case ExitStatus::warning:
            return options_.strict && warnings_ > 0;
        default:
            return false;
        }
    });
}

}  // namespace vprinter
