// tivren-vprinter as a CI job runs it: receipts as JSON, --strict, approved
// receipts, the event log and fault scripts, each through the real program.
#include "child.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace vprinter::test;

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
    EXPECT_EQ(run.result.out,
              run.out("receipt-0001.png").string() + "\n" + run.out("receipt-0001.json").string() + "\n" +
                  run.out("receipt-0002.png").string() + "\n" + run.out("receipt-0002.json").string() + "\n");
    const struct {
        const char* name;
        int number;
        const char* end;
        std::vector<std::string> lines;
    } expected[] = {{"receipt-0001", 1, "full-cut", {"Order 17", "Thank you"}},
                    {"receipt-0002", 2, "end-of-input", {"牛肉面"}}};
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
    // Nothing half-written is left.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(run.dir / "out")) ++files;
    EXPECT_EQ(files, 4);
}

TEST(Json, WarningsCarryCodeTextAndOffset)
{
    Input run("ab\x1bqcd\n", {"--json"});
    ASSERT_EQ(run.result.status, 0) << run.err;
    const auto w = read_json(run.out("receipt-0001.json"))["warnings"].toArray();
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
        if (c.status == 3) EXPECT_NE(run.err.find("--strict"), std::string::npos) << run.err;
    }
}

}  // namespace
