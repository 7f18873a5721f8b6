/*
 * Checks printed receipts against approved ones kept in a directory as receipt-N.png pictures with
 * receipt-N.json records. read_approved loads each pair; a PNG carrying the proof chunk that
 * approved_png adds yields its size and dots hash without decoding, and any other PNG is decoded
 * and hashed through decode_dots, packed_dots and dots_hash. compare then reports dots changed
 * outside masked boxes, changed lines, elements and ending, and draws a picture of the
 * differences; parse_mask supplies the regular expressions that hide variable text and symbols.
 * same_record_text is a quicker test that compares the end, lines and elements members of two
 * record files as text.
 */
#include "approval.h"

#include "core/caps.h"
#include "core/records.h"
#include "receipt_json.h"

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

// Strips spaces, tabs and carriage returns, so CRLF line endings are handled; a line of only these
// gives an empty string.
std::string trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

// Accepts only "receipt-<digits><suffix>": "receipt-12.png" with ".png" gives 12, while
// "receipt-.png", "receipt-12a.png" and a number too large for 64 bits give nullopt, because
// from_chars must consume exactly the text between prefix and suffix.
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

// Half-open: x1 and y1 lie just past the last dot inside.
struct Rect {
    int x0, y0, x1, y1;
    bool has(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

bool is_symbol(const QJsonObject& e) { return e["type"] == "barcode" || e["type"] == "symbol"; }

// Only text, barcode and symbol elements can be masked, and a rule applies only to its own kind; a
// symbol is matched on its data, or on data_hex when it has no data.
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
        // The box goes too, so a masked value of another width or place is no change here; the
        // dots under it are left out through masked_boxes, which reads the unstripped elements.
        for (const char* key : {"text", "data", "data_hex", "hri", "box"}) e.remove(key);
        e["masked"] = true;
    }
    return e;
}

// Only text rules apply, and each match becomes one "*": with the rule [0-9.]+, "Total 12.50"
// reads "Total *".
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

// Names an element for a summary: text by its text, a barcode as "barcode" and its data, another
// symbol by its kind and its data (or data_hex); anything else by its type alone.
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

// Each line is "text PATTERN" or "symbol PATTERN", the kind ending at the first space or tab.
// Blank lines and lines starting with '#' are skipped but still counted, so an error names the
// line of the file. The first bad line ends parsing with no mask and a message such as "3: \"foo\"
// is neither text nor symbol".
MaskParse parse_mask(std::string_view text)
{
    Mask mask;
    int number = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string line = trim(text.substr(0, nl));
        // A last line with no newline takes the rest of the text, and the empty view ends the
        // loop.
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
            // An invalid pattern makes std::regex throw regex_error, which becomes the error
            // message for that line.
            mask.rules.push_back({kind == "symbol", pattern, std::regex(pattern, std::regex::ECMAScript)});
        } catch (const std::regex_error& e) {
            return {std::nullopt,
                    std::to_string(number) + ": " + quoted(pattern) + " is not a regular expression"};
        }
    }
    return {std::move(mask), {}};
}

// A null image gives an empty PackedDots. Rows are packed into whole bytes, so width 10 takes a
// stride of 2.
PackedDots packed_dots(const QImage& image)
{
    PackedDots d;
    if (image.isNull()) return d;
    d.width = image.width();
    d.height = image.height();
    d.stride = (static_cast<std::size_t>(d.width) + 7) / 8;
    d.bits.resize(d.stride * static_cast<std::size_t>(d.height));
    // As the writer stores receipts, one bit a dot; other PNGs are reduced to it.
    const QImage mono = image.format() == QImage::Format_Mono
                            ? image
                            : image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    // A Format_Mono image has a two-entry colour table; the darker index is ink, and the bytes are
    // inverted when that index is 0, so a set bit always means ink in the output.
    const bool zero_is_ink = qGray(mono.color(0)) < qGray(mono.color(1));
    // Dots past the width in a row's last byte stay clear.
    const std::uint8_t tail =
        d.width % 8 ? static_cast<std::uint8_t>(0xFF << (8 - d.width % 8)) : static_cast<std::uint8_t>(0xFF);
    for (int y = 0; y < d.height; ++y) {
        const uchar* line = mono.constScanLine(y);
        std::uint8_t* out = d.bits.data() + static_cast<std::size_t>(y) * d.stride;
        if (zero_is_ink)
            std::transform(line, line + d.stride, out, [](uchar b) { return static_cast<std::uint8_t>(~b); });
        else
            std::copy(line, line + d.stride, out);
        // With width 10, tail is 0xC0, keeping only the two leftmost bits of the second byte.
        if (d.stride) out[d.stride - 1] &= tail;
    }
    return d;
}

