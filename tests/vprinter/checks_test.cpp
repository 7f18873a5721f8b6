// tivren-vprinter as a CI job runs it: receipts as JSON, --strict, approved
// receipts, the event log and fault scripts, each through the real program.
#include "child.h"
#include "core/printer.h"
#include "core/records.h"
#include "approval.h"
#include "png_writer.h"
#include "receipt_json.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vprinter::test;
using vprinter::UniqueFd;

const std::string kCut = "\x1d"
                         "V\x00";

std::string cut()
{
    return std::string("\x1d"
                       "V",
                       2) +
           '\0';
}

QJsonObject read_json(const std::filesystem::path& path)
{
    QJsonParseError error{};
    const std::string text = slurp(path);
    const auto doc =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << path << ": " << error.errorString().toStdString();
    return doc.object();
}

std::vector<std::string> strings(const QJsonArray& a)
{
    std::vector<std::string> out;
    for (const auto& v : a) out.push_back(v.toString().toStdString());
    return out;
}

struct Input {
    TempDir dir;
    RunResult result;
    std::string err;

    Input(const std::string& stream, std::vector<std::string> args)
    {
        std::ofstream(dir / "in.bin", std::ios::binary) << stream;
        args.insert(args.begin(), {"--out", (dir / "out").string(), "--input", (dir / "in.bin").string()});
        for (auto& arg : args)
            if (auto at = arg.find("{dir}"); at != std::string::npos) arg.replace(at, 5, dir.path().string());
        result = run(args, dir / "stderr.txt");
        err = slurp(dir / "stderr.txt");
    }
    std::filesystem::path out(const std::string& name) const { return dir / "out" / name; }
};

TEST(Json, EachReceiptHasItsRecordListedAfterItsPng)
{
    const std::string stream = "Order 17\n\x1b"
                               "a\x01"
                               "Thank you\n" +
                               cut() + "\x1c&\xc5\xa3\xc8\xe2\xc3\xe6\n";
    Input run(stream, {"--json"});
    ASSERT_EQ(run.result.status, 0) << run.err;
    EXPECT_EQ(run.result.out, run.out("receipt-000000001.png").string() + "\n" +
                                  run.out("receipt-000000001.json").string() + "\n" +
                                  run.out("receipt-000000002.png").string() + "\n" +
                                  run.out("receipt-000000002.json").string() + "\n");
    const struct {
        const char* name;
        int number;
        const char* end;
        std::vector<std::string> lines;
    } expected[] = {{"receipt-000000001", 1, "full-cut", {"Order 17", "Thank you"}},
                    {"receipt-000000002", 2, "end-of-input", {"牛肉面"}}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const QJsonObject o = read_json(run.out(std::string(e.name) + ".json"));
        EXPECT_EQ(o["schema"].toString().toStdString(), "tivren-vprinter-receipt");
        EXPECT_EQ(o["version"].toInt(), 1);
        EXPECT_EQ(o["number"].toInt(), e.number);
        EXPECT_EQ(o["end"].toString().toStdString(), e.end);
        EXPECT_EQ(strings(o["lines"].toArray()), e.lines);
        const QImage png(QString::fromStdString(run.out(std::string(e.name) + ".png").string()));
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(o["size"].toArray()[0].toInt(), png.width());
        EXPECT_EQ(o["size"].toArray()[1].toInt(), png.height());
        EXPECT_EQ(o["printer"].toObject()["head_dots"].toInt(), 576);
    }
    // Nothing half-written is left (the folder's number record aside).
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(run.dir / "out"))
        if (entry.path().filename() != ".receipt-number") ++files;
    EXPECT_EQ(files, 4);
}

