// --http: the web page's interface as scripts and browsers use it, and as
// attackers try it, with plain HTTP over sockets.
#include "printer_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>

namespace vprinter::test {
namespace {

struct Reply {
    int status = 0;                              // 0: no status line came (closed or timed out)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads until the peer closes (requests say "Connection: close") or timeout;
// closed tells which.
std::string read_until_closed(int fd, Ms timeout = 5s, bool* closed = nullptr)
{
    const auto deadline = Clock::now() + timeout;
    std::string text;
    if (closed) *closed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
        if (left <= 0) return text;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return text;
        char buffer[8192];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) {
            if (closed) *closed = true;
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

Reply parse_reply(const std::string& raw)
{
    Reply r;
    const auto head_end = raw.find("\r\n\r\n");
    if (!raw.starts_with("HTTP/1.") || head_end == std::string::npos) return r;
    r.status = std::atoi(raw.substr(9, 3).c_str());
    std::istringstream head(raw.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers[lower(line.substr(0, colon))] = value;
    }
    r.body = raw.substr(head_end + 4);
    return r;
}

// host_port of "http://HOST:PORT/".
std::string host_port(const std::string& url)
{
    std::string rest = url.substr(std::string("http://").size());
    return rest.substr(0, rest.find('/'));
}

Reply raw_request(const std::string& url, const std::string& text)
{
    auto fd = connect_tcp(host_port(url));
    if (!fd.valid() || !write_all(fd.get(), text)) return {};
    return parse_reply(read_until_closed(fd.get()));
}

Reply request(const std::string& url, const std::string& method, const std::string& path,
              const std::string& body = {}, std::vector<std::string> headers = {})
{
    std::string text =
        method + " " + path + " HTTP/1.1\r\nHost: " + host_port(url) + "\r\nConnection: close\r\n";
    if (method == "POST") {
        bool typed = false;
        for (const auto& h : headers) typed = typed || lower(h).starts_with("content-type:");
        if (!typed) headers.push_back("Content-Type: application/json");
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    for (const auto& h : headers) text += h + "\r\n";
    return raw_request(url, text + "\r\n" + body);
}

Reply get(const std::string& url, const std::string& path, std::vector<std::string> headers = {})
{
    return request(url, "GET", path, {}, std::move(headers));
}

QJsonDocument json_of(const Reply& r) { return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)); }

// A printer on TCP with --http; its URL is the line after the address.
struct WebPrinter {
    explicit WebPrinter(std::vector<std::string> extra = {})
        : printer(Transport::tcp, with_http(std::move(extra)))
    {
        url = printer.next_line().value_or("");
    }
    static std::vector<std::string> with_http(std::vector<std::string> extra)
    {
        extra.insert(extra.begin(), {"--http", "0"});
        return extra;
    }
    bool up() const { return printer.up() && url.starts_with("http://127.0.0.1:"); }
    // Prints text and cuts; the receipt's path once written.
    std::string print(int fd, const std::string& text)
    {
        if (!write_all(fd, text + "\n" + cut())) return {};
        for (;;) {
            auto line = printer.next_line();
            if (!line) return {};
            if (is_receipt(*line)) return *line;
        }
    }
    RunningPrinter printer;
    std::string url;
};

// An event-stream client: reads until what it waits for arrives.
class EventStream {
public:
    explicit EventStream(const std::string& url, std::vector<std::string> headers = {})
    {
        fd_ = connect_tcp(host_port(url));
        std::string text = "GET /api/events HTTP/1.1\r\nHost: " + host_port(url) + "\r\n";
        for (const auto& h : headers) text += h + "\r\n";
        if (fd_.valid()) write_all(fd_.get(), text + "\r\n");
    }
    // True once text has arrived (from the start of the stream).
    bool wait_for(const std::string& text, Ms timeout = 10s)
    {
        const auto deadline = Clock::now() + timeout;
        while (received_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
            pollfd p{fd_.get(), POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buffer[4096];
            const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) return false;
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    const std::string& received() const { return received_; }

private:
    UniqueFd fd_;
    std::string received_;
};

TEST(Http, ReceiptsPrintedOverTcpAreListedNewestFirstAndServedByNumber)
{
    WebPrinter web;
    ASSERT_TRUE(web.up()) << web.url;
    auto fd = web.printer.connect();
    const std::string first = web.print(fd.get(), "FIRST RECEIPT");
    const std::string second = web.print(fd.get(), "SECOND RECEIPT");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    Reply list = get(web.url, "/api/receipts");
    ASSERT_EQ(list.status, 200) << list.body;
    const QJsonArray receipts = json_of(list).array();
    ASSERT_EQ(receipts.size(), 2) << list.body;
    EXPECT_EQ(receipts[0].toObject()["number"].toInt(), 2);
    EXPECT_EQ(receipts[1].toObject()["number"].toInt(), 1);
    EXPECT_EQ(receipts[0].toObject()["width"].toInt(), 576);

    Reply png = get(web.url, "/api/receipts/1.png");
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.headers["content-type"], "image/png");
    EXPECT_EQ(png.body, slurp(first)) << "the PNG served is the file written";

    Reply json = get(web.url, "/api/receipts/2.json");
    ASSERT_EQ(json.status, 200);
    EXPECT_EQ(json_of(json).object()["number"].toInt(), 2);
    EXPECT_EQ(json_of(json).object()["lines"].toArray()[0].toString(), "SECOND RECEIPT");

    // Numbers never printed, and a difference picture without --expect.
    for (const char* path : {"/api/receipts/3.png", "/api/receipts/3.json", "/api/receipts/1.diff.png"})
        EXPECT_EQ(get(web.url, path).status, 404) << path;

    Reply page = get(web.url, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("EventSource(\"/api/events\")"), std::string::npos);
    EXPECT_NE(page.headers["content-security-policy"].find("default-src 'none'"), std::string::npos);
}

TEST(Http, ReceiptsOfEarlierRunsInTheFolderAreListedToo)
{
    TempDir dir;
    const std::string out = (dir / "out").string();
    {
        RunningPrinter before(Transport::tcp, {"--out", out});
        ASSERT_TRUE(before.up());
        auto fd = before.connect();
        ASSERT_TRUE(write_all(fd.get(), "EARLIER\n" + cut()));
        ASSERT_TRUE(before.next_line());
        before.child().signal(SIGTERM);
        ASSERT_EQ(before.child().wait(), 0);
    }
    WebPrinter web({"--out", out});
    ASSERT_TRUE(web.up());
    const QJsonArray receipts = json_of(get(web.url, "/api/receipts")).array();
    ASSERT_EQ(receipts.size(), 1);
    EXPECT_EQ(receipts[0].toObject()["number"].toInt(), 1);
    EXPECT_EQ(get(web.url, "/api/receipts/1.png").status, 200);
}

TEST(Http, WithExpectTheDifferencePictureIsListedAndServed)
{
    TempDir dir;
    const std::string approved = (dir / "approved").string();
    {
        RunningPrinter approving(Transport::tcp, {"--expect", approved, "--approve"});
        ASSERT_TRUE(approving.up());
        auto fd = approving.connect();
        ASSERT_TRUE(write_all(fd.get(), "APPROVED TEXT\n" + cut()));
        ASSERT_TRUE(approving.next_line());
        approving.child().signal(SIGTERM);
        ASSERT_EQ(approving.child().wait(), 0);
    }
    WebPrinter web({"--expect", approved});
    ASSERT_TRUE(web.up());
    EventStream events(web.url);
    ASSERT_TRUE(events.wait_for("event: state\n"));
    auto fd = web.printer.connect();
    ASSERT_FALSE(web.print(fd.get(), "CHANGED TEXT").empty());
    ASSERT_TRUE(events.wait_for("\"diff\":\"/api/receipts/1.diff.png\"")) << events.received();
    const QJsonArray receipts = json_of(get(web.url, "/api/receipts")).array();
    ASSERT_EQ(receipts.size(), 1);
    EXPECT_EQ(receipts[0].toObject()["diff"].toString(), "/api/receipts/1.diff.png");
    Reply diff = get(web.url, "/api/receipts/1.diff.png");
    EXPECT_EQ(diff.status, 200);
    EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(diff.body), "PNG").isNull());
}

// Every switch set over HTTP gives the DLE EOT replies the control channel's
// "NAME on" gives, and reading the state shows what either set.
TEST(Http, StateSetOverHttpChangesTheStatusRepliesAsTheControlChannelDoes)
{
    WebPrinter web;
    ASSERT_TRUE(web.up());
    auto fd = web.printer.connect();
    const Bytes idle = web.printer.statuses(fd.get());
    for (const auto& flag : state_flags) {
        const std::string name(flag.name);
        SCOPED_TRACE(name);
        web.printer.control(name + " on", name + "=on");
        const Bytes by_control = web.printer.statuses(fd.get());
        EXPECT_EQ(json_of(get(web.url, "/api/state")).object()[QString::fromStdString(name)].toBool(), true);
        web.printer.control("clear", name + "=off");

        Reply set = request(web.url, "POST", "/api/state", "{\"" + name + "\": true}");
        ASSERT_EQ(set.status, 200) << set.body;
        EXPECT_TRUE(json_of(set).object()[QString::fromStdString(name)].toBool()) << set.body;
        EXPECT_EQ(web.printer.statuses(fd.get()), by_control);
        if (name != "drawer-open") {
            EXPECT_NE(by_control, idle);
        }

        ASSERT_EQ(request(web.url, "POST", "/api/state", "{\"clear\": true}").status, 200);
        EXPECT_EQ(web.printer.statuses(fd.get()), idle);
    }
}

TEST(Http, BadStateChangesAreRefusedAndChangeNothing)
{
    WebPrinter web;
    ASSERT_TRUE(web.up());
    const std::string before = get(web.url, "/api/state").body;
    for (const char* body : {"{\"paper-out\": \"yes\"}", "{\"no-such-switch\": true}", "[true]",
                             "paper-out on", "{\"paper-out\": true, \"error\": 1}", ""}) {
        Reply r = request(web.url, "POST", "/api/state", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_TRUE(json_of(r).object().contains("error")) << body << ": " << r.body;
    }
    EXPECT_EQ(get(web.url, "/api/state").body, before);
}

TEST(Http, AFaultLineAppliesAsInAFaultScript)
{
    WebPrinter web;
    ASSERT_TRUE(web.up());
    auto fd = web.printer.connect();
    PrinterState state;

    // At once.
    Reply r = request(web.url, "POST", "/api/faults", R"({"line": "after-bytes 0 drawer-open on"})");
    ASSERT_EQ(r.status, 200) << r.body;
    state.drawer_open = true;
    EXPECT_EQ(web.printer.statuses(fd.get())[0], *realtime_status_reply(1, state));

    // At the next cut.
    r = request(web.url, "POST", "/api/faults", R"({"line": "at-cut 1 paper-out on"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(web.printer.statuses(fd.get())[3], *realtime_status_reply(4, state));
    ASSERT_FALSE(web.print(fd.get(), "CUT").empty());
    state.paper_out = true;
    EXPECT_EQ(web.printer.statuses(fd.get())[3], *realtime_status_reply(4, state));

    // Lines waiting for their moment are bounded; those applied make room.
    int taken = 0;
    while (taken < 100 &&
           request(web.url, "POST", "/api/faults", R"({"line": "at-cut 1000 error on"})").status == 200)
        ++taken;
    EXPECT_EQ(taken, 64);
    r = request(web.url, "POST", "/api/faults", R"({"line": "at-cut 1000 error on"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("too many"), std::string::npos) << r.body;

    for (const char* body :
         {R"({"line": "after-bytes x paper-out on"})", R"({"line": "at-cut 1 no-such on"})",
          R"({"line": "# only a comment"})", R"({"line": "at-cut 1 paper-out on\nat-cut 2 error on"})",
          R"({"fault": "at-cut 1 paper-out on"})"}) {
        r = request(web.url, "POST", "/api/faults", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_TRUE(json_of(r).object().contains("error")) << body;
    }
}

TEST(Http, TheEventStreamCarriesTheGrowingReceiptAndItsCut)
{
    WebPrinter web;
    ASSERT_TRUE(web.up());
    EventStream events(web.url);
    ASSERT_TRUE(events.wait_for("event: state\n")) << events.received();
    auto fd = web.printer.connect();

    // Printed, not cut: the page is told, and can fetch the paper so far.
    ASSERT_TRUE(write_all(fd.get(), "LINE ONE\nLINE TWO\n"));
    ASSERT_TRUE(events.wait_for("event: paper\n")) << events.received();
    Reply current = get(web.url, "/api/current.png");
    ASSERT_EQ(current.status, 200);
    const QImage paper = QImage::fromData(QByteArray::fromStdString(current.body), "PNG");
    EXPECT_EQ(paper.width(), 576);
    EXPECT_GE(paper.height(), 48);

    ASSERT_TRUE(write_all(fd.get(), cut()));
    ASSERT_TRUE(events.wait_for("event: receipt\ndata: {")) << events.received();
    ASSERT_TRUE(web.printer.next_line()) << "the receipt's path";
    EXPECT_NE(events.received().find("\"number\":1"), std::string::npos);
    ASSERT_TRUE(events.wait_for("\"event\":\"receipt\"")) << "the event log's line";
    EXPECT_EQ(get(web.url, "/api/current.png").status, 204) << "nothing printed since the cut";

    // A switch set elsewhere reaches the stream, and the log keeps the events.
    web.printer.control("cover-open on", "cover-open=on");
    ASSERT_TRUE(events.wait_for("\"cover-open\":true"));
    Reply log = get(web.url, "/api/log");
    EXPECT_NE(log.body.find("\"event\":\"connected\""), std::string::npos) << log.body;

    // A stream waiting for events does not keep the printer from ending.
    web.printer.child().signal(SIGTERM);
    EXPECT_EQ(web.printer.child().wait(), 0);
    EXPECT_EQ(slurp(web.printer.dir() / "stderr.txt").find("MHD"), std::string::npos);
}

TEST(Http, ServesBesideThePty)
{
    RunningPrinter printer(Transport::pty, {"--http", "0"});
    ASSERT_TRUE(printer.up());
    const auto url = printer.next_line();
    ASSERT_TRUE(url && url->starts_with("http://127.0.0.1:")) << url.value_or("");
    auto fd = printer.connect();
    ASSERT_TRUE(write_all(fd.get(), "OVER THE PTY\n" + cut()));
    ASSERT_TRUE(printer.next_line());
    EXPECT_EQ(json_of(get(*url, "/api/receipts/1.json")).object()["lines"].toArray()[0].toString(),
              "OVER THE PTY");
    ASSERT_EQ(request(*url, "POST", "/api/state", R"({"cover-open": true})").status, 200);
    PrinterState state;
    state.cover_open = true;
    EXPECT_EQ(printer.statuses(fd.get()),
              (Bytes{*realtime_status_reply(1, state), *realtime_status_reply(2, state),
                     *realtime_status_reply(3, state), *realtime_status_reply(4, state)}));
}

TEST(Http, AnEventStreamClientThatDoesNotReadIsDroppedAndThePrinterGoesOn)
{
    WebPrinter web;
    ASSERT_TRUE(web.up());
    // A small window and no reading: its events pile up in the printer.
    UniqueFd slow(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int small = 2048;
    ::setsockopt(slow.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        const std::string hp = host_port(web.url);
        addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(hp.substr(hp.rfind(':') + 1))));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(slow.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_TRUE(write_all(slow.get(), "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    EventStream reader(web.url);
    ASSERT_TRUE(reader.wait_for("event: state\n"));
    auto fd = web.printer.connect();
    // Each reply is an event-log line, a hundred bytes on the stream.
    std::string requests;
    for (int i = 0; i < 20000; ++i) requests += status_request(1);
    const auto stderr_path = web.printer.dir() / "stderr.txt";
    bool dropped = false;
    for (int round = 0; round < 100 && !dropped; ++round) {
        ASSERT_TRUE(write_all(fd.get(), requests));
        // Twenty thousand replies and event lines take seconds under the
        // sanitizers on a loaded machine: the bound is for a printer that stops.
        ASSERT_EQ(read_n(fd.get(), 20000, 120s).size(), 20000u) << "the printer answered every request";
        dropped = slurp(stderr_path).find("was dropped") != std::string::npos;
    }
    EXPECT_TRUE(dropped) << slurp(stderr_path);
    // The reading client stays.
    web.printer.control("error on", "error=on");
    EXPECT_TRUE(reader.wait_for("\"error\":true", 20s));
}

TEST(Http, NoPathButAReceiptNumberReachesTheFileSystem)
{
    WebPrinter web;
    ASSERT_TRUE(web.up());
    // A receipt name in the folder that leads elsewhere is not followed.
    std::filesystem::create_directories(web.printer.dir() / "out");
    std::filesystem::create_symlink("/etc/passwd", web.printer.dir() / "out" / "receipt-000000007.json");
    for (const char* path : {"/api/receipts/../../etc/passwd",
                             "/api/receipts/%2e%2e/%2e%2e/etc/passwd",
                             "/api/receipts/%2e%2e%2f%2e%2e%2fetc%2fpasswd",
                             "/api/receipts/..%2f..%2fetc%2fpasswd",
                             "/api/receipts/1a.png",
                             "/api/receipts/-1.png",
                             "/api/receipts/+1.png",
                             "/api/receipts/0.png",
                             "/api/receipts/1234567890.png",
                             "/api/receipts/99999999999999999999999.png",
                             "/api/receipts/1.png/../../x",
                             "/api/receipts/1.PNG",
                             "/api/receipts/1.txt",
                             "/api/receipts/1.png%00",
                             "/api/receipts/%31.png%2f..",
                             "/api/receipts/7.json",
                             "/api/receipts/",
                             "/../etc/passwd",
                             "/etc/passwd",
                             "//etc/passwd",
                             "/api/receipts/1.png?x=../../etc"}) {
        SCOPED_TRACE(path);
        Reply r = get(web.url, path);
        EXPECT_GE(r.status, 400);
        EXPECT_LT(r.status, 500);
        EXPECT_EQ(r.body.find("root:"), std::string::npos);
    }
}

// Requests the server refuses, each with its status; the printer serves on.
TEST(Http, OversizedAndMalformedRequestsGetFourHundreds)
{
    WebPrinter web;
    ASSERT_TRUE(web.up());
    const std::string host = "Host: " + host_port(web.url) + "\r\n";
    struct Case {
        const char* what;
        std::string text;
        int status;  // 0: closed at once without a reply
    };
    const std::vector<Case> cases{
        {"no request line", "GARBAGE\r\n\r\n", 0},
        {"a request line led by a space", " GET / HTTP/1.1\r\n" + host + "\r\n", 0},
        {"no version", "GET /\r\n\r\n", 400},
        {"a version of no protocol", "GET / FOO/1.1\r\n" + host + "\r\n", 400},
        {"a request line with more", "GET / HTTP/1.1 more\r\n" + host + "\r\n", 400},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"a folded header", "GET / HTTP/1.1\r\n" + host + " folded\r\n\r\n", 400},
        {"a length of no number", "GET / HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\n", 400},
        {"a body declared too large",
         "POST /api/state HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{",
         413},
        {"a chunked body that grows too large",
         "POST /api/state HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
             "1000\r\n" + std::string(4096, ' ') + "\r\n10\r\n" + std::string(16, ' ') + "\r\n0\r\n\r\n",
         413},
        {"a header block beyond the connection's memory",
         "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431},
        {"a URL beyond the connection's memory",
         "GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"a method the interface does not have", "DELETE /api/state HTTP/1.1\r\n" + host + "\r\n", 405},
        {"state sent as a form",
         "POST /api/state HTTP/1.1\r\n" + host +
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 14\r\n\r\n"
             "paper-out=true",
         415},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto fd = connect_tcp(host_port(web.url));
        ASSERT_TRUE(fd.valid());
        // The server may answer and close before it has read everything.
        write_all(fd.get(), c.text);
        bool closed = false;
        Reply r = parse_reply(read_until_closed(fd.get(), 5s, &closed));
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(get(web.url, "/api/state").status, 200);
    auto fd = web.printer.connect();
    EXPECT_FALSE(web.print(fd.get(), "STILL PRINTING").empty());
}

TEST(Http, CrossSiteRequestsAreRefused)
{
    WebPrinter web;
    ASSERT_TRUE(web.up());
    const std::string own = "http://" + host_port(web.url);
    struct Case {
        std::vector<std::string> headers;
        int status;
    };
    const std::vector<Case> cases{
        {{"Origin: http://evil.example"}, 403},
        {{"Origin: " + own + ".evil.example"}, 403},
        {{"Origin: null"}, 403},
        {{"Sec-Fetch-Site: cross-site"}, 403},
        {{"Sec-Fetch-Site: same-site"}, 403},
        {{"Content-Type: text/plain"}, 415},
        {{"Origin: " + own, "Sec-Fetch-Site: same-origin"}, 200},
        {{}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers.empty() ? "(no headers)" : c.headers[0]);
        EXPECT_EQ(request(web.url, "POST", "/api/state", "{\"offline\": false}", c.headers).status, c.status);
    }
    EXPECT_FALSE(json_of(get(web.url, "/api/state")).object()["offline"].toBool());
    // A name of another site that leads here (DNS rebinding) is refused without a token.
    for (const char* name : {"evil.example", "evil.example:80", "127.0.0.1.evil.example"})
        EXPECT_EQ(raw_request(web.url, "GET /api/state HTTP/1.1\r\nHost: " + std::string(name) +
                                           "\r\nConnection: close\r\n\r\n")
                      .status,
                  421)
            << name;
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"})
        EXPECT_EQ(raw_request(web.url, "GET /api/state HTTP/1.1\r\nHost: " + std::string(name) + ":1" +
                                           "\r\nConnection: close\r\n\r\n")
                      .status,
                  200)
            << name;
}

TEST(Http, WithATokenEveryRequestNeedsIt)
{
    TempDir dir;
    const std::string token = "s3cret-token-0123456789";
    {
        std::ofstream(dir / "token") << token << "\n";
    }
    WebPrinter web({"--http-token-file", (dir / "token").string()});
    ASSERT_TRUE(web.up());
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        int status;
    };
    const std::vector<Case> cases{
        {"none", {}, 401},
        {"wrong", {"Authorization: Bearer wrong-token-0123456789"}, 401},
        {"a prefix", {"Authorization: Bearer " + token.substr(0, 10)}, 401},
        {"longer", {"Authorization: Bearer " + token + "x"}, 401},
        {"another scheme", {"Authorization: Basic " + token}, 401},
        {"a forged cookie", {"Cookie: tivren_session=" + token}, 401},
        {"right", {"Authorization: Bearer " + token}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* path :
             {"/api/state", "/api/receipts", "/api/log", "/api/receipts/1.png", "/api/events"}) {
            if (c.status == 200 && std::string_view(path) == "/api/events") continue;
            const int expected =
                c.status == 200 && std::string_view(path) == "/api/receipts/1.png" ? 404 : c.status;
            EXPECT_EQ(get(web.url, path, c.headers).status, expected) << path;
        }
        EXPECT_EQ(request(web.url, "POST", "/api/state", "{\"error\": true}", c.headers).status, c.status);
    }
    // Without the token the page is the login form; the form gives a cookie.
    Reply page = get(web.url, "/");
    EXPECT_EQ(page.status, 401);
    EXPECT_NE(page.body.find("action=\"/login\""), std::string::npos);
    const std::vector<std::string> form{"Content-Type: application/x-www-form-urlencoded"};
    EXPECT_EQ(request(web.url, "POST", "/login", "token=wrong", form).status, 401);
    Reply login = request(web.url, "POST", "/login", "token=" + token, form);
    ASSERT_EQ(login.status, 303);
    const std::string cookie = login.headers["set-cookie"].substr(0, login.headers["set-cookie"].find(';'));
    EXPECT_NE(login.headers["set-cookie"].find("HttpOnly"), std::string::npos);
    EXPECT_NE(login.headers["set-cookie"].find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(get(web.url, "/", {"Cookie: " + cookie}).status, 200);
    EXPECT_EQ(json_of(get(web.url, "/api/state", {"Cookie: " + cookie})).object()["error"].toBool(), true);
    // The token does not lift the cross-site check.
    EXPECT_EQ(
        request(web.url, "POST", "/api/state", "{}", {"Cookie: " + cookie, "Origin: http://evil.example"})
            .status,
        403);
    EXPECT_EQ(
        request(web.url, "POST", "/login", "token=" + token, {form[0], "Sec-Fetch-Site: cross-site"}).status,
        403);
}

TEST(Http, AHundredIdleConnectionsAndASlowClientDoNotStopOthers)
{
    WebPrinter web;
    ASSERT_TRUE(web.up());
    std::vector<UniqueFd> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(connect_tcp(host_port(web.url)));
        ASSERT_TRUE(idle.back().valid()) << i;
    }
    // A client that sends its request a byte at a time, with requests of
    // others served between its bytes.
    auto slow = connect_tcp(host_port(web.url));
    const std::string text = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (std::size_t i = 0; i < text.size(); ++i) {
        ASSERT_TRUE(write_all(slow.get(), text.substr(i, 1)));
        if (i % 16 == 0) {
            EXPECT_EQ(get(web.url, "/api/state").status, 200) << "after byte " << i;
        }
    }
    EXPECT_EQ(parse_reply(read_until_closed(slow.get())).status, 200);
    // And the printer, too.
    auto fd = web.printer.connect();
    EXPECT_FALSE(web.print(fd.get(), "SERVED").empty());
    EXPECT_EQ(get(web.url, "/api/receipts/1.png").status, 200);
}

TEST(Http, CommandLineRefusals)
{
    TempDir dir;
    {
        std::ofstream(dir / "short") << "tooshort\n";
        std::ofstream(dir / "good") << "0123456789abcdef0123\n";
    }
    const std::string good = (dir / "good").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::vector<Case> cases{
        {{"--tcp", "0", "--http", "0.0.0.0:0"}, 2, "--http-token-file"},
        {{"--tcp", "0", "--http", "[::]:0"}, 2, "--http-token-file"},
        {{"--tcp", "0", "--http", "example.org:0"}, 2, "--http-token-file"},
        {{"--input", "-", "--http", "0"}, 2, "--http needs --pty or --tcp"},
        {{"--tcp", "0", "--http-token-file", good}, 2, "--http-token-file needs --http"},
        {{"--tcp", "0", "--http", "70000"}, 2, "--http needs [HOST:]PORT"},
        {{"--tcp", "0", "--http", "0", "--http-token-file", (dir / "short").string()}, 2, "16 to 4096"},
        {{"--tcp", "0", "--http", "0", "--http-token-file", (dir / "missing").string()}, 1, "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2] + " " + c.args[3]);
        const auto result = run(c.args, dir / "stderr.txt", 10s);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(slurp(dir / "stderr.txt").find(c.message), std::string::npos) << slurp(dir / "stderr.txt");
    }
}

TEST(Http, ATokenOpensOtherAddresses)
{
    TempDir dir;
    {
        std::ofstream(dir / "token") << "0123456789abcdef0123\n";
    }
    RunningPrinter printer(Transport::tcp,
                           {"--http", "0.0.0.0:0", "--http-token-file", (dir / "token").string()});
    ASSERT_TRUE(printer.up());
    const auto url = printer.next_line();
    ASSERT_TRUE(url && url->starts_with("http://0.0.0.0:")) << url.value_or("");
    const std::string port = url->substr(url->rfind(':'));
    const std::string local = "http://127.0.0.1" + port;
    EXPECT_EQ(get(local, "/api/state").status, 401);
    EXPECT_EQ(get(local, "/api/state", {"Authorization: Bearer 0123456789abcdef0123"}).status, 200);
}

}  // namespace
}  // namespace vprinter::test