// Keeps the picture itself rather than packing bits; the stride is Qt's bytes per line, which may
// include padding past (width + 7) / 8.
PackedDots picture_dots(const QImage& picture)
{
    PackedDots d;
    d.width = picture.width();
    d.height = picture.height();
    d.stride = static_cast<std::size_t>(picture.bytesPerLine());
    d.picture = picture;
    return d;
}

// The raster holds one value a dot, each row width long with no padding; pack_dots turns each row
// into stride bytes.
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
        for (int y = 0; y < dots.height; ++y) h.add(std::span(dots.row(y), dots.row_bytes()));
        return h.value();
    }
    // Rows run on within a byte: the bitstream is made again, a row's bytes at
    // a time, its last byte's dots past the width left out.
    const int tail_dots = dots.width % 8;
    const std::size_t whole = dots.row_bytes() - 1;
    std::uint32_t bits = 0;
    int count = 0;
    // Appends the top n bits of byte to the pending bits and hands the oldest eight to the hash
    // once eight or more are waiting. With width 10, each row gives one whole byte and then two
    // bits, which the next row's first byte completes. No more than seven bits remain pending
    // after a call, so at most 15 bits are in use.
    auto put = [&](std::uint8_t byte, int n) {
        bits = bits << n | static_cast<std::uint32_t>(byte >> (8 - n));
        count += n;
        if (count >= 8) {
            count -= 8;
            h.add(static_cast<std::uint8_t>(bits >> count));
        }
    };
    for (int y = 0; y < dots.height; ++y) {
        const std::uint8_t* row = dots.row(y);
        for (std::size_t i = 0; i < whole; ++i) put(row[i], 8);
        put(row[whole], tail_dots);
    }
    // Any final partial byte is padded on the right with zero bits.
    if (count) h.add(static_cast<std::uint8_t>(bits << (8 - count)));
    return h.value();
}

namespace {

// A PNG file: its signature, then chunks of a length, a type, the data and a
// CRC-32 of type and data (ISO/IEC 15948, 5.3).
constexpr std::array<std::uint8_t, 8> kPngSignature{137, 80, 78, 71, 13, 10, 26, 10};
// The proof's chunk type: ancillary, private, and unsafe to copy, so that an
// editor that changes the picture drops it.
constexpr std::array<char, 4> kProofType{'d', 'o', 'T', 'S'};
constexpr std::uint32_t kProofLength = 12;  // the dots' hash, then the binding CRC-32

// No receipt's PNG is larger: its dots one bit each, uncompressed, and room
// for the chunks around them.
constexpr qint64 kMaxReceiptPng =
    static_cast<qint64>(limits::kMaxPaperDots / 8 + 2) * limits::kReceiptMaxDots + (qint64{1} << 20);

// PNG stores chunk lengths and CRCs big-endian.
std::uint32_t big_endian32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Writes the low `bytes` bytes of v, most significant first: 0x1234 with 4 bytes gives 00 00 12
// 34.
void put_big_endian(QByteArray& out, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) out.append(static_cast<char>(v >> (8 * i)));
}

// zlib's CRC-32: crc(0, nullptr, 0) is the starting value, and passing a previous result continues
// the CRC over the concatenation of the inputs.
std::uint32_t crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    return static_cast<std::uint32_t>(::crc32_z(crc, data, size));
}

bool is_type(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The chunks that make the dots: the header, the colours, the image data.
bool binds(const std::uint8_t* type)
{
    return is_type(type, "IHDR") || is_type(type, "PLTE") || is_type(type, "IDAT");
}

}  // namespace

