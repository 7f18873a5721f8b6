/*
 * Runs the per-receipt checks. These are: JSON beside the PNG, --strict warning counts, and either
 * approving receipts into the expect folder or comparing them with the approved ones. start()
 * comes first; it loads the mask and then, for --expect, prepares the folder when approving or
 * reads every approved receipt when comparing. receipt() then takes each receipt in print order.
 * end(), called directly or through exit_status(), deletes approved receipts past the last one
 * printed when approving, or reports them as missing when comparing. exit_status() turns the
 * counters into the process's status, and comparison results also go out as events when events is
 * set.
 */
#include "pipeline/receipt_checks.h"

#include "exit_status.h"

#include <QJsonArray>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace vprinter {

namespace {

std::string receipt_name(std::uint64_t number, const char* extension)
{
    return PngWriter::file_name(number, extension);
}

// Replaces path as a whole or not at all.
std::string save_replacing(const std::filesystem::path& path, const QByteArray& data)
{
    // QSaveFile writes to a temporary file and renames it on commit, so an existing approved file
    // is either replaced whole or left as it was.
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return "cannot write " + path.string() + ": " + file.errorString().toStdString();
    return {};
}

}  // namespace

ReceiptChecks::ReceiptChecks(const Options& options, std::function<void(const std::string&)> out,
                             std::function<void(const std::string&)> warn)
    : options_(options), out_(std::move(out)),
      warn_(std::move(warn)), head_{options.model.name, options.dpi, options.paper_dots, options.paper_mm}
{}

