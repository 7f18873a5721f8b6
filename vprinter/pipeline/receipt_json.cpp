/*
 * Turns a receipt's record into JSON in two ways that are meant to give the same file text.
 * receipt_json builds a QJsonObject, which receipt_json_text then lays out. receipt_json_bytes
 * writes the text straight from the record through Writer and Fields, keeping each object's keys
 * in sorted order by hand. Both put each top-level member on its own line, and each element,
 * event, warning or line of the receipt on its own line indented four spaces, closing a list with
 * a two-space "  ]". same_record_text reads members back by scanning for exactly these prefixes
 * rather than parsing JSON, so any change to indentation, separators or key order here must be
 * matched there.
 */
#include "pipeline/receipt_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace vprinter {

namespace {

// Written in x, y, w, h order; Fields::box writes the same order, so the two paths agree.
QJsonArray box_json(const Box& b) { return {b.x, b.y, b.w, b.h}; }

// The size is passed explicitly, so embedded zero bytes stay in the text instead of ending it.
QString utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Two lowercase digits per byte, high nibble first: a byte 0x1b becomes "1b", and the result is
// always twice the input's length.
QString hex_bytes(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

// Decodes the whole string once and reports whether the decoder flagged any invalid sequence; pure
// ASCII always passes.
bool valid_utf8(const std::string& s)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
    return !decoder.hasError();
}

// Data as sent: as text when it is UTF-8 (ASCII included), always in hex.
void put_data(QJsonObject& o, const std::string& data)
{
    // Text goes in only when it decodes, since bad bytes would otherwise be replaced; data_hex
    // holds the exact bytes in every case, so they can always be recovered.
    if (valid_utf8(data)) o["data"] = utf8(data);
    o["data_hex"] = hex_bytes(data);
}

// Any font other than A or B is written as "cjk".
const char* font_name(Font f) { return f == Font::A ? "A" : f == Font::B ? "B" : "cjk"; }
// 1 is center, 2 is right, and every other value, including 0 and out-of-range ones, is left.
const char* justify_name(int j) { return j == 1 ? "center" : j == 2 ? "right" : "left"; }

// One object per element kind, tagged by "type"; an element that matches none of these branches
// gives an empty object.
QJsonObject element_json(const Element& element)
{
    QJsonObject o;
    if (const auto* t = std::get_if<TextRun>(&element)) {
        o["type"] = "text";
        o["text"] = utf8(t->text);
        o["font"] = font_name(t->style.font);
        o["scale"] = QJsonArray{t->style.width_scale, t->style.height_scale};
        o["emphasis"] = t->style.emphasis;
        o["underline"] = t->style.underline;
        o["reverse"] = t->style.reverse;
        o["upside_down"] = t->style.upside_down;
        // Only two values are possible: 90 when rotated, otherwise 0.
        o["rotation"] = t->style.rotated ? 90 : 0;
        o["justify"] = justify_name(t->style.justify);
        o["box"] = box_json(t->box);
        o["offset"] = static_cast<qint64>(t->offset);
    } else if (const auto* b = std::get_if<Barcode>(&element)) {
        o["type"] = "barcode";
        o["system"] = b->system;
        // Left out entirely when empty rather than written as an empty string; element_text leaves
        // it out the same way.
        if (!b->symbology.empty()) o["symbology"] = utf8(b->symbology);
        put_data(o, b->data);
        o["hri"] = utf8(b->hri);
        o["box"] = box_json(b->box);
        o["offset"] = static_cast<qint64>(b->offset);
    } else if (const auto* m = std::get_if<MatrixCode>(&element)) {
        o["type"] = "symbol";
        o["kind"] = utf8(m->kind);
        put_data(o, m->data);
        o["level"] = utf8(m->level);
        o["module"] = QJsonArray{m->module_width, m->module_height};
        o["box"] = box_json(m->box);
        o["offset"] = static_cast<qint64>(m->offset);
    } else if (const auto* i = std::get_if<Image>(&element)) {
        o["type"] = "image";
        o["command"] = utf8(i->command);
        o["store"] = utf8(i->store);
        o["size"] = QJsonArray{i->width, i->height};
        o["scale"] = QJsonArray{i->scale_x, i->scale_y};
        o["hash"] = QString::fromStdString(hash_text(i->hash));
        o["box"] = box_json(i->box);
        o["offset"] = static_cast<qint64>(i->offset);
    }
    return o;
}

}  // namespace