// Returns an empty array when the image can't be saved, or when the PNG is too short to hold the
// signature and one chunk.
QByteArray approved_png(const QImage& image, std::uint64_t dots_hash)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") ||
        png.size() < static_cast<qsizetype>(kPngSignature.size() + 12))
        return {};
    // The binding: a CRC-32 over the data of the chunks that make the dots, in
    // order, and then the hash.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(png.constData());
    const std::size_t size = static_cast<std::size_t>(png.size());
    std::uint32_t binding = crc(0, nullptr, 0);
    for (std::size_t at = kPngSignature.size(); at + 12 <= size;) {
        const std::uint32_t length = big_endian32(bytes + at);
        // Rejects a chunk running past the end; written as a subtraction so a huge length can't
        // overflow, and at + 12 <= size keeps the subtraction from wrapping.
        if (length > size - at - 12) return {};
        if (binds(bytes + at + 4)) binding = crc(binding, bytes + at + 8, length);
        at += 12 + length;
    }
    QByteArray proof;
    put_big_endian(proof, kProofLength, 4);
    proof.append(kProofType.data(), 4);
    put_big_endian(proof, dots_hash, 8);
    // The binding continues over the eight hash bytes, so a changed hash fails the check just as
    // changed picture chunks do.
    binding = crc(binding, reinterpret_cast<const std::uint8_t*>(proof.constData()) + 8, 8);
    put_big_endian(proof, binding, 4);
    // The chunk's own CRC covers its type and all 12 data bytes, from offset 4 of the proof.
    put_big_endian(proof,
                   crc(0, reinterpret_cast<const std::uint8_t*>(proof.constData()) + 4, 4 + kProofLength), 4);
    // Just before the closing chunk, the last 12 bytes of the file as written.
    png.insert(png.size() - 12, proof);
    return png;
}

// Proves rather than decodes. Every chunk's CRC must match, the first chunk must be an IHDR in the
// form receipts are written, and IEND must end the file. The binding is recomputed over the IHDR,
// PLTE and IDAT data in order and must equal the one stored in the proof. Any failure gives
// nullopt, and read_approved then decodes the file; if there are several proof chunks, the last
// one counts.
std::optional<ProvenDots> proven_dots(const QByteArray& png)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(png.constData());
    const std::size_t size = static_cast<std::size_t>(png.size());
    if (size < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes))
        return std::nullopt;
    ProvenDots proven;
    const std::uint8_t* proof = nullptr;
    std::uint32_t binding = crc(0, nullptr, 0);
    for (std::size_t at = kPngSignature.size(); at + 12 <= size;) {
        const std::uint32_t length = big_endian32(bytes + at);
        if (length > size - at - 12) return std::nullopt;
        const std::uint8_t* type = bytes + at + 4;
        const std::uint8_t* data = bytes + at + 8;
        if (crc(0, type, 4 + length) != big_endian32(data + length)) return std::nullopt;
        const bool first = at == kPngSignature.size();
        at += 12 + length;
        if (first) {
            // One bit a dot, grey or two colours, not interlaced: as receipts are written.
            if (!is_type(type, "IHDR") || length != 13 || data[8] != 1 || (data[9] != 0 && data[9] != 3) ||
                data[12] != 0)
                return std::nullopt;
            // Clamped so a huge width can't wrap to a negative int; read_approved then rejects it
            // as larger than any receipt.
            proven.width = static_cast<int>(std::min<std::uint32_t>(big_endian32(data), INT32_MAX));
            proven.height = static_cast<int>(std::min<std::uint32_t>(big_endian32(data + 4), INT32_MAX));
            if (proven.width == 0 || proven.height == 0) return std::nullopt;
        }
        if (binds(type)) binding = crc(binding, data, length);
        if (is_type(type, kProofType.data()) && length == kProofLength) proof = data;
        if (is_type(type, "IEND")) {
            // The proof holds the hash in bytes 0–7 and the binding in 8–11; the binding check
            // mirrors the steps in approved_png.
            if (at != size || !proof || big_endian32(proof + 8) != crc(binding, proof, 8))
                return std::nullopt;
            proven.dots_hash = std::uint64_t{big_endian32(proof)} << 32 | big_endian32(proof + 4);
            return proven;
        }
    }
    return std::nullopt;
}

