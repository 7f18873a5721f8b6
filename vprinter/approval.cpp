#include "approval.h"

#include "core/caps.h"
#include "core/records.h"
#include "receipt_json.h"

#include <QImageReader>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <charconv>

namespace vprinter {

namespace {

std::string trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

std::optional<std::uint64_t> number_in(const std::string& name, std::string_view suffix)
{
    constexpr std::string_view prefix = "receipt-";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size() - suffix.size();
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(first, last, n);
    if (ec != std::errc{} || ptr != last) return std::nullopt;
    return n;
}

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

MaskParse parse_mask(std::string_view text)
{
    Mask mask;
    int number = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++number;
        if (line.empty() || line.starts_with('#')) continue;
        const auto space = line.find_first_of(" \t");
        const std::string kind = line.substr(0, space);
        const std::string pattern = space == std::string::npos ? std::string{} : trim(line.substr(space + 1));
        if (kind != "text" && kind != "symbol")
            return {std::nullopt,
                    std::to_string(number) + ": " + quoted(kind) + " is neither text nor symbol"};
        if (pattern.empty()) return {std::nullopt, std::to_string(number) + ": " + kind + " needs a pattern"};
        try {
            mask.rules.push_back({kind == "symbol", pattern, std::regex(pattern, std::regex::ECMAScript)});
        } catch (const std::regex_error& e) {
            return {std::nullopt,
                    std::to_string(number) + ": " + quoted(pattern) + " is not a regular expression"};
        }
    }
    return {std::move(mask), {}};
}

PackedDots packed_dots(const QImage& image)
{
    PackedDots d;
    d.width = image.width();
    d.height = image.height();
    d.stride = (static_cast<std::size_t>(d.width) + 7) / 8;
    d.bits.resize(d.stride * static_cast<std::size_t>(d.height));
    // As the writer stores receipts, one bit a dot; other PNGs are reduced to it.
    const QImage mono = image.format() == QImage::Format_Mono
                            ? image
                            : image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    const bool zero_is_ink = qGray(mono.color(0)) < qGray(mono.color(1));
    // Dots past the width in a row's last byte stay clear.
    const std::uint8_t tail =
        d.width % 8 ? static_cast<std::uint8_t>(0xFF << (8 - d.width % 8)) : static_cast<std::uint8_t>(0xFF);
    for (int y = 0; y < d.height; ++y) {
        const uchar* line = mono.constScanLine(y);
        std::uint8_t* out = d.bits.data() + static_cast<std::size_t>(y) * d.stride;
        for (std::size_t i = 0; i < d.stride; ++i)
            out[i] = static_cast<std::uint8_t>(zero_is_ink ? ~line[i] : line[i]);
        if (d.stride) out[d.stride - 1] &= tail;
    }
    return d;
}

PackedDots packed_dots(const Raster& dots)
{
    PackedDots d;
    d.width = dots.width;
    d.height = dots.height;
    d.stride = (static_cast<std::size_t>(d.width) + 7) / 8;
    d.bits.resize(d.stride * static_cast<std::size_t>(d.height));
    for (int y = 0; y < d.height; ++y)
        pack_dots(dots.dots.data() + static_cast<std::size_t>(y) * dots.width,
                  static_cast<std::size_t>(dots.width),
                  d.bits.data() + static_cast<std::size_t>(y) * d.stride);
    return d;
}

std::uint64_t dots_hash(const PackedDots& dots)
{
    DotsHash h(dots.width, dots.height);
    if (dots.width % 8 == 0) {
        // Whole bytes a row: the rows are the one bitstream dots_hash reads.
        for (const std::uint8_t b : dots.bits) h.add(b);
        return h.value();
    }
    // Rows run on within a byte: the bitstream is made again, eight dots a byte.
    unsigned bits = 0;
    int count = 0;
    for (int y = 0; y < dots.height; ++y)
        for (int x = 0; x < dots.width; ++x) {
            bits = bits << 1 | static_cast<unsigned>(dots.ink(x, y));
            if (++count == 8) {
                h.add(static_cast<std::uint8_t>(bits));
                bits = 0;
                count = 0;
            }
        }
    if (count) h.add(static_cast<std::uint8_t>(bits << (8 - count)));
    return h.value();
}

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
        // No larger than a receipt can be, checked before it is decoded.
        QImageReader reader(QString::fromStdString(png.string()));
        const QSize size = reader.size();
        if (size.width() > limits::kMaxPaperDots || size.height() > limits::kReceiptMaxDots) {
            result.error = png.string() + " is larger than any receipt";
            return result;
        }
        const QImage image = reader.read();
        if (image.isNull()) {
            result.error = png.string() + " is not a readable PNG";
            return result;
        }
        a.dots = packed_dots(image);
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
        else if (o["size"].toArray() != QJsonArray{a.dots.width, a.dots.height})
            result.error = json_path.string() + " is not the record of " + png.filename().string() +
                           " (its size differs)";
        if (!result.error.empty()) return result;
        a.json = o;
        result.receipts.emplace(a.number, std::move(a));
    }
    return result;
}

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

