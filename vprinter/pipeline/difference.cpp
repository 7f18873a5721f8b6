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

struct Rect {
    int x0, y0, x1, y1;
    bool has(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

bool is_symbol(const QJsonObject& e) { return e["type"] == "barcode" || e["type"] == "symbol"; }

bool masked(const QJsonObject& e, const Mask& mask)
{
    const bool symbol = is_symbol(e);
    if (!symbol && e["type"] != "text") return false;
    const std::string content =
        (symbol ? (e.contains("data") ? e["data"] : e["data_hex"]) : e["text"]).toString().toStdString();
    return std::any_of(mask.rules.begin(), mask.rules.end(), [&](const Mask::Rule& r) {
        return r.symbol == symbol && std::regex_search(content, r.expression);
    });
}

// What of an element is compared: not where in the stream it came from, and
// of a masked one only its kind.
QJsonObject comparable(QJsonObject e, const Mask& mask)
{
    e.remove("offset");
    if (masked(e, mask)) {
        for (const char* key : {"text", "data", "data_hex", "hri", "box"}) e.remove(key);
        e["masked"] = true;
    }
    return e;
}

std::vector<std::string> masked_lines(const QJsonArray& lines, const Mask& mask)
{
    std::vector<std::string> out;
    for (const auto& v : lines) {
        std::string line = v.toString().toStdString();
        for (const auto& r : mask.rules)
            if (!r.symbol) line = std::regex_replace(line, r.expression, "*");
        out.push_back(std::move(line));
    }
    return out;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string element_name(const QJsonObject& e)
{
    const std::string type = e["type"].toString().toStdString();
    if (type == "text") return "text " + quoted(e["text"].toString().toStdString());
    if (type == "barcode" || type == "symbol")
        return (type == "barcode" ? "barcode " : e["kind"].toString().toStdString() + " ") +
               quoted(e.contains("data") ? e["data"].toString().toStdString()
                                         : e["data_hex"].toString().toStdString());
    return type;
}

}  // namespace

namespace {

// Masked boxes, from both receipts, are out of the dot comparison.
std::vector<Rect> masked_boxes(const QJsonArray& old_elements, const QJsonArray& new_elements,
                               const Mask& mask)
{
    std::vector<Rect> masks;
    for (const QJsonArray* list : {&old_elements, &new_elements})
        for (const auto& v : *list) {
            const QJsonObject e = v.toObject();
            if (!masked(e, mask)) continue;
            const QJsonArray b = e["box"].toArray();
            const int x = b[0].toInt(), y = b[1].toInt();
            masks.push_back({x, y, x + b[2].toInt(), y + b[3].toInt()});
        }
    return masks;
}

bool in_masks(const std::vector<Rect>& masks, int x, int y)
{
    return std::any_of(masks.begin(), masks.end(), [&](const Rect& r) { return r.has(x, y); });
}

// The dots that changed outside the masks, and their box.
void changed_dots(const PackedDots& a, const PackedDots& dots, const std::vector<Rect>& masks,
                  std::vector<std::string>& what)
{
    if (a.width != dots.width)
        what.push_back("width " + std::to_string(a.width) + " -> " + std::to_string(dots.width) + " dots");
    else if (a.height != dots.height)
        what.push_back("height " + std::to_string(a.height) + " -> " + std::to_string(dots.height) + " dots");
    const int w = std::max(a.width, dots.width), h = std::max(a.height, dots.height);
    long changed = 0;
    Rect box{w, h, 0, 0};
    for (int y = 0; y < h; ++y) {
        if (masks.empty() && a.width == dots.width && y < a.height && y < dots.height &&
            std::equal(a.row(y), a.row(y) + a.row_bytes(), dots.row(y)))
            continue;
        for (int x = 0; x < w; ++x) {
            const bool was = x < a.width && y < a.height && a.ink(x, y);
            const bool is = x < dots.width && y < dots.height && dots.ink(x, y);
            if (was == is || (!masks.empty() && in_masks(masks, x, y))) continue;
            ++changed;
            box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1),
                   std::max(box.y1, y + 1)};
        }
    }
    if (changed > 0)
        what.push_back(std::to_string(changed) + " dots changed in [" + std::to_string(box.x0) + "," +
                       std::to_string(box.y0) + " " + std::to_string(box.x1 - box.x0) + "x" +
                       std::to_string(box.y1 - box.y0) + "]");
}

// Dots only in the approved receipt red, only in the new one blue, in both
// grey, masked areas yellow.
QImage difference_picture(const PackedDots& a, const PackedDots& dots, const std::vector<Rect>& masks)
{
    const int w = std::max(a.width, dots.width), h = std::max(a.height, dots.height);
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(qRgb(255, 255, 255));
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool was = x < a.width && y < a.height && a.ink(x, y);
            const bool is = x < dots.width && y < dots.height && dots.ink(x, y);
            if (!masks.empty() && in_masks(masks, x, y))
                line[x] = was || is ? qRgb(215, 200, 140) : qRgb(255, 246, 205);
            else if (was && is)
                line[x] = qRgb(200, 200, 200);
            else if (was != is)
                line[x] = was ? qRgb(220, 0, 0) : qRgb(0, 80, 255);
        }
    }
    return picture;
}

