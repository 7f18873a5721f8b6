// The event log (--events), through the real program.
#include "input_run.h"

#include <gtest/gtest.h>

namespace {

using namespace vprinter::test;
using vprinter::UniqueFd;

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

}  // namespace