// The dots: what changed outside the masks, and the picture that shows it.
QImage compare_dots(const PackedDots& a, const PackedDots& dots, const std::vector<Rect>& masks,
                    std::vector<std::string>& what)
{
    auto in_mask = [&](int x, int y) {
        return std::any_of(masks.begin(), masks.end(), [&](const Rect& r) { return r.has(x, y); });
    };
    if (a.width != dots.width)
        what.push_back("width " + std::to_string(a.width) + " -> " + std::to_string(dots.width) + " dots");
    else if (a.height != dots.height)
        what.push_back("height " + std::to_string(a.height) + " -> " + std::to_string(dots.height) + " dots");
    const int w = std::max(a.width, dots.width), h = std::max(a.height, dots.height);
    // The usual case, the same dots and nothing masked, costs one comparison.
    // The usual case, the same dots and nothing masked, costs one comparison.
    if (masks.empty() && a.width == dots.width && a.height == dots.height && a.bits == dots.bits) return {};
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(qRgb(255, 255, 255));
    long changed = 0;
    Rect box{w, h, 0, 0};
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool was = x < a.width && y < a.height && a.ink(x, y);
            const bool is = x < dots.width && y < dots.height && dots.ink(x, y);
            const bool hidden = !masks.empty() && in_mask(x, y);
            if (hidden) {
                line[x] = was || is ? qRgb(215, 200, 140) : qRgb(255, 246, 205);
            } else if (was && is) {
                line[x] = qRgb(200, 200, 200);
            } else if (was != is) {
                line[x] = was ? qRgb(220, 0, 0) : qRgb(0, 80, 255);
                ++changed;
                box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1),
                       std::max(box.y1, y + 1)};
            }
        }
    }
    if (changed > 0)
        what.push_back(std::to_string(changed) + " dots changed in [" + std::to_string(box.x0) + "," +
                       std::to_string(box.y0) + " " + std::to_string(box.x1 - box.x0) + "x" +
                       std::to_string(box.y1 - box.y0) + "]");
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
        const QJsonObject e =
            i < new_elements.size() ? comparable(new_elements[i].toObject(), mask) : QJsonObject{};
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

Difference compare(const Approved& approved, const PackedDots& dots, const QJsonObject* json,
                   const Mask& mask)
{
    std::vector<std::string> what;
    QImage picture;
    if (!json) {
        picture = compare_dots(approved.dots, dots, {}, what);
    } else {
        const QJsonArray old_elements = approved.json["elements"].toArray();
        const QJsonArray new_elements = (*json)["elements"].toArray();
        picture = compare_dots(approved.dots, dots, masked_boxes(old_elements, new_elements, mask), what);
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
    d.picture = std::move(picture);
    return d;
}

namespace {

// The value of a member of a record file: its one line, or the lines of its
// items when it is a list written an item a line; empty when it is missing.
std::vector<std::string_view> member(std::string_view text, std::string_view key)
{
    std::vector<std::string_view> out;
    const std::string start = "\n  \"" + std::string(key) + "\": ";
    auto at = text.find(start);
    if (at == std::string_view::npos) return out;
    at += start.size();
    auto line_end = [&](std::size_t from) {
        const auto nl = text.find('\n', from);
        return nl == std::string_view::npos ? text.size() : nl;
    };
    std::size_t end = line_end(at);
    std::string_view value = text.substr(at, end - at);
    if (value.ends_with(',')) value.remove_suffix(1);
    if (value != "[") {
        out.push_back(value);
        return out;
    }
    for (std::size_t from = end + 1; from < text.size(); from = end + 1) {
        end = line_end(from);
        std::string_view line = text.substr(from, end - from);
        if (line.starts_with("  ]")) return out;
        if (line.ends_with(',')) line.remove_suffix(1);
        out.push_back(line);
    }
    return {};  // a list that never closes is no record this program wrote
}

// An element's line without its stream offset.
std::string without_offset(std::string_view element)
{
    std::string out(element);
    const auto at = out.find(",\"offset\":");
    if (at == std::string::npos) return out;
    auto end = at + 10;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    out.erase(at, end - at);
    return out;
}

}  // namespace

bool same_record_text(const QByteArray& approved, const QByteArray& now)
{
    const std::string_view a(approved.constData(), static_cast<std::size_t>(approved.size()));
    const std::string_view b(now.constData(), static_cast<std::size_t>(now.size()));
    for (const char* key : {"end", "lines"}) {
        const auto x = member(a, key), y = member(b, key);
        if (x.empty() || x != y) return false;
    }
    const auto x = member(a, "elements"), y = member(b, "elements");
    if (x.empty() || x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i] && without_offset(x[i]) != without_offset(y[i])) return false;
    return true;
}

}  // namespace vprinter
