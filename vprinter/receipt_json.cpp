#include "receipt_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QStringDecoder>

#include <cstdio>

namespace vprinter {

namespace {

QJsonArray box_json(const Box& b) { return {b.x, b.y, b.w, b.h}; }

QString utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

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

bool valid_utf8(const std::string& s)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
    return !decoder.hasError();
}

// Data as sent: as text when it is UTF-8 (ASCII included), always in hex.
void put_data(QJsonObject& o, const std::string& data)
{
    if (valid_utf8(data)) o["data"] = utf8(data);
    o["data_hex"] = hex_bytes(data);
}

const char* font_name(Font f) { return f == Font::A ? "A" : f == Font::B ? "B" : "cjk"; }
const char* justify_name(int j) { return j == 1 ? "center" : j == 2 ? "right" : "left"; }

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
        o["rotation"] = t->style.rotated ? 90 : 0;
        o["justify"] = justify_name(t->style.justify);
        o["box"] = box_json(t->box);
        o["offset"] = static_cast<qint64>(t->offset);
    } else if (const auto* b = std::get_if<Barcode>(&element)) {
        o["type"] = "barcode";
        o["system"] = b->system;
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

std::string hash_text(std::uint64_t hash)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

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
        if (!e.bytes.empty()) ev["bytes_hex"] = hex_bytes(std::string(e.bytes.begin(), e.bytes.end()));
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

// One member a line and one element, event, warning or line a line: readable,
// and a change shows as a changed line in a diff of approved receipts.
QByteArray receipt_json_bytes(const ReceiptRecord& record, const ReceiptHead& head, std::uint64_t number,
                              std::uint64_t dots_hash)
{
    return receipt_json_text(receipt_json(record, head, number, dots_hash));
}

QByteArray receipt_json_text(const QJsonObject& o)
{
    auto compact = [](const QJsonValue& v) {
        if (v.isArray()) return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
        if (v.isObject()) return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
        // A scalar: as the one item of an array, without the brackets.
        const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        return a.mid(1, a.size() - 2);
    };
    QByteArray out = "{\n";
    const QStringList keys = o.keys();
    for (qsizetype k = 0; k < keys.size(); ++k) {
        const QJsonValue v = o.value(keys[k]);
        out += "  \"" + keys[k].toUtf8() + "\": ";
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

}  // namespace vprinter