TEST(Json, EventsCarryWhatTheCommandAsked)
{
    Input run(std::string("a\x1bp\x01\x19\xfa\x1b(A\x05\x00\x61\x64\x02\x05\x01\x1d"
                          "c\n",
                          19),
              {"--json"});
    ASSERT_EQ(run.result.status, 0) << run.err;
    const auto events = read_json(run.out("receipt-000000001.json"))["events"].toArray();
    ASSERT_EQ(events.size(), 3);
    const std::string expected[] = {
        R"({"command":"ESC p","detail":"pin 5, on 50 ms, off 500 ms","off_ms":500,"offset":1,"on_ms":50,"pin":5,"type":"drawer-pulse"})",
        R"({"command":"ESC ( A","detail":"2 times, on 500 ms, off 100 ms","off_ms":100,"offset":6,"on_ms":500,"times":2,"type":"buzzer"})",
        R"({"command":"GS c","offset":16,"type":"no-effect"})",
    };
    for (qsizetype i = 0; i < events.size(); ++i)
        EXPECT_EQ(QJsonDocument(events[i].toObject()).toJson(QJsonDocument::Compact).toStdString(),
                  expected[i]);
}

// The file is written straight from the record; it must read exactly as the
// record's JSON object written out, which the comparison reads.
TEST(Json, FileTextIsTheRecordsObject)
{
    std::vector<std::pair<std::string, std::string>> streams;
    for (const char* name : {"escpos", "escpos-buffer", "react-thermal-printer", "node-thermal-printer",
                             "receipt-printer-encoder", "esc-pos-encoder"})
        streams.emplace_back(name, slurp(std::string(VPRINTER_OUTSIDE_DIR) + "/" + name + ".bin"));
    // Quotes, backslashes, control characters, bytes that are no UTF-8, events of every kind.
    streams.emplace_back("escapes", std::string("q\"b\\s/\x7f\n\x1bt\x10\x80\x9f\n"
                                                "\x1dk\x04*A\"\\B*\x00"
                                                "\x1d(k\x06\x00\x31P0\xff\x01\x1f\x1d(k\x03\x00\x31Q0"
                                                "\x1bp\x00\x10\x20\x1b(A\x04\x00\x30\x31\x02\x03\x1d"
                                                "c\x1dr\x01\x10\x04\x01\x1bq\n",
                                                68));
    const vprinter::ReceiptHead head{"model \"x\"", 203, 576, 80};
    for (const auto& [name, stream] : streams) {
        SCOPED_TRACE(name);
        vprinter::Printer printer({});
        int receipts = 0;
        printer.on_warning = [](const vprinter::Warning&) {};
        printer.on_receipt = [&](const vprinter::Raster& r) {
            ++receipts;
            const auto& record = printer.receipt_record();
            const std::uint64_t hash = vprinter::dots_hash(r);
            EXPECT_EQ(
                vprinter::receipt_json_bytes(record, head, 7, hash).toStdString(),
                vprinter::receipt_json_text(vprinter::receipt_json(record, head, 7, hash)).toStdString());
        };
        printer.feed(std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
        printer.finish();
        EXPECT_GT(receipts, 0);
    }
}

// The receipt's hash from its packed dots or its picture is the record's
// dots_hash, whatever the width.
TEST(Json, PackedDotsHashAsTheRaster)
{
    std::uint32_t seed = 12345;
    for (const auto& [w, h] :
         std::vector<std::pair<int, int>>{{1, 1}, {7, 3}, {8, 5}, {9, 4}, {13, 17}, {576, 9}, {0, 0}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        vprinter::Raster r;
        r.width = w;
        r.height = h;
        for (int i = 0; i < w * h; ++i) {
            seed = seed * 1103515245u + 12345u;
            r.dots.push_back((seed >> 16) % 3 == 0 ? static_cast<std::uint8_t>(seed >> 24 | 1) : 0);
        }
        for (const auto& packed : {vprinter::packed_dots(r), vprinter::picture_dots(vprinter::to_image(r))}) {
            EXPECT_EQ(vprinter::dots_hash(packed), vprinter::dots_hash(r));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) ASSERT_EQ(packed.ink(x, y), r.ink(x, y)) << x << "," << y;
        }
    }
}

TEST(Json, WarningsCarryCodeTextAndOffset)
{
    Input run("ab\x1bqcd\n", {"--json"});
    ASSERT_EQ(run.result.status, 0) << run.err;
    const auto w = read_json(run.out("receipt-000000001.json"))["warnings"].toArray();
    ASSERT_EQ(w.size(), 1);
    EXPECT_EQ(w[0].toObject()["code"].toString().toStdString(), "unknown-command");
    EXPECT_EQ(w[0].toObject()["offset"].toInt(), 2);
    EXPECT_NE(w[0].toObject()["text"].toString().toStdString().find("ESC q"), std::string::npos);
}

struct StrictCase {
    const char* name;
    std::string stream;
    std::vector<std::string> args;
    int status;
};

// Streams that receipt generators from npm made (core/outside/README.md): the
// JSON of each holds every text the generator was asked to print and exactly
// the symbol data it was given, as its NAME.inputs.json says, not as our own
// output says.
struct Unprintable {
    const char* given;    // a text of the inputs
    const char* printed;  // what the generator's bytes print instead
};
struct GeneratorCase {
    const char* name;
    std::vector<Unprintable> unprintable;
    std::vector<std::string> unprinted_symbols;  // types of the inputs this printer does not print
};
void PrintTo(const GeneratorCase& c, std::ostream* os) { *os << c.name; }

class Generators : public ::testing::TestWithParam<GeneratorCase> {};

// The GS1 check digit of the digits given.
char gs1_check_digit(const std::string& digits)
{
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i)
        sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

TEST_P(Generators, JsonHoldsEveryTextAndExactlyTheSymbolData)
{
    const auto& c = GetParam();
    const std::string dir = VPRINTER_OUTSIDE_DIR;
    const QJsonObject inputs = read_json(dir + "/" + c.name + ".inputs.json");
    ASSERT_FALSE(inputs["texts"].toObject().isEmpty());
    Input run(slurp(dir + "/" + c.name + ".bin"), {"--json"});
    ASSERT_EQ(run.result.status, 0) << run.err;

    std::vector<std::string> lines;
    std::vector<QJsonObject> symbols;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "receipt-%09d.json", n);
        if (!std::filesystem::exists(run.out(name))) break;
        const QJsonObject o = read_json(run.out(name));
        for (const auto& l : strings(o["lines"].toArray())) lines.push_back(l);
        for (const auto& e : o["elements"].toArray())
            if (e.toObject()["type"] != "text" && e.toObject()["type"] != "image")
                symbols.push_back(e.toObject());
    }
    auto printed = [&](const std::string& text) {
        return std::ranges::any_of(lines, [&](const auto& l) { return l.find(text) != std::string::npos; });
    };

    const QJsonObject texts = inputs["texts"].toObject();
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        const std::string given = it.value().toString().toStdString();
        const auto u = std::ranges::find_if(c.unprintable, [&](const auto& u) { return given == u.given; });
        if (u == c.unprintable.end()) {
            EXPECT_TRUE(printed(given))
                << it.key().toStdString() << ": \"" << given << "\" in " << ::testing::PrintToString(lines);
        } else {
            EXPECT_FALSE(printed(given)) << given << " now prints: the case of " << c.name << " is stale";
            EXPECT_TRUE(printed(u->printed))
                << "\"" << u->printed << "\" in " << ::testing::PrintToString(lines);
        }
    }

    std::vector<QJsonObject> given;
    for (const auto& g : inputs["symbols"].toArray()) {
        const QJsonValue type = g.toObject()["type"];
        const std::string name =
            type.isString() ? type.toString().toStdString() : std::to_string(type.toInt());
        if (!std::ranges::count(c.unprinted_symbols, name)) given.push_back(g.toObject());
    }
    ASSERT_EQ(symbols.size(), given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        const QJsonObject& g = given[i];
        const std::string type = g["type"].isString() ? g["type"].toString().toStdString() : "";
        const std::string data = g["data"].toString().toStdString();
        const std::string got = symbols[i]["data"].toString().toStdString();
        SCOPED_TRACE(type + " " + data);
        const bool matrix = type == "qr" || type == "pdf417";
        EXPECT_EQ(symbols[i]["type"].toString().toStdString(), matrix ? "symbol" : "barcode");
        if (matrix) {
            const bool truncated = g["options"].toObject()["truncated"].toBool();
            EXPECT_EQ(symbols[i]["kind"].toString().toStdString(), truncated ? "truncated-" + type : type);
        }
        // EAN and UPC senders may add the check digit to the digits given.
        const bool with_check =
            got.size() == data.size() + 1 && got.starts_with(data) && got.back() == gs1_check_digit(data);
        // Code 128 senders may put their code set B in front of the data given.
        const bool with_code_set = symbols[i]["system"].toInt() == 73 && got == "{B" + data;
        // GS1-128 senders may leave out the parentheses around the AIs.
        std::string bare = data;
        std::erase_if(bare, [](char ch) { return ch == '(' || ch == ')'; });
        const bool without_parentheses = symbols[i]["system"].toInt() == 74 && got == bare;
        EXPECT_TRUE(got == data || with_check || with_code_set || without_parentheses) << got;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outside, Generators,
    ::testing::Values(
        // It encodes its default GB18030 and its cp858 text without selecting
        // the printer's Chinese mode (FS &) or page 19 (ESC t), so both print
        // through page 437.
        GeneratorCase{
            "escpos", {{"中文 汉字 GB18030", "╓╨╬─ ║║╫╓ GB18030"}, {"Euro € cp858", "Euro ╒ cp858"}}, {}},
        // The model's page 850 has no euro: the package sends "?".
        GeneratorCase{"escpos-buffer", {{"Áçênts R$ 5,00 €", "Áçênts R$ 5,00 ?"}}, {}},
        GeneratorCase{"react-thermal-printer", {}, {}},
        // MaxiCode is a symbol this printer does not print (it warns).
        GeneratorCase{"node-thermal-printer", {}, {"maxicode"}},
        // Each refuses the symbologies named here for this model, sending nothing.
        // Its Turkish goes out in page 853, which this printer lacks: the
        // page stays at 437 (with a warning).
        GeneratorCase{"receipt-printer-encoder", {{"Türkçe İş ğüşöç", "Türkçe ÿ¡ ºü¡öç"}}, {"code128-auto"}},
        GeneratorCase{
            "esc-pos-encoder", {{"Türkçe İş ğüşöç", "Türkçe ÿ¡ ºü¡öç"}}, {"code128-auto", "gs1-128"}}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::ranges::replace(name, '-', '_');
        return name;
    });