ReceiptChecks::Refusal ReceiptChecks::start()
{
    if (!options_.mask_file.empty()) {
        QFile file(QString::fromStdString(options_.mask_file.string()));
        // A mask that cannot be read is a failure; one that fails to parse is bad usage, shown as
        // "mask m.txt:3: …".
        if (!file.open(QIODevice::ReadOnly))
            return {static_cast<int>(ExitStatus::failed), "cannot read the mask " +
                                                              options_.mask_file.string() + ": " +
                                                              file.errorString().toStdString()};
        const QByteArray text = file.readAll();
        auto parsed = parse_mask(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        if (!parsed.mask)
            return {static_cast<int>(ExitStatus::bad_usage),
                    "mask " + options_.mask_file.string() + ":" + parsed.error};
        mask_ = std::move(*parsed.mask);
    }
    // Without --expect, the mask is all there is to prepare.
    if (options_.expect_dir.empty()) return {};
    std::error_code ec;
    // Approving makes the folder; comparing needs it to exist already and reads all approved
    // receipts now, so a bad folder stops the run before printing.
    if (options_.approve) {
        std::filesystem::create_directories(options_.expect_dir, ec);
        if (ec || !std::filesystem::is_directory(options_.expect_dir))
            return {static_cast<int>(ExitStatus::failed),
                    "cannot use folder " + options_.expect_dir.string() + (ec ? ": " + ec.message() : "")};
        return {};
    }
    if (!std::filesystem::is_directory(options_.expect_dir, ec))
        return {static_cast<int>(ExitStatus::failed),
                "--expect: no folder " + options_.expect_dir.string() + " (--approve makes one)"};
    approved_ = read_approved(options_.expect_dir);
    if (!approved_.error.empty())
        return {static_cast<int>(ExitStatus::failed), "--expect: " + approved_.error};
    return {};
}

std::filesystem::path ReceiptChecks::approved_path(std::uint64_t number, const char* extension) const
{
    return options_.expect_dir / receipt_name(number, extension);
}

void ReceiptChecks::log(const char* name, QJsonObject fields)
{
    if (events) events->write(name, std::move(fields));
}

void ReceiptChecks::receipt(FinishedReceipt& r)
{
    // Keeps the run position of the latest receipt; end() treats approved numbers above it as
    // stale or missing.
    printed_ = r.printed;
    const auto& warnings = r.record.warnings;
    // JSON is written only beside a written receipt, named after its PNG.
    if (r.written() && options_.json) write_beside(r.png, ".json", r.json_text());
    if (options_.strict && !warnings.empty()) {
        log("strict",
            {{"number", static_cast<qint64>(printed_)}, {"warnings", static_cast<int>(warnings.size())}});
        // The file name uses number(), while the event carries the run position.
        warn_(receipt_name(r.number(), ".png") + ": --strict: " + std::to_string(warnings.size()) +
              (warnings.size() == 1 ? " warning" : " warnings"));
    }
    if (options_.expect_dir.empty()) return;
    if (options_.approve)
        approve(r);
    else
        expect(r);
}

void ReceiptChecks::approve(const FinishedReceipt& r)
{
    // A copy, so the resolution set here leaves the receipt's own picture unchanged.
    QImage picture = r.picture;
    const int per_metre = dots_per_metre(head_.dpi);
    picture.setDotsPerMeterX(per_metre);
    picture.setDotsPerMeterY(per_metre);
    // Approved files are named by run position: approved receipt 3 is always the third printed in
    // a run.
    const auto png = approved_path(printed_, ".png");
    const QByteArray bytes = approved_png(picture, r.dots_hash);
    // The PNG is saved first and the JSON only after it succeeds; a failure of either counts as
    // unwritten and is warned about.
    std::string error = bytes.isEmpty() ? "cannot encode " + png.string() : save_replacing(png, bytes);
    // The approved record is numbered by its place in the run, which the
    // receipt's own record shares unless the output folder numbers on.
    if (error.empty())
        error = save_replacing(approved_path(printed_, ".json"),
                               r.number() == printed_
                                   ? r.json_text()
                                   : receipt_json_bytes(r.record, head_, printed_, r.dots_hash));
    if (!error.empty()) {
        ++unwritten_;
        return warn_(error);
    }
    out_("approved " + png.string());
}

std::filesystem::path ReceiptChecks::write_beside(const std::filesystem::path& png, const char* extension,
                                                  const QByteArray& bytes)
{
    auto path = png;
    // replace_extension swaps only the last extension: receipt-000000007.png becomes
    // receipt-000000007.json or receipt-000000007.diff.png.
    path.replace_extension(extension);
    // PngWriter::write_beside never replaces a file, so a name already taken comes back as an
    // error and counts as unwritten.
    if (auto error =
            writer_->write_beside(path, std::span(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        !error.empty()) {
        ++unwritten_;
        warn_(error);
        return {};
    }
    out_(path.string());
    return path;
}

void ReceiptChecks::expect(FinishedReceipt& r)
{
    // An unwritten receipt is named as if its number were its run position.
    const std::string name = r.written() ? r.png.filename().string() : receipt_name(printed_, ".png");
    // Approved receipts are looked up by run position, not by the output file's number.
    const auto found = approved_.receipts.find(printed_);
    auto log_result = [&](const char* result, const std::string& summary = {},
                          const std::string& picture = {}) {
        QJsonObject o{{"number", static_cast<qint64>(printed_)}, {"result", result}};
        if (!summary.empty()) o["summary"] = QString::fromStdString(summary);
        if (!picture.empty()) o["picture"] = QString::fromStdString(picture);
        log("comparison", o);
    };
    if (found == approved_.receipts.end()) {
        log_result("extra");
        ++extra_;
        return warn_(name + ": no approved receipt " + approved_path(printed_, ".png").string());
    }
    const Approved& approved = found->second;
    // The same size and hash are the same dots; only others are decoded and compared.
    std::optional<PackedDots> decoded;
    const PackedDots* approved_dots = nullptr;
    if (approved.width != r.dots.width || approved.height != r.dots.height ||
        approved.dots_hash != r.dots_hash) {
        std::string error;
        // Dots already held for the approved receipt are used as they are. Otherwise the approved
        // PNG is decoded here, and a failed decode counts as different, with its reason.
        if (!approved.dots) decoded = decode_dots(approved.png, error);
        approved_dots = approved.dots ? &*approved.dots : decoded ? &*decoded : nullptr;
        if (!approved_dots) {
            log_result("different", "approved picture " + error);
            ++different_;
            r.differs = true;
            return warn_(name + ": cannot compare with " + approved_path(printed_, ".png").string() +
                         ": it " + error);
        }
    }
    // Without a mask, a record whose text reads as the approved one's leaves the dots to compare.
    const QJsonObject* object = nullptr;
    if (!mask_.rules.empty() || !same_record_text(approved.text, r.json_text())) object = &r.json_object();
    // approved_dots stays null when size and hash both matched, and object stays null when no mask
    // is set and the record texts read the same.
    const Difference d = compare(approved, approved_dots, r.dots, object, mask_);
    if (!d.differs) return log_result("same");
    ++different_;
    r.differs = true;
    // A diff picture is written only beside a written receipt; if writing it fails, diff_png stays
    // empty.
    if (r.written()) r.diff_png = write_beside(r.png, ".diff.png", png_bytes(d.picture));
    log_result("different", d.summary, r.diff_png.string());
    warn_(name + ": differs from " + approved_path(printed_, ".png").string() + ": " + d.summary +
          (r.diff_png.empty() ? "" : " (see " + r.diff_png.string() + ")"));
}

// Counted over the whole run for the --strict total.
void ReceiptChecks::warning(const Warning&) { ++warnings_; }

void ReceiptChecks::end()
{
    // std::exchange lets end() run only once, whether called directly or from exit_status().
    if (std::exchange(ended_, true) || options_.expect_dir.empty()) return;
    if (options_.approve) {
        // Approved receipts beyond those printed now are approved no more.
        std::error_code ec;
        std::vector<std::uint64_t> stale;
        for (const auto& entry : std::filesystem::directory_iterator(options_.expect_dir, ec)) {
            const std::string file = entry.path().filename().string();
            const auto parsed = parse_receipt_name(file);
            // The name must read back exactly as file_name writes it: receipt-7.png or
            // receipt-0000000007.png is left alone. Only numbers above the last printed one are
            // stale.
            if (parsed && parsed->extension == ".png" && file == receipt_name(parsed->number, ".png") &&
                parsed->number > printed_)
                stale.push_back(parsed->number);
        }
        // The files are deleted after the scan, so the folder is not changed while it is being
        // iterated.
        for (auto n : stale) {
            std::filesystem::remove(approved_path(n, ".png"), ec);
            std::filesystem::remove(approved_path(n, ".json"), ec);
            out_("unapproved " + approved_path(n, ".png").string());
        }
        return;
    }
    // Approved numbers above the last one printed are missing: with 1 to 5 approved and 3 printed,
    // 4 and 5 are reported.
    for (const auto& [number, approved] : approved_.receipts) {
        if (number <= printed_) continue;
        ++missing_;
        log("comparison", {{"number", static_cast<qint64>(number)}, {"result", "missing"}});
        warn_(approved_path(number, ".png").string() + ": approved, not printed");
    }
}

int ReceiptChecks::exit_status(int base)
{
    end();
    // The total is repeated once here, after each receipt's own --strict line.
    if (options_.strict && warnings_ > 0)
        warn_("--strict: " + std::to_string(warnings_) + (warnings_ == 1 ? " warning" : " warnings") +
              " in all");
    // exit_status_of is asked about each status in turn; failed holds for a base of 1 or any
    // unwritten file.
    return exit_status_of([&](ExitStatus s) {
        switch (s) {
        case ExitStatus::failed:
            return base == 1 || unwritten_ > 0;
        case ExitStatus::different:
            return different_ > 0;
        case ExitStatus::missing:
            return missing_ > 0;
        case ExitStatus::extra:
            return extra_ > 0;
        case ExitStatus::warning:
            return options_.strict && warnings_ > 0;
        default:
            return false;
        }
    });
}

}  // namespace vprinter