// Lines, with what the mask hides read as "*".
void compare_lines(const QJsonArray& old_json, const QJsonArray& new_json, const Mask& mask,
                   std::vector<std::string>& what)
{
    const auto old_lines = masked_lines(old_json, mask);
    const auto new_lines = masked_lines(new_json, mask);
    if (old_lines == new_lines) return;
    std::size_t first = 0;
    while (first < old_lines.size() && first < new_lines.size() && old_lines[first] == new_lines[first])
        ++first;
    std::size_t tail = 0;
    while (tail + first < old_lines.size() && tail + first < new_lines.size() &&
           old_lines[old_lines.size() - 1 - tail] == new_lines[new_lines.size() - 1 - tail])
        ++tail;
    const std::size_t removed = old_lines.size() - first - tail, added = new_lines.size() - first - tail;
    if (removed == added) {
        what.push_back(std::string(removed == 1 ? "line " : "lines from ") + std::to_string(first + 1) +
                       " changed: " + quoted(old_lines[first]) + " -> " + quoted(new_lines[first]));
        return;
    }
    if (removed)
        what.push_back(std::to_string(removed) + " lines removed from line " + std::to_string(first + 1));
    if (added) what.push_back(std::to_string(added) + " lines added at line " + std::to_string(first + 1));
}

// Elements, one by one: symbols and images by what they hold, text by style and box too.
void compare_elements(const QJsonArray& old_elements, const QJsonArray& new_elements, const Mask& mask,
                      std::vector<std::string>& what)
{
    int symbols_changed = 0, others_changed = 0;
    std::string first_symbol;
    const qsizetype n = std::max(old_elements.size(), new_elements.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QJsonObject o =
            i < old_elements.size() ? comparable(old_elements[i].toObject(), mask) : QJsonObject{};
        QJsonObject e =
            i < new_elements.size() ? comparable(new_elements[i].toObject(), mask) : QJsonObject{};
        // A member the approved record lacks came after it was approved.
        if (!o.isEmpty() && o["type"] == e["type"])
            for (const QString& key : e.keys())
                if (!o.contains(key)) e.remove(key);
        if (o == e) continue;
        if (is_symbol(o) || is_symbol(e)) {
            if (++symbols_changed == 1)
                first_symbol = (o.isEmpty() ? "none" : element_name(o)) + " -> " +
                               (e.isEmpty() ? "none" : element_name(e));
        } else {
            ++others_changed;
        }
    }
    if (symbols_changed)
        what.push_back(std::to_string(symbols_changed) + (symbols_changed == 1 ? " symbol" : " symbols") +
                       " changed: " + first_symbol);
    if (others_changed)
        what.push_back(std::to_string(others_changed) + (others_changed == 1 ? " element" : " elements") +
                       " changed");
}

}  // namespace

Difference compare(const Approved& approved, const PackedDots* approved_dots, const PackedDots& dots,
                   const QJsonObject* json, const Mask& mask)
{
    std::vector<std::string> what;
    std::vector<Rect> masks;
    QJsonArray old_elements, new_elements;
    if (json) {
        old_elements = approved.json["elements"].toArray();
        new_elements = (*json)["elements"].toArray();
        masks = masked_boxes(old_elements, new_elements, mask);
    }
    if (approved_dots) changed_dots(*approved_dots, dots, masks, what);
    if (json) {
        compare_lines(approved.json["lines"].toArray(), (*json)["lines"].toArray(), mask, what);
        compare_elements(old_elements, new_elements, mask, what);
        if (approved.json["end"] != (*json)["end"])
            what.push_back("ends by " + (*json)["end"].toString().toStdString() + ", not " +
                           approved.json["end"].toString().toStdString());
    }

    Difference d;
    d.differs = !what.empty();
    if (!d.differs) return d;
    for (const auto& piece : what) d.summary += (d.summary.empty() ? "" : "; ") + piece;
    d.picture = difference_picture(approved_dots ? *approved_dots : dots, dots, masks);
    return d;
}

}  // namespace vprinter