TEST(Strict, AnyWarningFailsTheRunWithItsOwnStatus)
{
    const StrictCase cases[] = {
        {"warning, not strict", "a\x1bq\n", {}, 0},
        {"warning, strict", "a\x1bq\n", {"--strict"}, 3},
        {"clean, strict", "a\n", {"--strict"}, 0},
        {"refused barcode, strict",
         std::string("\x1dk\x43\x03"
                     "12x\n",
                     7),
         {"--strict"},
         3},
        {"warning with no receipt at all", "\x1bq", {"--strict"}, 3},
        {"input ended inside a line", "a", {"--strict"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input run(c.stream, c.args);
        EXPECT_EQ(run.result.status, c.status) << run.err;
        if (c.status == 3) {
            EXPECT_NE(run.err.find("--strict"), std::string::npos) << run.err;
        }
    }
}

// ---- approved receipts -------------------------------------------------------

// Without a mask, a record file whose elements (offsets aside), lines and end
// read as the approved one's needs no JSON object to compare.
TEST(Approvals, RecordTextsReadTheSameOnlyWhenWhatIsComparedIs)
{
    auto record = [](const std::string& element, const std::string& line, const std::string& end,
                     const std::string& extra = "") {
        return QByteArray::fromStdString("{\n  \"dots_hash\": \"0123\",\n  \"elements\": [\n    " + element +
                                         extra + "\n  ],\n  \"end\": \"" + end +
                                         "\",\n  \"lines\": [\n    \"" + line +
                                         "\"\n  ],\n  \"number\": 1\n}\n");
    };
    const std::string text = R"({"box":[0,0,12,24],"offset":7,"text":"a","type":"text"})";
    const auto approved = record(text, "a", "full-cut");
    const struct {
        const char* name;
        QByteArray now;
        bool same;
    } cases[] = {
        {"the same", approved, true},
        {"another offset and number",
         record(R"({"box":[0,0,12,24],"offset":1234,"text":"a","type":"text"})", "a", "full-cut"), true},
        {"another text",
         record(R"({"box":[0,0,12,24],"offset":7,"text":"b","type":"text"})", "a", "full-cut"), false},
        {"another box", record(R"({"box":[0,1,12,24],"offset":7,"text":"a","type":"text"})", "a", "full-cut"),
         false},
        {"another line", record(text, "b", "full-cut"), false},
        {"another end", record(text, "a", "partial-cut"), false},
        {"an element more", record(text, "a", "full-cut", ",\n    " + text), false},
        {"no record", QByteArray("{}"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vprinter::same_record_text(approved, c.now), c.same);
    }
}

// An order as a POS program prints it: text, a date, a barcode, a small image.
std::string order(const std::string& total = "12.00", const std::string& date = "2026-12-14",
                  const std::string& code = "401234567890", std::uint8_t image_row = 0xF0)
{
    std::string s = "Order 17\nDate " + date + "\n";
    s += std::string("\x1dk\x43", 3) + static_cast<char>(code.size()) + code + "\n";
    s += std::string("\x1dv0\x00\x01\x00\x02\x00", 8) + static_cast<char>(image_row) + '\x0f';
    s += "Total " + total + "\n" + cut();
    return s;
}

std::string partial_cut(std::string stream)
{
    stream.back() = '\x01';
    return stream;
}

struct Pixels {
    int approved_only = 0, new_only = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // their box
};

Pixels changed_pixels(const std::filesystem::path& diff)
{
    Pixels p;
    const QImage image(QString::fromStdString(diff.string()));
    EXPECT_FALSE(image.isNull()) << diff;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            const bool a = c == qRgb(220, 0, 0), n = c == qRgb(0, 80, 255);
            if (!a && !n) continue;
            p.approved_only += a;
            p.new_only += n;
            p.x0 = std::min(p.x0, x);
            p.y0 = std::min(p.y0, y);
            p.x1 = std::max(p.x1, x + 1);
            p.y1 = std::max(p.y1, y + 1);
        }
    return p;
}

// The box of the first element of this type in a receipt's JSON.
std::array<int, 4> box_of(const std::filesystem::path& json, const char* type, int nth = 0)
{
    for (const auto& v : read_json(json)["elements"].toArray()) {
        const auto e = v.toObject();
        if (e["type"] != type || nth-- > 0) continue;
        const auto b = e["box"].toArray();
        return {b[0].toInt(), b[1].toInt(), b[2].toInt(), b[3].toInt()};
    }
    ADD_FAILURE() << "no " << type << " in " << json;
    return {};
}

struct ApprovalCase {
    const char* name;
    std::string stream;
    std::vector<std::string> args;
    int status;
    const char* says;        // in the difference's line on standard error
    const char* changed_in;  // the element whose box holds every changed dot
    int nth = 0;
};

TEST(Approvals, ApprovedThenChangedByOneThing)
{
    TempDir approved_home;
    const auto approved = approved_home / "approved";
    {
        Input first(order() + "Second\n" + cut(), {"--expect", approved.string(), "--approve"});
        ASSERT_EQ(first.result.status, 0) << first.err;
        ASSERT_TRUE(std::filesystem::exists(approved / "receipt-000000002.json"));
    }
    std::ofstream(approved_home / "mask.txt")
        << "# the date changes every day\n\ntext \\d{4}-\\d\\d-\\d\\d\n";
    const std::string mask = (approved_home / "mask.txt").string();
    const std::string second = "Second\n" + cut();
    const ApprovalCase cases[] = {
        {"the same", order() + second, {}, 0, nullptr, nullptr},
        {"one byte of text",
         order("13.00") + second,
         {},
         4,
         "line 3 changed: \"Total 12.00\" -> \"Total 13.00\"",
         "text",
         2},
        {"one barcode digit",
         order("12.00", "2026-12-14", "401234567891") + second,
         {},
         4,
         "barcode \"401234567890\" -> barcode \"401234567891\"",
         "barcode"},
        {"one image dot",
         order("12.00", "2026-12-14", "401234567890", 0xF8) + second,
         {},
         4,
         "1 dots changed",
         "image"},
        {"the date, masked", order("12.00", "2026-12-15") + second, {"--mask", mask}, 0, nullptr, nullptr},
        {"the date, not masked", order("12.00", "2026-12-15") + second, {}, 4, "line 2 changed", "text", 1},
        {"another width", order() + second, {"--paper", "58"}, 4, "width 576 -> 384 dots", nullptr},
        {"the same dots, another cut",
         partial_cut(order()) + second,
         {},
         4,
         "ends by partial-cut, not full-cut",
         nullptr},
        {"a receipt more", order() + second + second, {}, 6, "no approved receipt", nullptr},
        {"a receipt fewer", order(), {}, 5, "approved, not printed", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--json", "--expect", approved.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Input run(c.stream, args);
        EXPECT_EQ(run.result.status, c.status) << run.err;
        const auto diff = run.out("receipt-000000001.diff.png");
        if (c.status == 0 || !c.changed_in) {
            if (c.says) {
                EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            }
            if (c.status != 4) {
                EXPECT_FALSE(std::filesystem::exists(diff));
            } else {
                // Every difference has its picture, dots changed or not.
                EXPECT_FALSE(QImage(QString::fromStdString(diff.string())).isNull()) << diff;
            }
            continue;
        }
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        ASSERT_TRUE(std::filesystem::exists(diff));
        EXPECT_NE(run.result.out.find(diff.string()), std::string::npos);
        // Exactly that change: every changed dot is in the changed element.
        const Pixels p = changed_pixels(diff);
        EXPECT_GT(p.approved_only + p.new_only, 0);
        const auto b = box_of(run.out("receipt-000000001.json"), c.changed_in, c.nth);
        EXPECT_GE(p.x0, b[0]);
        EXPECT_GE(p.y0, b[1]);
        EXPECT_LE(p.x1, b[0] + b[2]);
        EXPECT_LE(p.y1, b[1] + b[3]);
        if (std::string(c.name) == "one image dot") {
            EXPECT_EQ(p.new_only, 1);
            EXPECT_EQ(p.approved_only, 0);
        }
        // The second receipt is the same and has no picture.
        EXPECT_FALSE(std::filesystem::exists(run.out("receipt-000000002.diff.png")));
    }
}

// Records approved before a member was added stay the same; a member they
// hold is compared as ever.
TEST(Approvals, AMemberTheApprovedRecordLacksIsNotCompared)
{
    const struct {
        const char* name;
        const char* symbology;  // in the approved record; nullptr: the member removed
        int status;
    } cases[] = {
        {"approved without the member", nullptr, 0},
        {"approved with another value", "\"symbology\":\"ean-8\",", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const auto approved = home / "approved";
        {
            Input first(order(), {"--expect", approved.string(), "--approve"});
            ASSERT_EQ(first.result.status, 0) << first.err;
        }
        const auto json = approved / "receipt-000000001.json";
        std::string text = slurp(json);
        const std::string member = "\"symbology\":\"ean-13\",";
        const auto at = text.find(member);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, member.size(), c.symbology ? c.symbology : "");
        std::ofstream(json) << text;
        Input run(order(), {"--json", "--expect", approved.string()});
        EXPECT_EQ(run.result.status, c.status) << run.err;
        if (c.status) {
            EXPECT_NE(run.err.find("1 symbol changed"), std::string::npos) << run.err;
        }
    }
}

// A PNG's chunks, to change one as another program would and mend its CRC.
struct Chunk {
    std::string type;
    QByteArray data;
};

std::vector<Chunk> chunks_of(const QByteArray& png)
{
    std::vector<Chunk> out;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.constData()) + at;
        const qsizetype length = qsizetype{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
        out.push_back({png.mid(at + 4, 4).toStdString(), png.mid(at + 8, length)});
        at += 12 + length;
    }
    return out;
}

QByteArray png_of(const std::vector<Chunk>& chunks)
{
    auto be32 = [](QByteArray& out, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) out.append(static_cast<char>(v >> (8 * i)));
    };
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    for (const auto& c : chunks) {
        be32(out, static_cast<std::uint32_t>(c.data.size()));
        const QByteArray body = QByteArray::fromStdString(c.type) + c.data;
        out += body;
        be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.constData()),
                                                   static_cast<uInt>(body.size()))));
    }
    return out;
}

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An approved picture proves its dots only while it is the one approved.
TEST(Approvals, APictureProvesItsDotsOnlyAsApproved)
{
    QImage image(13, 5, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    image.setPixel(3, 2, 1);
    image.setPixel(12, 4, 1);
    const QByteArray approved = vprinter::approved_png(image, 0x0123456789abcdefu);
    const auto proven = vprinter::proven_dots(approved);
    ASSERT_TRUE(proven);
    EXPECT_EQ(proven->width, 13);
    EXPECT_EQ(proven->height, 5);
    EXPECT_EQ(proven->dots_hash, 0x0123456789abcdefu);

    auto changed = [&](const std::function<void(std::vector<Chunk>&)>& change) {
        auto chunks = chunks_of(approved);
        change(chunks);
        return png_of(chunks);
    };
    auto chunk = [](std::vector<Chunk>& chunks, const char* type) -> QByteArray& {
        return std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.type == type; })
            ->data;
    };
    QImage other_dot = image;
    other_dot.setPixel(4, 2, 1);
    const struct {
        const char* name;
        QByteArray png;
    } not_proven[] = {
        {"saved without the proof", png_bytes(image)},
        {"image data changed, its CRC mended", changed([&](auto& c) {
             auto other = chunks_of(png_bytes(other_dot));
             chunk(c, "IDAT") = chunk(other, "IDAT");
         })},
        {"colours swapped, their CRC mended",
         changed([&](auto& c) { std::swap(chunk(c, "PLTE")[0], chunk(c, "PLTE")[3]); })},
        {"the proof's hash changed, its CRC mended", changed([&](auto& c) { chunk(c, "doTS")[0] ^= 1; })},
        {"a CRC broken",
         [&] {
             QByteArray b = approved;
             b[b.size() - 20] ^= 1;
             return b;
         }()},
        {"cut short", approved.left(approved.size() - 1)},
        {"bytes after its end", approved + "x"},
        {"no PNG", QByteArray("not a picture")},
    };
    for (const auto& c : not_proven) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(vprinter::proven_dots(c.png));
    }
    // A picture is still read when its proof is gone: it is decoded.
    std::string error;
    const auto decoded = vprinter::decode_dots(png_bytes(image), error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(vprinter::dots_hash(*decoded), vprinter::dots_hash(vprinter::packed_dots(image)));
}

