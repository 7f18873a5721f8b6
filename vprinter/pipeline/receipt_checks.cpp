#include "pipeline/receipt_checks.h"

#include "exit_status.h"

#include <QBuffer>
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
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return "cannot write " + path.string() + ": " + file.errorString().toStdString();
    return {};
}

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return {};
    return bytes;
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
    if (options_.expect_dir.empty()) return {};
    std::error_code ec;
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

void ReceiptChecks::receipt(PngWriter& writer, const PngWriter::Written& png, const QImage& picture,
                            const ReceiptRecord& record)
{
    ++printed_;
    // Packed once for the hash and the comparison.
    const PackedDots packed = picture_dots(picture);
    const std::uint64_t hash = dots_hash(packed);
    // The file's text, made once for the file and the comparison; the
    // comparison's object only when the text differs from the approved one.
    std::optional<QByteArray> text;
    auto record_text = [&]() -> const QByteArray& {
        if (!text) text = receipt_json_bytes(record, head_, png.number ? png.number : printed_, hash);
        return *text;
    };
    auto record_json = [&]() {
        return receipt_json(record, head_, png.number ? png.number : printed_, hash);
    };
    if (events && !png.path.empty())
        events->write("receipt", {{"path", QString::fromStdString(png.path.string())},
                                  {"number", static_cast<qint64>(png.number)},
                                  {"hash", QString::fromStdString(hash_text(hash))},
                                  {"warnings", static_cast<int>(record.warnings.size())}});
    if (!png.path.empty() && options_.json) write_beside(writer, png.path, ".json", record_text());
    if (events && options_.strict && !record.warnings.empty())
        events->write("strict", {{"number", static_cast<qint64>(printed_)},
                                 {"warnings", static_cast<int>(record.warnings.size())}});
    if (options_.strict && !record.warnings.empty())
        warn_(receipt_name(png.number ? png.number : printed_, ".png") +
              ": --strict: " + std::to_string(record.warnings.size()) +
              (record.warnings.size() == 1 ? " warning" : " warnings"));
    if (options_.expect_dir.empty()) return;
    if (options_.approve)
        approve(picture, record, hash);
    else
        expect(writer, png, packed, hash, record_text(), record_json);
}

void ReceiptChecks::approve(QImage picture, const ReceiptRecord& record, std::uint64_t hash)
{
    const int per_metre = static_cast<int>((head_.dpi * 10000L + 127) / 254);
    picture.setDotsPerMeterX(per_metre);
    picture.setDotsPerMeterY(per_metre);
    const auto png = approved_path(printed_, ".png");
    const QByteArray bytes = approved_png(picture, hash);
    std::string error = bytes.isEmpty() ? "cannot encode " + png.string() : save_replacing(png, bytes);
    if (error.empty())
        error = save_replacing(approved_path(printed_, ".json"),
                               receipt_json_bytes(record, head_, printed_, hash));
    if (!error.empty()) {
        ++unwritten_;
        return warn_(error);
    }
    out_("approved " + png.string());
}

std::string ReceiptChecks::write_beside(PngWriter& writer, const std::filesystem::path& png,
                                        const char* extension, const QByteArray& bytes)
{
    auto path = png;
    path.replace_extension(extension);
    if (auto error =
            writer.write_beside(path, std::span(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        !error.empty()) {
        ++unwritten_;
        warn_(error);
        return {};
    }
    out_(path.string());
    return path.string();
}

void ReceiptChecks::expect(PngWriter& writer, const PngWriter::Written& png, const PackedDots& dots,
                           std::uint64_t hash, const QByteArray& text,
                           const std::function<QJsonObject()>& json)
{
    const std::string name = png.path.empty() ? receipt_name(printed_, ".png") : png.path.filename().string();
    const auto found = approved_.receipts.find(printed_);
    auto log = [&](const char* result, const std::string& summary = {}, const std::string& picture = {}) {
        if (!events) return;
        QJsonObject o{{"number", static_cast<qint64>(printed_)}, {"result", result}};
        if (!summary.empty()) o["summary"] = QString::fromStdString(summary);
        if (!picture.empty()) o["picture"] = QString::fromStdString(picture);
        events->write("comparison", o);
    };
    if (found == approved_.receipts.end()) {
        log("extra");
        ++extra_;
        return warn_(name + ": no approved receipt " + approved_path(printed_, ".png").string());
    }
    const Approved& approved = found->second;
    // The same size and hash are the same dots; only others are decoded and compared.
    std::optional<PackedDots> decoded;
    const PackedDots* approved_dots = nullptr;
    if (approved.width != dots.width || approved.height != dots.height || approved.dots_hash != hash) {
        std::string error;
        if (!approved.dots) decoded = decode_dots(approved.png, error);
        approved_dots = approved.dots ? &*approved.dots : decoded ? &*decoded : nullptr;
        if (!approved_dots) {
            log("different", "approved picture " + error);
            ++different_;
            return warn_(name + ": cannot compare with " + approved_path(printed_, ".png").string() +
                         ": it " + error);
        }
    }
    // Without a mask, a record whose text reads as the approved one's leaves the dots to compare.
    std::optional<QJsonObject> object;
    if (!mask_.rules.empty() || !same_record_text(approved.text, text)) object = json();
    const Difference d = compare(approved, approved_dots, dots, object ? &*object : nullptr, mask_);
    if (!d.differs) return log("same");
    ++different_;
    std::string picture;
    if (!png.path.empty()) {
        picture = write_beside(writer, png.path, ".diff.png", png_bytes(d.picture));
    }
    log("different", d.summary, picture);
    warn_(name + ": differs from " + approved_path(printed_, ".png").string() + ": " + d.summary +
          (picture.empty() ? "" : " (see " + picture + ")"));
}

void ReceiptChecks::warning(const Warning&) { ++warnings_; }

void ReceiptChecks::end()
{
    if (std::exchange(ended_, true) || options_.expect_dir.empty()) return;
    if (options_.approve) {
        // Approved receipts beyond those printed now are approved no more.
        std::error_code ec;
        std::vector<std::uint64_t> stale;
        for (const auto& entry : std::filesystem::directory_iterator(options_.expect_dir, ec)) {
            const std::string file = entry.path().filename().string();
            if (!file.starts_with("receipt-") || !file.ends_with(".png")) continue;
            unsigned long long n = 0;
            if (std::sscanf(file.c_str(), "receipt-%llu.png", &n) == 1 && file == receipt_name(n, ".png") &&
                n > printed_)
                stale.push_back(n);
        }
        for (auto n : stale) {
            std::filesystem::remove(approved_path(n, ".png"), ec);
            std::filesystem::remove(approved_path(n, ".json"), ec);
            out_("unapproved " + approved_path(n, ".png").string());
        }
        return;
    }
    for (const auto& [number, approved] : approved_.receipts) {
        if (number <= printed_) continue;
        ++missing_;
        if (events)
            events->write("comparison", {{"number", static_cast<qint64>(number)}, {"result", "missing"}});
        warn_(approved_path(number, ".png").string() + ": approved, not printed");
    }
}

int ReceiptChecks::exit_status(int base)
{
    end();
    if (options_.strict && warnings_ > 0)
        warn_("--strict: " + std::to_string(warnings_) + (warnings_ == 1 ? " warning" : " warnings") +
              " in all");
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