// Zero-padded to 16 lowercase hex digits, so 255 gives "00000000000000ff"; the 17th char holds
// snprintf's terminator.
std::string hash_text(std::uint64_t hash)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The order of assignment here does not matter: QJsonObject keeps its keys sorted, and
// receipt_json_text writes them in that order.
QJsonObject receipt_json(const ReceiptRecord& record, const ReceiptHead& head, std::uint64_t number,
                         std::uint64_t dots_hash)
{
    QJsonObject o;
    o["schema"] = receipt_schema_name;
    o["version"] = receipt_schema_version;
    o["number"] = static_cast<qint64>(number);
    o["printer"] = QJsonObject{{"model", utf8(head.model)},
                               {"dpi", head.dpi},
                               {"head_dots", head.head_dots},
                               {"paper_mm", head.paper_mm}};
    o["size"] = QJsonArray{record.width, record.height};
    o["dots_hash"] = QString::fromStdString(hash_text(dots_hash));
    o["end"] = utf8(record.end);
    QJsonArray elements;
    for (const auto& e : record.elements) elements.append(element_json(e));
    o["elements"] = elements;
    QJsonArray events;
    for (const auto& e : record.events) {
        QJsonObject ev{
            {"type", utf8(e.kind)}, {"command", utf8(e.command)}, {"offset", static_cast<qint64>(e.offset)}};
        if (!e.detail.empty()) ev["detail"] = utf8(e.detail);
        // Event bytes are stored as hex only, never as text.
        if (!e.bytes.empty()) ev["bytes_hex"] = hex_bytes(std::string(e.bytes.begin(), e.bytes.end()));
        // Each named number becomes a member of the event beside type, command and offset.
        for (const auto& [name, value] : e.numbers) ev[QLatin1StringView(name)] = value;
        events.append(ev);
    }
    o["events"] = events;
    QJsonArray warnings;
    for (const auto& w : record.warnings)
        warnings.append(
            QJsonObject{{"code", QString::fromLatin1(warning_name(w.code).data(),
                                                     static_cast<qsizetype>(warning_name(w.code).size()))},
                        {"text", utf8(w.text)},
                        {"offset", static_cast<qint64>(w.offset)}});
    o["warnings"] = warnings;
    QJsonArray lines;
    for (const auto& l : record.lines) lines.append(utf8(l));
    o["lines"] = lines;
    return o;
}

namespace {

// The file's text written straight from the record, as receipt_json_text
// writes receipt_json's object: keys in order, strings escaped as Qt does.
class Writer {
public:
    // An object's members, each already written; sorted when the object closes.
    using Members = std::vector<std::pair<std::string_view, std::string>>;

    // Appends s as a quoted JSON string. Bytes that are not valid UTF-8 are first passed through
    // QString, which replaces bad sequences. The re-encoded result is valid, so the recursive call
    // takes the escaping path and does not recurse again.
    static void string(std::string& out, std::string_view s)
    {
        if (!valid(s)) {
            const QByteArray fixed = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUtf8();
            return string(out, std::string_view(fixed.constData(), static_cast<std::size_t>(fixed.size())));
        }
        static constexpr char kDigits[] = "0123456789abcdef";
        out += '"';
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kDigits[c >> 4];
                    out += kDigits[c & 15];
                } else {
                    out += ch;
                }
            }
        }
        out += '"';
    }
    static std::string string(std::string_view s)
    {
        std::string out;
        string(out, s);
        return out;
    }
    static std::string number(std::int64_t n) { return std::to_string(n); }
    static std::string boolean(bool b) { return b ? "true" : "false"; }
    // A compact array with no spaces: {3, 4} gives "[3,4]". A comma goes before every value except
    // the first, which is written while out holds only "[".
    static std::string ints(std::initializer_list<int> values)
    {
        std::string out = "[";
        for (int v : values) out += (out.size() > 1 ? "," : "") + std::to_string(v);
        return out + "]";
    }
    // Sorts by the bytes of each key, so members come out in key order whatever order they were
    // added in. Each value is already JSON text and is copied as it is, giving {"k":v,...} with no
    // spaces.
    static std::string object(Members members)
    {
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string out = "{";
        for (const auto& [key, value] : members) {
            if (out.size() > 1) out += ',';
            string(out, key);
            out += ':';
            out += value;
        }
        return out + "}";
    }