// A picture changed or saved again by another program is decoded and compared
// as it now is; one this program approved is trusted by its proof.
TEST(Approvals, APictureChangedElsewhereIsComparedAsItIs)
{
    const std::string stream = order() + "Second\n" + cut();
    const struct {
        const char* name;
        bool flip_a_dot;
        bool keep_the_proof;  // as an editor that ignores the PNG rule would
        int status;
        const char* says;
    } cases[] = {
        {"saved again as it was", false, false, 0, nullptr},
        {"a dot changed", true, false, 4, "1 dots changed"},
        {"a dot changed, the proof kept", true, true, 4, "1 dots changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const auto approved = home / "approved";
        {
            Input first(stream, {"--expect", approved.string(), "--approve"});
            ASSERT_EQ(first.result.status, 0) << first.err;
        }
        const auto path = approved / "receipt-000000001.png";
        const std::string original = slurp(path);
        QImage image(QString::fromStdString(path.string()));
        ASSERT_FALSE(image.isNull());
        if (c.flip_a_dot) image.setPixel(0, 0, image.pixelIndex(0, 0) ^ 1);
        QByteArray edited = png_bytes(image);
        if (c.keep_the_proof) {
            auto chunks = chunks_of(edited);
            for (const auto& kept : chunks_of(QByteArray::fromStdString(original)))
                if (kept.type == "doTS") chunks.insert(chunks.end() - 1, kept);
            edited = png_of(chunks);
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << edited.toStdString();
        Input run(stream, {"--expect", approved.string()});
        EXPECT_EQ(run.result.status, c.status) << run.err;
        if (c.says) {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
    }
}

struct BadCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;  // in the approved folder's parent
    std::vector<std::string> args;
    int status;
    const char* says;
};

// Checked before anything prints: nothing is written.
TEST(Approvals, BadInputIsRefusedBeforeAnythingPrints)
{
    auto approve = [](const std::filesystem::path& home) {
        Input first("A\n" + cut(), {"--expect", (home / "approved").string(), "--approve"});
        ASSERT_EQ(first.result.status, 0) << first.err;
    };
    const BadCase cases[] = {
        {"malformed mask",
         [](const auto& home) { std::ofstream(home / "mask") << "# fine\ntext ok\nblur x\n"; },
         {"--expect", "{home}/approved", "--approve", "--mask", "{home}/mask"},
         2,
         "mask {home}/mask:3: \"blur\""},
        {"mask without pattern",
         [](const auto& home) { std::ofstream(home / "mask") << "symbol\n"; },
         {"--expect", "{home}/approved", "--approve", "--mask", "{home}/mask"},
         2,
         ":1: symbol needs a pattern"},
        {"mask with a bad expression",
         [](const auto& home) { std::ofstream(home / "mask") << "\n\ntext [a-\n"; },
         {"--expect", "{home}/approved", "--approve", "--mask", "{home}/mask"},
         2,
         ":3:"},
        {"no such folder", [](const auto&) {}, {"--expect", "{home}/approved"}, 1, "no folder"},
        {"approve alone", [](const auto&) {}, {"--approve"}, 2, "--approve needs --expect"},
        {"mask alone", [](const auto&) {}, {"--mask", "{home}/mask"}, 2, "--mask needs --expect"},
        {"an unreadable PNG",
         [&](const auto& home) {
             approve(home);
             std::ofstream(home / "approved" / "receipt-000000001.png") << "not a picture";
         },
         {"--expect", "{home}/approved"},
         1,
         "is not a readable PNG"},
        {"a PNG wider than any head",
         [&](const auto& home) {
             approve(home);
             QImage wide(700, 2, QImage::Format_Mono);
             wide.fill(0);
             ASSERT_TRUE(
                 wide.save(QString::fromStdString((home / "approved" / "receipt-000000001.png").string())));
         },
         {"--expect", "{home}/approved"},
         1,
         "is larger than any receipt"},
        {"a PNG without its record",
         [&](const auto& home) {
             approve(home);
             std::filesystem::remove(home / "approved" / "receipt-000000001.json");
         },
         {"--expect", "{home}/approved"},
         1,
         "cannot read"},
        {"a record of another version",
         [&](const auto& home) {
             approve(home);
             std::string json = slurp(home / "approved" / "receipt-000000001.json");
             json.replace(json.find("\"version\": 1"), 12, "\"version\": 99");
             std::ofstream(home / "approved" / "receipt-000000001.json") << json;
         },
         {"--expect", "{home}/approved"},
         1,
         "version 99"},
        {"JSON that is no receipt",
         [&](const auto& home) {
             approve(home);
             std::ofstream(home / "approved" / "receipt-000000001.json") << "{\"lines\": []}";
         },
         {"--expect", "{home}/approved"},
         1,
         "is not a receipt record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        c.prepare(home.path());
        auto args = c.args;
        for (auto& a : args)
            if (auto at = a.find("{home}"); at != std::string::npos) a.replace(at, 6, home.path().string());
        Input run("printed\n" + cut(), args);
        EXPECT_EQ(run.result.status, c.status) << run.err;
        std::string says = c.says;
        if (auto at = says.find("{home}"); at != std::string::npos) says.replace(at, 6, home.path().string());
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(run.result.out, "");
        EXPECT_FALSE(std::filesystem::exists(run.dir / "out" / "receipt-000000001.png"));
    }
}

TEST(Approvals, ServingReportsADifferenceAndKeepsServing)
{
    TempDir home;
    const auto approved = home / "approved";
    {
        Input first(order() + order(), {"--expect", approved.string(), "--approve"});
        ASSERT_EQ(first.result.status, 0) << first.err;
    }
    Child printer({"--tcp", "0", "--out", (home / "out").string(), "--expect", approved.string()},
                  home / "stderr.txt");
    const auto address = printer.read_line();
    ASSERT_TRUE(address);
    {
        auto client = connect_tcp(*address);
        ASSERT_TRUE(write_all(client.get(), order("99.00")));
    }
    EXPECT_EQ(printer.read_line(), (home / "out" / "receipt-000000001.png").string());
    EXPECT_EQ(printer.read_line(), (home / "out" / "receipt-000000001.diff.png").string());
    {
        auto client = connect_tcp(*address);
        ASSERT_TRUE(write_all(client.get(), order()));
    }
    EXPECT_EQ(printer.read_line(), (home / "out" / "receipt-000000002.png").string());
    printer.write_stdin("quit\n");
    EXPECT_EQ(printer.wait().value_or(-1), 0);
    const std::string err = slurp(home / "stderr.txt");
    EXPECT_NE(err.find("receipt-000000001.png: differs from"), std::string::npos) << err;
    EXPECT_EQ(err.find("receipt-000000002.png: differs"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(home / "out" / "receipt-000000002.diff.png"));
}

// ---- the event log -----------------------------------------------------------

std::vector<QJsonObject> event_lines(const std::filesystem::path& path)
{
    std::vector<QJsonObject> out;
    std::istringstream in(slurp(path));
    for (std::string line; std::getline(in, line);) {
        const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        EXPECT_TRUE(doc.isObject()) << line;
        out.push_back(doc.object());
    }
    return out;
}

class Events : public ::testing::TestWithParam<bool> {};

TEST_P(Events, OneObjectALineInTheOrderThingsHappen)
{
    const bool tcp = GetParam();
    TempDir home;
    std::vector<std::string> args{"--out", (home / "out").string(), "--events",
                                  (home / "events.jsonl").string()};
    if (tcp)
        args.insert(args.begin(), {"--tcp", "0"});
    else
        args.insert(args.begin(), {"--pty"});
    Child printer(args, home / "stderr.txt");
    const auto address = printer.read_line();
    ASSERT_TRUE(address);
    {
        auto client = tcp ? connect_tcp(*address) : open_pty(*address);
        ASSERT_TRUE(write_all(client.get(), std::string("\x10\x04\x01", 3)));
        EXPECT_EQ(read_n(client.get(), 1), std::vector<std::uint8_t>{0x12});
        ASSERT_TRUE(write_all(client.get(), "a\x1bq\n" + cut()));
        EXPECT_EQ(printer.read_line(), (home / "out" / "receipt-000000001.png").string());
    }
    if (tcp) {
        // The next client is served once the first is gone.
        auto next = connect_tcp(*address);
        ASSERT_TRUE(write_all(next.get(), "b\n" + cut()));
        EXPECT_EQ(printer.read_line(), (home / "out" / "receipt-000000002.png").string());
    }
    printer.write_stdin("quit\n");
    ASSERT_EQ(printer.wait().value_or(-1), 0);
    const auto events = event_lines(home / "events.jsonl");
    std::vector<std::string> names;
    double last = 0;
    for (const auto& e : events) {
        names.push_back(e["event"].toString().toStdString());
        EXPECT_GE(e["time"].toDouble(), last);
        last = e["time"].toDouble();
    }
    std::vector<std::string> expected{"connected", "reply", "warning", "receipt"};
    if (tcp) expected.insert(expected.end(), {"gone", "connected", "receipt", "gone"});
    // The pty's client leaving is seen only when the printer next looks.
    if (!tcp && names.size() == 5) expected.push_back("gone");
    EXPECT_EQ(names, expected);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[1]["bytes_hex"].toString().toStdString(), "12");
    EXPECT_EQ(events[2]["code"].toString().toStdString(), "unknown-command");
    EXPECT_EQ(events[3]["number"].toInt(), 1);
    EXPECT_EQ(events[3]["path"].toString().toStdString(), (home / "out" / "receipt-000000001.png").string());
    EXPECT_EQ(events[3]["hash"].toString().size(), 16);
}

INSTANTIATE_TEST_SUITE_P(Transports, Events, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "tcp" : "pty"; });

TEST(EventLog, ComparisonsAreLoggedAsTheyHappen)
{
    TempDir home;
    {
        Input first(order() + order(), {"--expect", (home / "approved").string(), "--approve"});
        ASSERT_EQ(first.result.status, 0) << first.err;
    }
    Input run(order("1.00") + order() + order(),
              {"--expect", (home / "approved").string(), "--events", (home / "events.jsonl").string()});
    EXPECT_EQ(run.result.status, 4) << run.err;
    std::vector<std::string> results;
    for (const auto& e : event_lines(home / "events.jsonl"))
        if (e["event"] == "comparison") results.push_back(e["result"].toString().toStdString());
    EXPECT_EQ(results, (std::vector<std::string>{"different", "same", "extra"}));
}

// ---- fault scripts ------------------------------------------------------------

std::string request(int n) { return std::string("\x10\x04", 2) + static_cast<char>(n); }

// Reads one line from a FIFO the printer writes its event log to.
std::optional<std::string> fifo_line(int fd, std::string& pending, Ms timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto nl = pending.find('\n'); nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
        if (n == 0) return std::nullopt;
    }
}

struct FaultPrinter {
    TempDir home;
    UniqueFd events;
    std::string pending;
    std::optional<Child> child;
    std::string address;
    bool tcp;

    FaultPrinter(bool tcp_, const std::string& script, const std::vector<std::string>& extra = {}) : tcp(tcp_)
    {
        std::ofstream(home / "faults") << script;
        const auto fifo = home / "events";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        events.reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        std::vector<std::string> args{"--out",    (home / "out").string(),
                                      "--faults", (home / "faults").string(),
                                      "--events", fifo.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        if (tcp)
            args.insert(args.begin(), {"--tcp", "0"});
        else
            args.insert(args.begin(), "--pty");
        child.emplace(args, home / "stderr.txt");
        address = child->read_line().value_or("");
    }
    ~FaultPrinter()
    {
        if (child) {
            child->write_stdin("quit\n");
            child->wait();
        }
        if (::testing::Test::HasFailure()) std::cerr << "printer stderr:\n" << slurp(home / "stderr.txt");
    }
    UniqueFd connect() { return tcp ? connect_tcp(address) : open_pty(address); }
    // Waits for the event log's next line of this event, and gives it.
    std::string wait_event(const std::string& event)
    {
        for (;;) {
            auto line = fifo_line(events.get(), pending);
            if (!line) {
                ADD_FAILURE() << "no " << event << " event";
                return {};
            }
            if (line->find("\"event\":\"" + event + "\"") != std::string::npos) return *line;
        }
    }
    // Waits for the event log to say this fault was applied.
    void wait_fault(const std::string& text)
    {
        for (;;) {
            auto line = fifo_line(events.get(), pending);
            ASSERT_TRUE(line) << "no fault event " << text;
            if (line->find("\"event\":\"fault\"") != std::string::npos) {
                EXPECT_NE(line->find(text), std::string::npos) << *line;
                return;
            }
        }
    }
    std::uint8_t status(int fd, int n)
    {
        EXPECT_TRUE(write_all(fd, request(n)));
        const auto reply = read_n(fd, 1);
        return reply.empty() ? 0 : reply[0];
    }
};

class Faults : public ::testing::TestWithParam<bool> {};

TEST_P(Faults, AfterBytesSetsTheStateOnceThatManyBytesArrived)
{
    FaultPrinter printer(GetParam(), "# paper runs out\nafter-bytes 9 paper-out on\n");
    ASSERT_FALSE(printer.address.empty());
    auto fd = printer.connect();
    // Bytes 1..6: the request among them sees the paper still there.
    ASSERT_TRUE(write_all(fd.get(), "abc" + request(4)));
    EXPECT_EQ(read_n(fd.get(), 1), std::vector<std::uint8_t>{0x12});
    ASSERT_TRUE(write_all(fd.get(), "de\n"));  // byte 9
    printer.wait_fault("after-bytes 9 paper-out on");
    EXPECT_EQ(printer.status(fd.get(), 4), 0x7E);  // out is near its end too
    EXPECT_EQ(printer.status(fd.get(), 2), 0x32);
}

TEST_P(Faults, AtCutSetsTheStateAtThatCut)
{
    FaultPrinter printer(GetParam(), "at-cut 2 cover-open on\n");
    ASSERT_FALSE(printer.address.empty());
    auto fd = printer.connect();
    ASSERT_TRUE(write_all(fd.get(), "one\n" + cut()));
    EXPECT_EQ(printer.child->read_line(), (printer.home / "out" / "receipt-000000001.png").string());
    EXPECT_EQ(printer.status(fd.get(), 2), 0x12);
    ASSERT_TRUE(write_all(fd.get(), "two\n" + cut()));
    printer.wait_fault("at-cut 2 cover-open on");
    EXPECT_EQ(printer.status(fd.get(), 2), 0x16);
}

// A POS program that never asks for status sends three receipts at once; the
// paper runs out at the first cut. The rest waits in the receive buffer and
// prints whole once paper is back; near-end alone stops nothing.
TEST_P(Faults, PaperOutStopsPrintingUntilItClears)
{
    const struct {
        const char* state;
        bool stops;
    } cases[] = {{"paper-out", true}, {"cover-open", true}, {"paper-near-end", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const std::string name = c.state;
        FaultPrinter printer(GetParam(), "at-cut 1 " + name + " on\n", {"--json"});
        ASSERT_FALSE(printer.address.empty());
        auto fd = printer.connect();
        ASSERT_TRUE(write_all(fd.get(), "one\n" + cut() + "two\n" + cut() + "three\n" + cut()));
        const auto out = printer.home / "out";
        EXPECT_EQ(printer.child->read_line(), (out / "receipt-000000001.png").string());
        EXPECT_EQ(printer.child->read_line(), (out / "receipt-000000001.json").string());
        printer.wait_fault("at-cut 1 " + name + " on");
        if (c.stops) {
            const std::string stopped = printer.wait_event("stopped");
            EXPECT_NE(stopped.find("\"cause\":\"" + name + "\""), std::string::npos) << stopped;
            // The three receipts' bytes have all been read when the request
            // behind them is answered; still nothing more printed.
            EXPECT_NE(printer.status(fd.get(), 1) & 0x08, 0);
            printer.child->write_stdin("status\n");
            const auto state = printer.child->read_line();
            ASSERT_TRUE(state);
            EXPECT_TRUE(state->starts_with("state ")) << *state;
            printer.child->write_stdin(name + " off\n");
            EXPECT_NE(printer.wait_event("resumed"), "");
        }
        for (const char* n : {"2", "3"}) {
            EXPECT_EQ(printer.child->read_line(),
                      (out / ("receipt-00000000" + std::string(n) + ".png")).string());
            EXPECT_EQ(printer.child->read_line(),
                      (out / ("receipt-00000000" + std::string(n) + ".json")).string());
        }
        const auto second = read_json(out / "receipt-000000002.json");
        EXPECT_EQ(strings(second["lines"].toArray()), std::vector<std::string>{"two"});
        EXPECT_EQ(strings(read_json(out / "receipt-000000003.json")["lines"].toArray()),
                  std::vector<std::string>{"three"});
        std::vector<std::string> events;
        for (const auto& e : second["events"].toArray())
            events.push_back(e.toObject()["type"].toString().toStdString());
        if (c.stops) {
            EXPECT_EQ(events, (std::vector<std::string>{"printing-stopped", "printing-resumed"}));
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
}

// A cutter error is recoverable: DLE ENQ 1 goes on with what waited, DLE
// ENQ 2 clears it first. Paper out is no error DLE ENQ recovers from: it
// clears when paper is back, with what waited kept.
TEST_P(Faults, DleEnqRecoversFromACutterErrorOnly)
{
    const struct {
        const char* name;
        std::string fault;
        char n;
        bool still_offline;
        std::vector<std::string> receipts;  // the lines of receipts 2, 3...
    } cases[] = {
        {"recover", "cutter-error", 1, false, {"two", "three"}},
        {"clear and recover", "cutter-error", 2, false, {"three"}},
        {"paper out", "paper-out", 2, true, {"two", "three"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultPrinter printer(GetParam(), "at-cut 1 " + c.fault + " on\n", {"--json"});
        ASSERT_FALSE(printer.address.empty());
        auto fd = printer.connect();
        ASSERT_TRUE(write_all(fd.get(), "one\n" + cut() + "two\n" + cut()));
        const auto out = printer.home / "out";
        EXPECT_EQ(printer.child->read_line(), (out / "receipt-000000001.png").string());
        EXPECT_EQ(printer.child->read_line(), (out / "receipt-000000001.json").string());
        EXPECT_NE(printer.wait_event("stopped"), "");
        ASSERT_TRUE(write_all(fd.get(), std::string("\x10\x05", 2) + c.n + "three\n" + cut()));
        // Answered when read, after the request before it was acted on.
        EXPECT_EQ((printer.status(fd.get(), 1) & 0x08) != 0, c.still_offline);
        if (c.still_offline) printer.child->write_stdin(c.fault + " off\n");
        EXPECT_NE(printer.wait_event("resumed"), "");
        for (std::size_t i = 0; i < c.receipts.size(); ++i) {
            const std::string n = "receipt-00000000" + std::to_string(i + 2);
            EXPECT_EQ(printer.child->read_line(), (out / (n + ".png")).string());
            EXPECT_EQ(printer.child->read_line(), (out / (n + ".json")).string());
            EXPECT_EQ(strings(read_json(out / (n + ".json"))["lines"].toArray()),
                      std::vector<std::string>{c.receipts[i]});
        }
    }
}

TEST_P(Faults, AfterMsSetsTheStateThatLongAfterTheStart)
{
    // From the connection on TCP, from the printer's start on the pty: after both.
    const auto start = std::chrono::steady_clock::now();
    FaultPrinter printer(GetParam(), "after-ms 150 offline on\n");
    ASSERT_FALSE(printer.address.empty());
    auto fd = printer.connect();
    printer.wait_fault("after-ms 150 offline on");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(printer.status(fd.get(), 1), 0x1A);
}

TEST_P(Faults, StallStopsReadingForThatLong)
{
    FaultPrinter printer(GetParam(), "after-bytes 3 stall 400\n");
    ASSERT_FALSE(printer.address.empty());
    auto fd = printer.connect();
    ASSERT_TRUE(write_all(fd.get(), "ab\n"));
    printer.wait_fault("after-bytes 3 stall 400");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(printer.status(fd.get(), 1), 0x12);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);
}

INSTANTIATE_TEST_SUITE_P(Transports, Faults, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "tcp" : "pty"; });

TEST(FaultsTcp, DisconnectDropsTheClientAndTheNextOneCountsAfresh)
{
    FaultPrinter printer(true, "after-bytes 8 disconnect\nafter-bytes 4 drawer-open on\n");
    ASSERT_FALSE(printer.address.empty());
    {
        auto fd = printer.connect();
        ASSERT_TRUE(write_all(fd.get(), "abc\n" + cut() + "xyz"));
        EXPECT_EQ(printer.child->read_line(), (printer.home / "out" / "receipt-000000001.png").string());
        // The connection is closed: reading ends.
        pollfd p{fd.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        char byte;
        EXPECT_LE(::recv(fd.get(), &byte, 1, 0), 0);
    }
    printer.wait_fault("drawer-open on");
    printer.wait_fault("disconnect");
    auto next = printer.connect();
    ASSERT_TRUE(next.valid());
    EXPECT_EQ(printer.status(next.get(), 1), 0x16);  // still open from the first connection
    ASSERT_TRUE(write_all(next.get(), "z\n" + cut()));
    EXPECT_EQ(printer.child->read_line(), (printer.home / "out" / "receipt-000000002.png").string());
    // Counted afresh for this connection: its 8th byte (the request's 3, the receipt's 5) drops it too.
    printer.wait_fault("drawer-open on");
    printer.wait_fault("disconnect");
    pollfd p{next.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char byte;
    EXPECT_LE(::recv(next.get(), &byte, 1, 0), 0);
}

TEST(FaultsBad, AMalformedScriptIsBadUsageWithItsLineNumber)
{
    const struct {
        const char* script;
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {"after-bytes x paper-out on\n", {"--tcp", "0"}, 2, ":1: after-bytes needs a count"},
        {"\n# fine\nsometime 5 paper-out on\n", {"--tcp", "0"}, 2, ":3: \"sometime\""},
        {"after-bytes 5 paper-out maybe\n", {"--tcp", "0"}, 2, ":1: \"paper-out\" needs on or off"},
        {"# a month\nafter-ms 2678400000 offline on\n", {"--tcp", "0"}, 2, ":2: after-ms takes at most"},
        {"after-bytes 5 jam on\n", {"--tcp", "0"}, 2, ":1: \"jam\" is no printer-state switch"},
        {"after-bytes 5 stall\n", {"--tcp", "0"}, 2, ":1: stall needs milliseconds"},
        {"at-cut 0 cover-open on\n", {"--tcp", "0"}, 2, ":1: at-cut needs a count from 1"},
        {"after-bytes 5\n", {"--tcp", "0"}, 2, ":1: what happens is missing"},
        {"after-bytes 5 disconnect\n", {"--pty"}, 2, ":1: disconnect needs --tcp"},
        {"after-bytes 5 paper-out on\n", {"--input", "-"}, 2, "--faults needs --pty or --tcp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        std::ofstream(dir / "faults") << c.script;
        auto args = c.args;
        args.insert(args.end(), {"--out", (dir / "out").string(), "--faults", (dir / "faults").string()});
        const auto result = run(args, dir / "stderr.txt");
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        const std::string err = slurp(dir / "stderr.txt");
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
    TempDir dir;
    const auto result = run({"--tcp", "0", "--faults", (dir / "none").string()}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 1);
}

}  // namespace
