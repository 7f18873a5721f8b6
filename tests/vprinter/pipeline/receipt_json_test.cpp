// Receipts as JSON (--json), through the real program: the file beside each
// PNG, its text, its hash, and every text and symbol the generators print.
#include "input_run.h"

#include <gtest/gtest.h>

namespace {

using namespace vprinter::test;
using vprinter::UniqueFd;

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
        // Their Turkish goes out in page 12 (PC853) and reads as given.
        GeneratorCase{"receipt-printer-encoder", {}, {"code128-auto"}},
        GeneratorCase{"esc-pos-encoder", {}, {"code128-auto", "gs1-128"}}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::ranges::replace(name, '-', '_');
        return name;
    });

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

}  // namespace