private:
    // A string with no byte of 0x80 or above is valid without decoding; only a string that has one
    // is passed to the full decoder.
    static bool valid(std::string_view s)
    {
        for (const char ch : s)
            if (static_cast<unsigned char>(ch) >= 0x80) return valid_utf8(std::string(s));
        return true;
    }
};

// hex_bytes' result as a std::string, for use by Writer and Fields.
std::string hex_text(const std::string& bytes) { return hex_bytes(bytes).toStdString(); }

// An object written member by member, in the order of its keys: the record's
// elements, of fixed shapes, are most of a file.
class Fields {
public:
    // The opening brace is written here, and close must be called once to end the object. Members
    // are written in call order and never sorted.
    explicit Fields(std::string& out) : out_(out) { out_ += '{'; }
    void close() { out_ += '}'; }

    // value is copied as it stands, so it must already be JSON, for example "\"text\"" with its
    // quotes.
    Fields& raw(std::string_view key, std::string_view value)
    {
        this->key(key);
        out_ += value;
        return *this;
    }
    Fields& text(std::string_view key, std::string_view value)
    {
        this->key(key);
        Writer::string(out_, value);
        return *this;
    }
    Fields& number(std::string_view key, std::int64_t value) { return raw(key, std::to_string(value)); }
    Fields& boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
    Fields& ints(std::string_view key, std::initializer_list<int> values)
    {
        this->key(key);
        out_ += '[';
        for (const int v : values) {
            // A comma goes before each value except the one right after the opening bracket.
            if (out_.back() != '[') out_ += ',';
            out_ += std::to_string(v);
        }
        out_ += ']';
        return *this;
    }
    Fields& box(const Box& b) { return ints("box", {b.x, b.y, b.w, b.h}); }
    // Data as sent: as text when it is UTF-8, always as hex.
    Fields& data(const std::string& bytes)
    {
        // "data" is written before "data_hex", which keeps the two in key order; "data" is left
        // out when the bytes do not decode.
        if (valid_utf8(bytes)) text("data", bytes);
        return text("data_hex", hex_text(bytes));
    }

private:
    // Writes a separating comma unless the last char is the opening brace, that is, unless this is
    // the first member. The key is not escaped, so keys must be plain names like the fixed ones
    // used here.
    void key(std::string_view key)
    {
        if (out_.back() != '{') out_ += ',';
        out_ += '"';
        out_ += key;
        out_ += "\":";
    }
    std::string& out_;
};

// Each branch calls Fields in sorted key order because Fields does not sort, so a new member must
// be placed by its key to match receipt_json_text's output.
void element_text(std::string& out, const Element& element)
{
    Fields f(out);
    if (const auto* t = std::get_if<TextRun>(&element)) {
        const TextStyle& s = t->style;
        f.box(t->box)
            .boolean("emphasis", s.emphasis)
            .text("font", font_name(s.font))
            .text("justify", justify_name(s.justify))
            .number("offset", static_cast<std::int64_t>(t->offset))
            .boolean("reverse", s.reverse)
            .number("rotation", s.rotated ? 90 : 0)
            .ints("scale", {s.width_scale, s.height_scale})
            .text("text", t->text)
            .raw("type", "\"text\"")
            .number("underline", s.underline)
            .boolean("upside_down", s.upside_down);
    } else if (const auto* b = std::get_if<Barcode>(&element)) {
        f.box(b->box)
            .data(b->data)
            .text("hri", b->hri)
            .number("offset", static_cast<std::int64_t>(b->offset));
        // Placed between offset and system to keep key order, and omitted when empty, as in
        // element_json.
        if (!b->symbology.empty()) f.text("symbology", b->symbology);
        f.number("system", b->system).raw("type", "\"barcode\"");
    } else if (const auto* c = std::get_if<MatrixCode>(&element)) {
        f.box(c->box)
            .data(c->data)
            .text("kind", c->kind)
            .text("level", c->level)
            .ints("module", {c->module_width, c->module_height})
            .number("offset", static_cast<std::int64_t>(c->offset))
            .raw("type", "\"symbol\"");
    } else if (const auto* i = std::get_if<Image>(&element)) {
        f.box(i->box)
            .text("command", i->command)
            .text("hash", hash_text(i->hash))
            .number("offset", static_cast<std::int64_t>(i->offset))
            .ints("scale", {i->scale_x, i->scale_y})
            .ints("size", {i->width, i->height})
            .text("store", i->store)
            .raw("type", "\"image\"");
    }
    f.close();
}

}  // namespace

