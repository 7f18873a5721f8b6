// Runs of tivren-vprinter --input as a CI job makes them, and reading what they leave.
#pragma once

#include "child.h"
#include "core/printer.h"
#include "core/records.h"
#include "pipeline/approval.h"
#include "pipeline/png_writer.h"
#include "pipeline/receipt_json.h"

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

namespace vprinter::test {

inline const std::string kCut = "\x1d"
                                "V\x00";

inline std::string cut()
{
    return std::string("\x1d"
                       "V",
                       2) +
           '\0';
}

inline QJsonObject read_json(const std::filesystem::path& path)
{
    QJsonParseError error{};
    const std::string text = slurp(path);
    const auto doc =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << path << ": " << error.errorString().toStdString();
    return doc.object();
}

inline std::vector<std::string> strings(const QJsonArray& a)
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

// An order as a POS program prints it: text, a date, a barcode, a small image.
inline std::string order(const std::string& total = "12.00", const std::string& date = "2026-12-14",
                         const std::string& code = "401234567890", std::uint8_t image_row = 0xF0)
{
    std::string s = "Order 17\nDate " + date + "\n";
    s += std::string("\x1dk\x43", 3) + static_cast<char>(code.size()) + code + "\n";
    s += std::string("\x1dv0\x00\x01\x00\x02\x00", 8) + static_cast<char>(image_row) + '\x0f';
    s += "Total " + total + "\n" + cut();
    return s;
}

}  // namespace vprinter::test
