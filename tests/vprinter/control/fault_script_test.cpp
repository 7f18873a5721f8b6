// Fault scripts (--faults), through the real program.
#include "input_run.h"

#include <gtest/gtest.h>

namespace {

using namespace vprinter::test;
using vprinter::UniqueFd;

// Builds DLE EOT n, the real-time status request, as three bytes. The length 2 is passed
// explicitly and n is narrowed to one char, so n must fit in a byte. For example, request(4) gives
// 0x10 0x04 0x04.
std::string request(int n) { return std::string("\x10\x04", 2) + static_cast<char>(n); }

// Returns the next newline-ended line from fd. Bytes read past that line stay in pending for the
// next call, so one read that holds several lines loses none. Returns nullopt once the whole
// timeout has passed, or when read reports end of file because every writer has closed the FIFO.
std::optional<std::string> fifo_line(int fd, std::string& pending, Ms timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A line already buffered is returned without polling. Its newline is dropped from both
        // the result and pending.
        if (auto nl = pending.find('\n'); nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        // The remaining time is recomputed on every turn, so timeout bounds the whole wait and not
        // each poll.
        const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or error loops back. The next turn then returns nullopt if the deadline
        // has passed, or else polls again with what is left.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        // A negative n, as from EAGAIN on the non-blocking descriptor, neither appends nor
        // returns; the loop just polls again.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
        if (n == 0) return std::nullopt;
    }
}

// One printer child run with a fault script and an event FIFO, all inside its own temporary home
// directory. The constructor starts the child and reads its address; the destructor quits it.
// Tests then drive the child through connect(), status(), its stdin and its stdout lines.
struct FaultPrinter {
    TempDir home;
    // Read end of the FIFO that the child writes JSON event lines to.
    UniqueFd events;
    // Bytes from events read past the last returned line. wait_event and wait_fault share it, so
    // lines are consumed strictly in order across both.
    std::string pending;
    std::optional<Child> child;
    // The child's first stdout line: a TCP address or a pty path. It is empty when the child
    // printed nothing, which every test checks before connecting.
    std::string address;
    bool tcp;