// One member a line and one element, event, warning or line a line: readable,
// and a change shows as a changed line in a diff of approved receipts.
QByteArray receipt_json_bytes(const ReceiptRecord& record, const ReceiptHead& head, std::uint64_t number,
                              std::uint64_t dots_hash)
{
    // One item per line, items indented four spaces and the closing bracket two, with a comma
    // after every item but the last; an empty list stays "[]" on the key's line.
    auto list = [](const std::vector<std::string>& items) {
        if (items.empty()) return std::string("[]");
        std::string out = "[\n";
        for (std::size_t i = 0; i < items.size(); ++i)
            out += "    " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
        return out + "  ]";
    };
    // Elements are written straight into one string, with the same layout that list gives.
    std::string elements;
    if (record.elements.empty()) {
        elements = "[]";
    } else {
        elements = "[\n";
        for (std::size_t i = 0; i < record.elements.size(); ++i) {
            elements += "    ";
            element_text(elements, record.elements[i]);
            elements += i + 1 < record.elements.size() ? ",\n" : "\n";
        }
        elements += "  ]";
    }
    std::vector<std::string> events, warnings, lines;
    for (const auto& e : record.events) {
        Writer::Members m{{"type", Writer::string(e.kind)},
                          {"command", Writer::string(e.command)},
                          {"offset", Writer::number(static_cast<std::int64_t>(e.offset))}};
        if (!e.detail.empty()) m.emplace_back("detail", Writer::string(e.detail));
        if (!e.bytes.empty())
            m.emplace_back("bytes_hex",
                           Writer::string(hex_text(std::string(e.bytes.begin(), e.bytes.end()))));
        // Named numbers are added after the fixed members; Writer::object then sorts them in with
        // the fixed keys.
        for (const auto& [name, value] : e.numbers) m.emplace_back(name, Writer::number(value));
        events.push_back(Writer::object(std::move(m)));
    }
    for (const auto& w : record.warnings)
        warnings.push_back(Writer::object({{"code", Writer::string(warning_name(w.code))},
                                           {"text", Writer::string(w.text)},
                                           {"offset", Writer::number(static_cast<std::int64_t>(w.offset))}}));
    lines.reserve(record.lines.size());
    for (const auto& l : record.lines) lines.push_back(Writer::string(l));
    // Elements, events, warnings and lines are already laid out one item per line; every other
    // value is compact JSON on a single line.
    const Writer::Members top{
        {"schema", Writer::string(receipt_schema_name)},
        {"version", Writer::number(receipt_schema_version)},
        {"number", Writer::number(static_cast<std::int64_t>(number))},
        {"printer", Writer::object({{"model", Writer::string(head.model)},
                                    {"dpi", Writer::number(head.dpi)},
                                    {"head_dots", Writer::number(head.head_dots)},
                                    {"paper_mm", Writer::number(head.paper_mm)}})},
        {"size", Writer::ints({record.width, record.height})},
        {"dots_hash", Writer::string(hash_text(dots_hash))},
        {"end", Writer::string(record.end)},
        {"elements", std::move(elements)},
        {"events", list(events)},
        {"warnings", list(warnings)},
        {"lines", list(lines)},
    };
    // Members sorted as the object's keys are.
    std::vector<std::pair<std::string_view, std::string>> sorted(top.begin(), top.end());
    // With these keys the file reads dots_hash, elements, end, events, lines, number, printer,
    // schema, size, version, warnings.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{\n";
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        out += "  ";
        Writer::string(out, sorted[k].first);
        // Two spaces, the quoted key and ": " start each member's line; member() finds members by
        // exactly this prefix.
        out += ": " + sorted[k].second + (k + 1 < sorted.size() ? ",\n" : "\n");
    }
    out += "}\n";
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

