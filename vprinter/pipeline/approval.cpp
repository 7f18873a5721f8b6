#include "pipeline/approval.h"
#include "pipeline/png_writer.h"

#include "core/caps.h"
#include "core/records.h"
#include "pipeline/receipt_json.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace vprinter {

namespace {

// No receipt's PNG is larger: its dots one bit each, uncompressed, and room
// for the chunks around them.
constexpr qint64 kMaxReceiptPng =
    static_cast<qint64>(limits::kMaxPaperDots / 8 + 2) * limits::kReceiptMaxDots + (qint64{1} << 20);

std::optional<std::uint64_t> number_in(const std::string& name, std::string_view suffix)
{
    const auto parsed = parse_receipt_name(name);
    if (!parsed || parsed->extension != suffix) return std::nullopt;
    return parsed->number;
}

}  // namespace

ApprovedRead read_approved(const std::filesystem::path& dir)
{
    ApprovedRead result;
    std::error_code ec;
    std::vector<std::filesystem::path> pngs;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (number_in(entry.path().filename().string(), ".png")) pngs.push_back(entry.path());
    if (ec) {
        result.error = "cannot read " + dir.string() + ": " + ec.message();
        return result;
    }
    std::sort(pngs.begin(), pngs.end());
    for (const auto& png : pngs) {
        Approved a;
        a.number = *number_in(png.filename().string(), ".png");
        QFile picture(QString::fromStdString(png.string()));
        if (!picture.open(QIODevice::ReadOnly)) {
            result.error = "cannot read " + png.string() + ": " + picture.errorString().toStdString();
            return result;
        }
        if (picture.size() > kMaxReceiptPng) {
            result.error = png.string() + " is larger than any receipt";
            return result;
        }
        a.png = picture.readAll();
        if (const auto proven = proven_dots(a.png);
            proven && proven->width <= limits::kMaxPaperDots && proven->height <= limits::kReceiptMaxDots) {
            a.width = proven->width;
            a.height = proven->height;
            a.dots_hash = proven->dots_hash;
        } else {
            // Not as approved by this program (made or changed elsewhere): decoded now.
            std::string error;
            a.dots = decode_dots(a.png, error);
            if (!a.dots) {
                result.error = png.string() + " " + error;
                return result;
            }
            a.width = a.dots->width;
            a.height = a.dots->height;
            a.dots_hash = dots_hash(*a.dots);
            a.png.clear();
        }
        auto json_path = png;
        json_path.replace_extension(".json");
        QFile file(QString::fromStdString(json_path.string()));
        if (!file.open(QIODevice::ReadOnly)) {
            result.error = "cannot read " + json_path.string() + ", the record of " + png.filename().string();
            return result;
        }
        QJsonParseError error{};
        a.text = file.readAll();
        const auto doc = QJsonDocument::fromJson(a.text, &error);
        const QJsonObject o = doc.object();
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            result.error = json_path.string() + " is not JSON: " + error.errorString().toStdString();
        else if (o["schema"] != receipt_schema_name)
            result.error = json_path.string() + " is not a receipt record";
        else if (o["version"] != receipt_schema_version)
            result.error = json_path.string() + ": receipt record version " +
                           std::to_string(o["version"].toInt()) + " (this program reads " +
                           std::to_string(receipt_schema_version) + ")";
        else if (o["size"].toArray() != QJsonArray{a.width, a.height})
            result.error = json_path.string() + " is not the record of " + png.filename().string() +
                           " (its size differs)";
        if (!result.error.empty()) return result;
        a.json = o;
        result.receipts.emplace(a.number, std::move(a));
    }
    return result;
}

}  // namespace vprinter