    FaultPrinter(bool tcp_, const std::string& script, const std::vector<std::string>& extra = {}) : tcp(tcp_)
    {
        // The script must be on disk before the child starts, because the child only gets its path
        // through --faults.
        std::ofstream(home / "faults") << script;
        const auto fifo = home / "events";
        // The FIFO must exist before the child is given its path through --events.
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opened for reading, non-blocking, before the child starts. A blocking open of a FIFO
        // would wait for a writer, and under POSIX a writer's open waits for, or fails without, a
        // reader.
        events.reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        std::vector<std::string> args{"--out",    (home / "out").string(),
                                      "--faults", (home / "faults").string(),
                                      "--events", fifo.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        // The transport option goes in front of the others. The TCP value is 0; the address
        // actually in use is read back from the child's first line below.
        if (tcp)
            args.insert(args.begin(), {"--tcp", "0"});
        else
            args.insert(args.begin(), "--pty");
        child.emplace(args, home / "stderr.txt");
        // value_or leaves address empty instead of failing here; the tests assert on it.
        address = child->read_line().value_or("");
    }
    // Sends quit and waits, so the child does not outlive the test. If the test has failed so far,
    // including failures from before this printer, the child's stderr is shown.
    ~FaultPrinter()
    {
        if (child) {
            child->write_stdin("quit\n");
            child->wait();
        }
        if (::testing::Test::HasFailure()) std::cerr << "printer stderr:\n" << slurp(home / "stderr.txt");
    }
    // Opens a TCP connection to address, or opens the pty at that path.
    UniqueFd connect() { return tcp ? connect_tcp(address) : open_pty(address); }
    // Waits for the event log's next line of this event, and gives it.
    std::string wait_event(const std::string& event)
    {
        // Lines for other events are consumed and skipped; later waits can never see them. The
        // match is on the literal text "event":"<name>" with no space after the colon. On timeout
        // it records a non-fatal failure and returns an empty string, which callers compare with
        // "".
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
            // ASSERT_TRUE in a void function returns from wait_fault only; the test itself carries
            // on.
            ASSERT_TRUE(line) << "no fault event " << text;
            // The first fault event ends the wait even if its text differs, which counts only as
            // an EXPECT failure. Calls must therefore follow the order in which faults fire.
            if (line->find("\"event\":\"fault\"") != std::string::npos) {
                EXPECT_NE(line->find(text), std::string::npos) << *line;
                return;
            }
        }
    }
    // Sends DLE EOT n and gives the one reply byte. It gives 0 if nothing came back, so a missing
    // reply fails every comparison the tests make.
    std::uint8_t status(int fd, int n)
    {
        EXPECT_TRUE(write_all(fd, request(n)));
        const auto reply = read_n(fd, 1);
        return reply.empty() ? 0 : reply[0];
    }
};

// The parameter selects the transport: true for TCP, false for the pty.
class Faults : public ::testing::TestWithParam<bool> {};

TEST_P(Faults, AfterBytesSetsTheStateOnceThatManyBytesArrived)
{
    // The "#" line is a script comment. The rule fires once the count of bytes received reaches 9.
    FaultPrinter printer(GetParam(), "# paper runs out\nafter-bytes 9 paper-out on\n");
    ASSERT_FALSE(printer.address.empty());
    auto fd = printer.connect();
    // Bytes 1..6: the request among them sees the paper still there.
    ASSERT_TRUE(write_all(fd.get(), "abc" + request(4)));
    // "abc" plus the request is bytes 1 to 6, so this reply comes from before the fault.
    EXPECT_EQ(read_n(fd.get(), 1), std::vector<std::uint8_t>{0x12});
    ASSERT_TRUE(write_all(fd.get(), "de\n"));  // byte 9
    printer.wait_fault("after-bytes 9 paper-out on");
    // The same request as before now gets a different answer, only because the fault fired in
    // between.
    EXPECT_EQ(printer.status(fd.get(), 4), 0x7E);  // out is near its end too
    EXPECT_EQ(printer.status(fd.get(), 2), 0x32);
}

TEST_P(Faults, AtCutSetsTheStateAtThatCut)
{
    // Fires at the second cut. The first receipt prints and the first status reply is taken with
    // the cover still closed.
    FaultPrinter printer(GetParam(), "at-cut 2 cover-open on\n");
    ASSERT_FALSE(printer.address.empty());
    auto fd = printer.connect();
    ASSERT_TRUE(write_all(fd.get(), "one\n" + cut()));
    // Each printed receipt's file path appears on the child's stdout, numbered from 1 in nine
    // digits.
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
    // stops says whether the state halts printing until it is switched off from stdin.
    const struct {
        const char* state;
        bool stops;
    } cases[] = {{"paper-out", true}, {"cover-open", true}, {"paper-near-end", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const std::string name = c.state;
        // --json makes the child write a .json file per receipt, reported on the line after its
        // .png.
        FaultPrinter printer(GetParam(), "at-cut 1 " + name + " on\n", {"--json"});
        ASSERT_FALSE(printer.address.empty());
        auto fd = printer.connect();
        // All three receipts go in one write, with no status request between them.
        ASSERT_TRUE(write_all(fd.get(), "one\n" + cut() + "two\n" + cut() + "three\n" + cut()));
        const auto out = printer.home / "out";
        // Receipt 1 is complete before the fault fires at cut 1, so it prints either way.
        EXPECT_EQ(printer.child->read_line(), (out / "receipt-000000001.png").string());
        EXPECT_EQ(printer.child->read_line(), (out / "receipt-000000001.json").string());
        printer.wait_fault("at-cut 1 " + name + " on");
        if (c.stops) {
            const std::string stopped = printer.wait_event("stopped");
            // The stopped event names the state that caused it.
            EXPECT_NE(stopped.find("\"cause\":\"" + name + "\""), std::string::npos) << stopped;
            // The three receipts' bytes have all been read when the request
            // behind them is answered; still nothing more printed.
            EXPECT_NE(printer.status(fd.get(), 1) & 0x08, 0);
            // The child's stdout interleaves command replies with receipt paths, so the "state "
            // reply is read here, before any more receipts can print.
            printer.child->write_stdin("status\n");
            const auto state = printer.child->read_line();
            ASSERT_TRUE(state);
            EXPECT_TRUE(state->starts_with("state ")) << *state;
            // Switching the state off from stdin is what resumes printing; the resumed event
            // confirms it.
            printer.child->write_stdin(name + " off\n");
            EXPECT_NE(printer.wait_event("resumed"), "");
        }
        // The names append one digit to eight zeros, which only works for receipt numbers 1 to 9.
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
        // The stop and resume are recorded as events in receipt 2's JSON, the receipt that was
        // waiting when printing stopped.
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

// Bytes still waiting for paper when the printer is told to quit are lost,
// as on a printer switched off: said, never in silence.
TEST_P(Faults, WhatWaitsForPaperAtExitIsReportedLost)
{
    // Receipt one prints; "two" and its cut wait behind the paper-out.
    FaultPrinter printer(GetParam(), "at-cut 1 paper-out on\n");
    ASSERT_FALSE(printer.address.empty());
    auto fd = printer.connect();
    ASSERT_TRUE(write_all(fd.get(), "one\n" + cut() + "two\n" + cut()));
    EXPECT_NE(printer.wait_event("stopped"), "");
    // Answered once every byte before it was read.
    EXPECT_NE(printer.status(fd.get(), 1) & 0x08, 0);
    // Quitting while stopped still exits with status 0; the waiting bytes are reported on stderr,
    // not treated as an error.
    printer.child->write_stdin("quit\n");
    EXPECT_EQ(printer.child->wait(), 0);
    const std::string err = slurp(printer.home / "stderr.txt");
    EXPECT_NE(err.find(" bytes received were never printed: printing was stopped"), std::string::npos) << err;
}

// A cutter error is recoverable: DLE ENQ 1 goes on with what waited, DLE
// ENQ 2 clears it first. Paper out is no error DLE ENQ recovers from: it
// clears when paper is back, with what waited kept.
TEST_P(Faults, DleEnqRecoversFromACutterErrorOnly)
{
    // n is the DLE ENQ argument. still_offline is whether status 1 keeps bit 0x08 set after the
    // DLE ENQ has been read. receipts lists the expected single line of each receipt from number 2
    // on.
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
        // The recovery request and receipt three go in one write. "three" therefore follows the
        // request in the byte stream, which is why clearing drops "two" but not "three".
        ASSERT_TRUE(write_all(fd.get(), std::string("\x10\x05", 2) + c.n + "three\n" + cut()));
        // Answered when read, after the request before it was acted on.
        EXPECT_EQ((printer.status(fd.get(), 1) & 0x08) != 0, c.still_offline);
        // Only paper out needs the stdin command; a recovered cutter error resumes without it.
        if (c.still_offline) printer.child->write_stdin(c.fault + " off\n");
        EXPECT_NE(printer.wait_event("resumed"), "");
        for (std::size_t i = 0; i < c.receipts.size(); ++i) {
            // For example, i = 0 gives receipt-000000002. As above, this only holds up to receipt
            // 9.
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
    // The script switches the offline state on 150 ms after its starting point.
    FaultPrinter printer(GetParam(), "after-ms 150 offline on\n");
    ASSERT_FALSE(printer.address.empty());
    auto fd = printer.connect();
    printer.wait_fault("after-ms 150 offline on");
    // start was taken before the printer was built, so it precedes both starting points the
    // comment above names.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(printer.status(fd.get(), 1), 0x1A);
}

TEST_P(Faults, StallStopsReadingForThatLong)
{
    // Once 3 bytes have arrived, the printer stops reading for 400 ms.
    FaultPrinter printer(GetParam(), "after-bytes 3 stall 400\n");
    ASSERT_FALSE(printer.address.empty());
    auto fd = printer.connect();
    // "ab\n" is exactly the 3 bytes that trigger the stall.
    ASSERT_TRUE(write_all(fd.get(), "ab\n"));
    printer.wait_fault("after-bytes 3 stall 400");
    // Timing starts only after the fault event has been seen, so part of the stall may already be
    // gone. The 350 ms bound leaves 50 ms for that.
    const auto start = std::chrono::steady_clock::now();
    // The stall only delays the reply; the state it reports is unchanged.
    EXPECT_EQ(printer.status(fd.get(), 1), 0x12);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);
}

// Names each instance's suffix "tcp" or "pty" after its parameter.
INSTANTIATE_TEST_SUITE_P(Transports, Faults, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "tcp" : "pty"; });

// Runs on TCP only, since a disconnect script is refused with --pty.
TEST(FaultsTcp, DisconnectDropsTheClientAndTheNextOneCountsAfresh)
{
    // The rules fire by byte count, not in script order: drawer-open at byte 4, disconnect at byte
    // 8.
    FaultPrinter printer(true, "after-bytes 8 disconnect\nafter-bytes 4 drawer-open on\n");
    ASSERT_FALSE(printer.address.empty());
    {
        auto fd = printer.connect();
        // From the test's own count below, cut() is 3 bytes. "abc\n" is bytes 1 to 4 and the cut
        // is bytes 5 to 7, so byte 8 is the 'x'; receipt 1 is complete before the drop.
        ASSERT_TRUE(write_all(fd.get(), "abc\n" + cut() + "xyz"));
        EXPECT_EQ(printer.child->read_line(), (printer.home / "out" / "receipt-000000001.png").string());
        // The connection is closed: reading ends.
        pollfd p{fd.get(), POLLIN, 0};
        // Waits up to 10 s for the socket to turn readable. A closed connection then reads 0 (end
        // of file) or fails (negative).
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        char byte;
        EXPECT_LE(::recv(fd.get(), &byte, 1, 0), 0);
    }
    // Waited for in firing order, because wait_fault takes the first fault event it finds.
    printer.wait_fault("drawer-open on");
    printer.wait_fault("disconnect");
    auto next = printer.connect();
    ASSERT_TRUE(next.valid());
    EXPECT_EQ(printer.status(next.get(), 1), 0x16);  // still open from the first connection
    // On this connection the request was bytes 1 to 3. 'z' is byte 4 and sets drawer-open again;
    // the cut's last byte is byte 8.
    ASSERT_TRUE(write_all(next.get(), "z\n" + cut()));
    // The cut was read before the drop, so receipt 2 still prints.
    EXPECT_EQ(printer.child->read_line(), (printer.home / "out" / "receipt-000000002.png").string());
    // Counted afresh for this connection: its 8th byte (the request's 3, the receipt's 5) drops it too.
    printer.wait_fault("drawer-open on");
    printer.wait_fault("disconnect");
    pollfd p{next.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char byte;
    EXPECT_LE(::recv(next.get(), &byte, 1, 0), 0);
}

// A bad script makes the child exit with status 2, print nothing on stdout and create no out
// directory. Its stderr names the script line, counting blank and comment lines.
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
        // Copied because cases is const and more options are appended.
        auto args = c.args;
        args.insert(args.end(), {"--out", (dir / "out").string(), "--faults", (dir / "faults").string()});
        const auto result = run(args, dir / "stderr.txt");
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        const std::string err = slurp(dir / "stderr.txt");
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
    // A --faults path that was never created gives exit status 1, not the usage status 2.
    TempDir dir;
    const auto result = run({"--tcp", "0", "--faults", (dir / "none").string()}, dir / "stderr.txt");
    EXPECT_EQ(result.status, 1);
}

}  // namespace