std::optional<PackedDots> decode_dots(const QByteArray& png, std::string& error)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    // No larger than a receipt can be, checked before it is decoded.
    QImageReader reader(&buffer, "png");
    // reader.size() reads only the header, so an oversized image is refused before any pixels are
    // decoded; an unreadable header passes this check and fails at read().
    const QSize size = reader.size();
    if (size.width() > limits::kMaxPaperDots || size.height() > limits::kReceiptMaxDots) {
        error = "is larger than any receipt";
        return std::nullopt;
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        error = "is not a readable PNG";
        return std::nullopt;
    }
    return packed_dots(image);
}

// Only files named receipt-N.png count. Reading stops at the first error, and the result keeps the
// error and any receipts read before it. Receipts are stored under their number.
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
        // Checked before readAll, so memory stays bounded by the largest possible receipt.
        if (picture.size() > kMaxReceiptPng) {
            result.error = png.string() + " is larger than any receipt";
            return result;
        }
        a.png = picture.readAll();
        // A proven PNG keeps its bytes and no dots; a decoded one keeps its dots and drops the
        // bytes, so exactly one of the two holds the picture.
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
        // The checks run in order: JSON object, schema, version, then a size equal to [width,
        // height] from the PNG. The raw text is kept for same_record_text.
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

namespace {

// Masked boxes, from both receipts, are out of the dot comparison.
std::vector<Rect> masked_boxes(const QJsonArray& old_elements, const QJsonArray& new_elements,
                               const Mask& mask)
{
    // A box is [x, y, width, height]: [10, 20, 30, 5] becomes the Rect 10..40 by 20..25. Taking
    // the boxes from both receipts covers a masked value that moved or changed size.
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
    // Only one size change is named, the width first.
    if (a.width != dots.width)
        what.push_back("width " + std::to_string(a.width) + " -> " + std::to_string(dots.width) + " dots");
    else if (a.height != dots.height)
        what.push_back("height " + std::to_string(a.height) + " -> " + std::to_string(dots.height) + " dots");
    // The union of both sizes is compared, and dots outside one picture count as blank there.
    const int w = std::max(a.width, dots.width), h = std::max(a.height, dots.height);
    long changed = 0;
    // The box starts inverted, so the first changed dot sets all four edges.
    Rect box{w, h, 0, 0};
    for (int y = 0; y < h; ++y) {
        // Equal bytes prove equal dots; unequal ones fall through to the per-dot check, so
        // differing padding bits never count as changed dots.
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
    // For example "42 dots changed in [10,20 30x5]": the corner, then width x height.
    if (changed > 0)
        what.push_back(std::to_string(changed) + " dots changed in [" + std::to_string(box.x0) + "," +
                       std::to_string(box.y0) + " " + std::to_string(box.x1 - box.x0) + "x" +
                       std::to_string(box.y1 - box.y0) + "]");
}

// Dots only in the approved receipt red, only in the new one blue, in both
// grey, masked areas yellow.
QImage difference_picture(const PackedDots& a, const PackedDots& dots, const std::vector<Rect>& masks)
{
    // Dots blank in both pictures stay white; inside masks, ink in either picture gets the darker
    // yellow.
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
    // Elements are paired by index, so one inserted element makes every later pair count as
    // changed; an element missing on one side is an empty object there.
    for (qsizetype i = 0; i < n; ++i) {
        const QJsonObject o =
            i < old_elements.size() ? comparable(old_elements[i].toObject(), mask) : QJsonObject{};
        QJsonObject e =
            i < new_elements.size() ? comparable(new_elements[i].toObject(), mask) : QJsonObject{};
        // A member the approved record lacks came after it was approved.
        if (!o.isEmpty() && o["type"] == e["type"])
            for (const QString& key : e.keys())
                if (!o.contains(key)) e.remove(key);
        // Only the first changed symbol is named; other changes are only counted.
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

// Without json, only the dots are compared, and with no masks; without approved_dots, the dots are
// skipped. The pieces are joined with "; ". A picture is drawn whenever anything differs, and with
// no approved dots it draws the new dots against themselves, all grey.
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
    // 10 is the length of `,"offset":`: `{"type":"text","offset":120,"text":"A"}` becomes
    // `{"type":"text","text":"A"}`; only the first offset is removed.
    auto end = at + 10;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    out.erase(at, end - at);
    return out;
}

}  // namespace

// A missing member never counts as the same. Elements are compared pairwise, exactly first and
// then without offsets, so the same elements at other stream positions still match. A false result
// means only that this text test found no match.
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