QByteArray receipt_json_text(const QJsonObject& o)
{
    // Compact JSON for one value, on a single line.
    auto compact = [](const QJsonValue& v) {
        if (v.isArray()) return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
        if (v.isObject()) return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
        // A scalar: as the one item of an array, without the brackets.
        const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        // For example, the number 1 is written as "[1]" and becomes "1".
        return a.mid(1, a.size() - 2);
    };
    QByteArray out = "{\n";
    // keys() comes back sorted, so members are written in key order.
    const QStringList keys = o.keys();
    for (qsizetype k = 0; k < keys.size(); ++k) {
        const QJsonValue v = o.value(keys[k]);
        out += "  \"" + keys[k].toUtf8() + "\": ";
        // Only these four lists are spread one item per line; any other array, such as size, stays
        // compact on the key's line.
        if (v.isArray() &&
            (keys[k] == "elements" || keys[k] == "events" || keys[k] == "warnings" || keys[k] == "lines")) {
            const QJsonArray items = v.toArray();
            if (items.isEmpty()) {
                out += "[]";
            } else {
                out += "[\n";
                for (qsizetype i = 0; i < items.size(); ++i)
                    out += "    " + compact(items[i]) + (i + 1 < items.size() ? ",\n" : "\n");
                out += "  ]";
            }
        } else {
            out += compact(v);
        }
        out += k + 1 < keys.size() ? ",\n" : "\n";
    }
    out += "}\n";
    return out;
}

namespace {

// The value of a member of a record file: its one line, or the lines of its
// items when it is a list written an item a line; empty when it is missing.
std::vector<std::string_view> member(std::string_view text, std::string_view key)
{
    std::vector<std::string_view> out;
    // Matches only top-level members: they follow a newline and exactly two spaces, while list
    // items are indented four and nested objects sit on a single line.
    const std::string start = "\n  \"" + std::string(key) + "\": ";
    auto at = text.find(start);
    if (at == std::string_view::npos) return out;
    at += start.size();
    auto line_end = [&](std::size_t from) {
        const auto nl = text.find('\n', from);
        return nl == std::string_view::npos ? text.size() : nl;
    };
    // The value runs to the end of its line; escaped strings never hold a raw newline, so a line
    // ends only where the writer broke it.
    std::size_t end = line_end(at);
    std::string_view value = text.substr(at, end - at);
    // The comma that separates members is dropped, so a member compares equal whether or not it is
    // the file's last.
    if (value.ends_with(',')) value.remove_suffix(1);
    // Anything other than an opening "[" is a one-line value, including an empty list written as
    // "[]", which gives the single item "[]".
    if (value != "[") {
        out.push_back(value);
        return out;
    }
    // Items are taken line by line, commas stripped and indentation kept, until the two-space
    // closing bracket.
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
    // 10 is the length of ,"offset": and the digits after it are skipped too, so
    // …"hri":"x","offset":42,"symbology"… becomes …"hri":"x","symbology"…. The leading comma is
    // always there because box is every element's first member.
    auto end = at + 10;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    out.erase(at, end - at);
    return out;
}

}  // namespace

// Compares end and lines exactly, and elements item by item. Members such as number, dots_hash,
// events and warnings are never read.
bool same_record_text(const QByteArray& approved, const QByteArray& now)
{
    const std::string_view a(approved.constData(), static_cast<std::size_t>(approved.size()));
    const std::string_view b(now.constData(), static_cast<std::size_t>(now.size()));
    for (const char* key : {"end", "lines"}) {
        const auto x = member(a, key), y = member(b, key);
        // A member missing from the approved text fails, even if it is also missing from now.
        if (x.empty() || x != y) return false;
    }
    const auto x = member(a, "elements"), y = member(b, "elements");
    // Different element counts fail at once, before any item is compared.
    if (x.empty() || x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i] && without_offset(x[i]) != without_offset(y[i])) return false;
    return true;
}

}  // namespace vprinter
