#include "web/web_server.h"

#include "fd.h"
#include "options.h"
#include "pipeline/png_writer.h"
#include "web/web_page.h"

#include <microhttpd.h>

#include <fcntl.h>
#include <netdb.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace vprinter {

namespace {

constexpr const char* cookie_name = "tivren_session";
// Event-stream clients at once; each may hold WebLimits::stream_queue.
constexpr int max_stream_clients = 100;
constexpr auto keepalive_interval = std::chrono::seconds(15);
// The page is told of a growing receipt at most this often.
constexpr auto paper_interval = std::chrono::milliseconds(100);
// Events are handed to the server in batches this far apart at most.
constexpr auto wake_delay = std::chrono::milliseconds(5);

std::string header(MHD_Connection* c, const char* name, MHD_ValueKind kind = MHD_HEADER_KIND)
{
    const char* value = MHD_lookup_connection_value(c, kind, name);
    return value ? std::string(value) : std::string();
}

bool has_header(MHD_Connection* c, const char* name)
{
    return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name) != nullptr;
}

QByteArray reason_json(std::string_view reason)
{
    return QJsonDocument(QJsonObject{{"error", QString::fromUtf8(reason.data(),
                                                                 static_cast<qsizetype>(reason.size()))}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

std::string hex(std::span<const unsigned char> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The host part of a Host header: "[::1]:8080" -> "::1", "a:80" -> "a".
std::string_view host_of(std::string_view host)
{
    if (host.starts_with('[')) {
        const auto end = host.find(']');
        return end == std::string_view::npos ? std::string_view{} : host.substr(1, end - 1);
    }
    return host.substr(0, host.rfind(':'));
}

struct Reply {
    unsigned status = MHD_HTTP_OK;
    std::string type = "application/json";
    QByteArray body;
    std::vector<std::pair<std::string, std::string>> headers;
};

Reply refuse(unsigned status, std::string_view reason)
{
    return {status, "application/json", reason_json(reason), {}};
}

MHD_Result send(MHD_Connection* c, const Reply& reply)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(static_cast<size_t>(reply.body.size()),
                                        const_cast<char*>(reply.body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", reply.type.c_str());
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result result = MHD_queue_response(c, reply.status, response);
    MHD_destroy_response(response);
    return result;
}

}  // namespace

bool loopback_host(std::string_view host)
{
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    // 127.0.0.0/8, in dotted decimal only.
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    std::size_t at = 0;
    while (at <= host.size()) {
        const auto end = std::min(host.find('.', at), host.size());
        unsigned value = 0;
        const auto part = host.substr(at, end - at);
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || ec != std::errc{} || ptr != part.data() + part.size() ||
            value > 255)
            return false;
        ++parts;
        at = end + 1;
    }
    return parts == 4;
}

bool same_secret(std::string_view a, std::string_view b)
{
    const QByteArray ha = QCryptographicHash::hash(QByteArrayView(a.data(), static_cast<qsizetype>(a.size())),
                                                   QCryptographicHash::Sha256);
    const QByteArray hb = QCryptographicHash::hash(QByteArrayView(b.data(), static_cast<qsizetype>(b.size())),
                                                   QCryptographicHash::Sha256);
    unsigned char differ = 0;
    for (qsizetype i = 0; i < ha.size(); ++i) differ |= static_cast<unsigned char>(ha[i] ^ hb[i]);
    return differ == 0;
}

std::optional<ReceiptPath> parse_receipt_path(std::string_view rest)
{
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > static_cast<std::size_t>(PngWriter::digits)) return std::nullopt;
    ReceiptPath p;
    std::from_chars(rest.data(), rest.data() + digits, p.number);
    if (p.number == 0 || p.number > PngWriter::max_number) return std::nullopt;
    const std::string_view ext = rest.substr(digits);
    if (ext == ".png")
        p.kind = ReceiptPath::Kind::png;
    else if (ext == ".json")
        p.kind = ReceiptPath::Kind::json;
    else if (ext == ".diff.png")
        p.kind = ReceiptPath::Kind::diff;
    else
        return std::nullopt;
    return p;
}

// Something the event loop does for a suspended request, and its answer.
struct Job {
    MHD_Connection* connection = nullptr;
    bool done = false;
    Reply reply = refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "the printer is stopping");
};

struct Request {
    std::string body;
    bool too_big = false;
    std::shared_ptr<Job> job;
};

struct StreamClient {
    WebServer::Impl* impl = nullptr;
    MHD_Connection* connection = nullptr;
    std::deque<QByteArray> queue;
    std::size_t queued = 0;
    std::size_t front_sent = 0;
    bool suspended = false;
    bool dropped = false;
};

struct ReceiptEntry {
    std::uint64_t number = 0;
    int width = 0;
    int height = 0;
    // Its record; empty for receipts of earlier runs (read from the folder).
    QByteArray json;
    bool diff = false;
};

// As /api/receipts lists it.
static QJsonObject receipt_entry_json(const ReceiptEntry& e, int dpi)
{
    const std::string n = std::to_string(e.number);
    QJsonObject o{{"number", static_cast<qint64>(e.number)},
                  {"width", e.width},
                  {"height", e.height},
                  {"dpi", dpi},
                  {"png", QString::fromStdString("/api/receipts/" + n + ".png")},
                  {"json", QString::fromStdString("/api/receipts/" + n + ".json")}};
    if (e.diff) o["diff"] = QString::fromStdString("/api/receipts/" + n + ".diff.png");
    return o;
}

struct WebServer::Impl {
    WebConfig config;
    WebHooks hooks;
    std::string url;
    std::string session_key;
    bool check_host = false;
    UniqueFd listener;
    MHD_Daemon* daemon = nullptr;
    // Queued calls to the event loop go through it; gone first at the end.
    // Guarded by context_mutex, taken after mutex when both are.
    std::unique_ptr<QObject> context;
    std::mutex context_mutex;
    QTimer keepalive;
    QTimer paper_timer;
    int paper_rows = 0;
    QTimer wake_timer;
    void wake_clients();

    mutable std::mutex mutex;
    bool stopping = false;
    QByteArray state_json = "{}";
    std::deque<ReceiptEntry> receipts;  // newest last
    std::deque<QByteArray> log;
    std::vector<std::shared_ptr<StreamClient>> clients;
    std::vector<std::shared_ptr<Job>> jobs;
    int dropped_since_warning = 0;

    // On the event loop's thread, under the mutex: to every stream client.
    void publish_locked(const QByteArray& message, std::vector<std::string>& warnings);
    void publish(const char* name, const QByteArray& data);
    void warn(const std::string& line) const
    {
        if (hooks.warn) hooks.warn(line);
    }
    // From the server's thread: fn runs on the event loop, then the
    // connection resumes with job's reply.
    MHD_Result defer(MHD_Connection* c, Request& request, std::function<Reply()> fn);
    void finish(const std::shared_ptr<Job>& job, Reply reply);

    MHD_Result handle(MHD_Connection* c, std::string_view url, std::string_view method,
                      const char* upload_data, size_t* upload_size, void** con_cls);
    std::optional<Reply> admit(MHD_Connection* c, std::string_view url, std::string_view method);
    bool authorized(MHD_Connection* c) const;
    MHD_Result serve_get(MHD_Connection* c, std::string_view url, Request& request);
    MHD_Result serve_post(MHD_Connection* c, std::string_view url, Request& request);
    MHD_Result serve_file(MHD_Connection* c, const ReceiptPath& path);
    MHD_Result serve_stream(MHD_Connection* c);
    Reply receipts_list() const;
    Reply login_page(unsigned status) const;
    void load_earlier_receipts();
};

namespace {

MHD_Result access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char* upload_data, size_t* upload_size, void** con_cls)
{
    return static_cast<WebServer::Impl*>(cls)->handle(c, url, method, upload_data, upload_size, con_cls);
}

void completed(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode)
{
    std::unique_ptr<Request> request(static_cast<Request*>(*con_cls));
    *con_cls = nullptr;
}

// The server's own messages (bad requests, limits reached), at most one a
// second so that a flood of bad requests cannot flood the log.
void log_message(void* cls, const char* format, va_list args)
{
    static std::chrono::steady_clock::time_point last;
    static int held = 0;
    const auto now = std::chrono::steady_clock::now();
    if (last != std::chrono::steady_clock::time_point{} && now - last < std::chrono::seconds(1)) {
        ++held;
        return;
    }
    last = now;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (held > 0) line += " (" + std::to_string(std::exchange(held, 0)) + " more not shown)";
    auto* impl = static_cast<WebServer::Impl*>(cls);
    // Its own lock: the server may log from within a call made under the other.
    std::lock_guard lock(impl->context_mutex);
    if (impl->context)
        QMetaObject::invokeMethod(
            impl->context.get(), [impl, line] { impl->warn("http: " + line); }, Qt::QueuedConnection);
}

ssize_t read_stream(void* cls, uint64_t, char* buffer, size_t max)
{
    auto* client = static_cast<StreamClient*>(cls);
    std::lock_guard lock(client->impl->mutex);
    if (client->dropped) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (client->impl->stopping) return MHD_CONTENT_READER_END_OF_STREAM;
    if (client->queue.empty()) {
        // Resumed by the next event.
        client->suspended = true;
        MHD_suspend_connection(client->connection);
        return 0;
    }
    std::size_t n = 0;
    while (n < max && !client->queue.empty()) {
        const QByteArray& front = client->queue.front();
        const std::size_t take =
            std::min(max - n, static_cast<std::size_t>(front.size()) - client->front_sent);
        std::memcpy(buffer + n, front.constData() + client->front_sent, take);
        n += take;
        client->front_sent += take;
        if (client->front_sent == static_cast<std::size_t>(front.size())) {
            client->queued -= static_cast<std::size_t>(front.size());
            client->queue.pop_front();
            client->front_sent = 0;
        }
    }
    return static_cast<ssize_t>(n);
}

void stream_gone(void* cls)
{
    auto* client = static_cast<StreamClient*>(cls);
    WebServer::Impl* impl = client->impl;
    std::lock_guard lock(impl->mutex);
    std::erase_if(impl->clients, [client](const auto& c) { return c.get() == client; });
}

}  // namespace

std::optional<Reply> WebServer::Impl::admit(MHD_Connection* c, std::string_view url, std::string_view method)
{
    const bool post = method == "POST";
    if (method != "GET" && method != "HEAD" && !post) {
        Reply r = refuse(MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
        r.headers.push_back({"Allow", "GET, HEAD, POST"});
        return r;
    }
    if (check_host) {
        // Without a token only names of this machine: a page elsewhere whose
        // name resolves to 127.0.0.1 cannot read or change the printer.
        const std::string host = header(c, "Host");
        if (!loopback_host(host_of(host))) return refuse(MHD_HTTP_MISDIRECTED_REQUEST, "unknown host");
    }
    if (post) {
        const std::string site = header(c, "Sec-Fetch-Site");
        if (!site.empty() && site != "same-origin" && site != "none")
            return refuse(MHD_HTTP_FORBIDDEN, "cross-site request refused");
        if (has_header(c, "Origin") && header(c, "Origin") != "http://" + header(c, "Host"))
            return refuse(MHD_HTTP_FORBIDDEN, "cross-site request refused");
        const std::string length = header(c, "Content-Length");
        std::uint64_t n = 0;
        if (!length.empty()) {
            auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
            if (ec != std::errc{} || n > WebLimits::body)
                return refuse(MHD_HTTP_CONTENT_TOO_LARGE, "request body too large");
        }
        if (url.starts_with("/api/") && !header(c, "Content-Type").starts_with("application/json"))
            return refuse(MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, "send JSON (Content-Type: application/json)");
    }
    if (url == "/login" && post) return std::nullopt;
    if (!authorized(c)) {
        if (url == "/" && !post) return login_page(MHD_HTTP_UNAUTHORIZED);
        Reply r = refuse(MHD_HTTP_UNAUTHORIZED, "token needed");
        r.headers.push_back({"WWW-Authenticate", "Bearer"});
        return r;
    }
    return std::nullopt;
}

bool WebServer::Impl::authorized(MHD_Connection* c) const
{
    if (!config.token) return true;
    const std::string authorization = header(c, "Authorization");
    if (authorization.starts_with("Bearer ") && same_secret(authorization.substr(7), *config.token))
        return true;
    const std::string cookie = header(c, cookie_name, MHD_COOKIE_KIND);
    return !cookie.empty() && same_secret(cookie, session_key);
}

MHD_Result WebServer::Impl::handle(MHD_Connection* c, std::string_view url, std::string_view method,
                                   const char* upload_data, size_t* upload_size, void** con_cls)
{
    auto* request = static_cast<Request*>(*con_cls);
    if (!request) {
        auto made = std::make_unique<Request>();
        request = made.get();
        *con_cls = made.release();
        if (auto refusal = admit(c, url, method)) return send(c, *refusal);
        if (method != "POST") return serve_get(c, url, *request);
        return MHD_YES;
    }
    if (request->job) {
        std::unique_lock lock(mutex);
        const Reply reply = request->job->done
                                ? request->job->reply
                                : refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "the printer is stopping");
        lock.unlock();
        return send(c, reply);
    }
    if (*upload_size > 0) {
        if (request->body.size() + *upload_size > WebLimits::body)
            request->too_big = true;
        else
            request->body.append(upload_data, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    if (request->too_big) return send(c, refuse(MHD_HTTP_CONTENT_TOO_LARGE, "request body too large"));
    return serve_post(c, url, *request);
}

MHD_Result WebServer::Impl::defer(MHD_Connection* c, Request& request, std::function<Reply()> fn)
{
    auto job = std::make_shared<Job>();
    job->connection = c;
    {
        std::lock_guard lock(mutex);
        if (stopping) return send(c, job->reply);
        jobs.push_back(job);
        request.job = job;
        MHD_suspend_connection(c);
        std::lock_guard context_lock(context_mutex);
        QMetaObject::invokeMethod(
            context.get(), [this, job, fn = std::move(fn)] { finish(job, fn()); }, Qt::QueuedConnection);
    }
    return MHD_YES;
}

void WebServer::Impl::finish(const std::shared_ptr<Job>& job, Reply reply)
{
    std::lock_guard lock(mutex);
    if (job->done) return;
    job->done = true;
    job->reply = std::move(reply);
    std::erase(jobs, job);
    MHD_resume_connection(job->connection);
}

Reply WebServer::Impl::login_page(unsigned status) const
{
    Reply r;
    r.status = status;
    r.type = "text/html; charset=utf-8";
    r.body = QByteArray(web_login_page().data(), static_cast<qsizetype>(web_login_page().size()));
    r.headers.push_back({"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; "
                                                    "form-action 'self'; frame-ancestors 'none'"});
    return r;
}

Reply WebServer::Impl::receipts_list() const
{
    QJsonArray list;
    std::lock_guard lock(mutex);
    for (auto it = receipts.rbegin(); it != receipts.rend(); ++it)
        list.append(receipt_entry_json(*it, config.dpi));
    return {MHD_HTTP_OK, "application/json", QJsonDocument(list).toJson(QJsonDocument::Compact), {}};
}

MHD_Result WebServer::Impl::serve_get(MHD_Connection* c, std::string_view url, Request& request)
{
    if (url == "/") {
        Reply r;
        r.type = "text/html; charset=utf-8";
        r.body = QByteArray(web_page().data(), static_cast<qsizetype>(web_page().size()));
        r.headers.push_back({"Content-Security-Policy",
                             "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                             "img-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'"});
        r.headers.push_back({"Referrer-Policy", "no-referrer"});
        return send(c, r);
    }
    if (url == "/api/receipts") return send(c, receipts_list());
    if (url == "/api/state") {
        std::lock_guard lock(mutex);
        return send(c, Reply{MHD_HTTP_OK, "application/json", state_json, {}});
    }
    if (url == "/api/log") {
        Reply r;
        r.type = "application/x-ndjson";
        std::lock_guard lock(mutex);
        for (const auto& line : log) r.body += line + '\n';
        return send(c, r);
    }
    if (url == "/api/events") return serve_stream(c);
    if (url == "/api/current.png") {
        return defer(c, request, [this] {
            const QByteArray png = hooks.current_png ? hooks.current_png() : QByteArray();
            if (png.isEmpty()) return Reply{MHD_HTTP_NO_CONTENT, "image/png", {}, {}};
            return Reply{MHD_HTTP_OK, "image/png", png, {}};
        });
    }
    constexpr std::string_view receipts_prefix = "/api/receipts/";
    if (url.starts_with(receipts_prefix)) {
        const auto path = parse_receipt_path(url.substr(receipts_prefix.size()));
        if (!path)
            return send(c, refuse(MHD_HTTP_BAD_REQUEST, "a receipt is asked for by number, e.g. 12.png"));
        return serve_file(c, *path);
    }
    return send(c, refuse(MHD_HTTP_NOT_FOUND, "no such page"));
}

MHD_Result WebServer::Impl::serve_file(MHD_Connection* c, const ReceiptPath& path)
{
    if (path.kind == ReceiptPath::Kind::json) {
        std::lock_guard lock(mutex);
        for (const auto& r : receipts)
            if (r.number == path.number && !r.json.isEmpty())
                return send(c, Reply{MHD_HTTP_OK, "application/json", r.json, {}});
    }
    const char* extension = path.kind == ReceiptPath::Kind::png    ? ".png"
                            : path.kind == ReceiptPath::Kind::json ? ".json"
                                                                   : ".diff.png";
    // The only path a request reaches: the receipts' folder and a number.
    const auto file = config.out_dir / PngWriter::file_name(path.number, extension);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return send(c, refuse(MHD_HTTP_NOT_FOUND, "no such receipt"));
    if (static_cast<std::uint64_t>(st.st_size) > WebLimits::file_bytes)
        return send(c, refuse(MHD_HTTP_CONTENT_TOO_LARGE, "receipt file too large"));
    // The response closes its own descriptor.
    const int own = ::dup(fd.get());
    if (own < 0) return send(c, refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "out of file descriptors"));
    MHD_Response* response = MHD_create_response_from_fd(static_cast<size_t>(st.st_size), own);
    if (!response) {
        ::close(own);
        return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type",
                            path.kind == ReceiptPath::Kind::json ? "application/json" : "image/png");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Cache-Control", "no-cache");
    const MHD_Result result = MHD_queue_response(c, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result WebServer::Impl::serve_stream(MHD_Connection* c)
{
    auto client = std::make_shared<StreamClient>();
    client->impl = this;
    client->connection = c;
    {
        std::lock_guard lock(mutex);
        if (stopping) return send(c, refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "the printer is stopping"));
        if (clients.size() >= static_cast<std::size_t>(max_stream_clients))
            return send(c, refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "too many event streams"));
        // The state first, so that a client knows the stream is up.
        const QByteArray hello = "retry: 1000\nevent: state\ndata: " + state_json + "\n\n";
        client->queue.push_back(hello);
        client->queued = static_cast<std::size_t>(hello.size());
    }
    MHD_Response* response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, read_stream, client.get(), stream_gone);
    if (!response) return MHD_NO;
    {
        std::lock_guard lock(mutex);
        clients.push_back(client);
    }
    MHD_add_response_header(response, "Content-Type", "text/event-stream");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    const MHD_Result result = MHD_queue_response(c, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result WebServer::Impl::serve_post(MHD_Connection* c, std::string_view url, Request& request)
{
    if (url == "/login") {
        const QUrlQuery form(
            QString::fromUtf8(request.body.data(), static_cast<qsizetype>(request.body.size())));
        const std::string given = form.queryItemValue("token", QUrl::FullyDecoded).toStdString();
        if (!config.token || !same_secret(given, *config.token))
            return send(c, login_page(MHD_HTTP_UNAUTHORIZED));
        Reply r{MHD_HTTP_SEE_OTHER, "text/plain", "logged in\n", {}};
        r.headers.push_back({"Location", "/"});
        r.headers.push_back({"Set-Cookie", std::string(cookie_name) + "=" + session_key +
                                               "; Path=/; HttpOnly; SameSite=Strict"});
        return send(c, r);
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(request.body.data(), static_cast<qsizetype>(request.body.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return send(c, refuse(MHD_HTTP_BAD_REQUEST, "the body is no JSON object"));
    const QJsonObject o = doc.object();
    if (url == "/api/state") {
        // Checked whole here, applied in order there, as control lines.
        std::vector<std::string> lines;
        for (auto it = o.begin(); it != o.end(); ++it) {
            const std::string name = it.key().toStdString();
            if (name == "clear" && it.value().isBool()) {
                if (it.value().toBool()) lines.insert(lines.begin(), "clear");
                continue;
            }
            const bool known = std::any_of(state_flags.begin(), state_flags.end(),
                                           [&](const StateFlag& f) { return f.name == name; });
            if (!known || !it.value().isBool())
                return send(c,
                            refuse(MHD_HTTP_BAD_REQUEST, "\"" + name + "\" is no switch with true or false"));
            lines.push_back(name + (it.value().toBool() ? " on" : " off"));
        }
        return defer(c, request, [this, lines] {
            for (const auto& line : lines)
                if (auto why = hooks.control(line); !why.empty()) return refuse(MHD_HTTP_BAD_REQUEST, why);
            std::lock_guard lock(mutex);
            return Reply{MHD_HTTP_OK, "application/json", state_json, {}};
        });
    }
    if (url == "/api/faults") {
        const QJsonValue line = o.value("line");
        if (!line.isString() || o.size() != 1)
            return send(c, refuse(MHD_HTTP_BAD_REQUEST, "send {\"line\": \"after-ms 0 paper-out on\"}"));
        std::string text = line.toString().toStdString();
        if (text.find('\n') != std::string::npos)
            return send(c, refuse(MHD_HTTP_BAD_REQUEST, "one fault line at a time"));
        return defer(c, request, [this, text] {
            if (auto why = hooks.fault(text); !why.empty()) return refuse(MHD_HTTP_BAD_REQUEST, why);
            return Reply{MHD_HTTP_OK, "application/json", "{\"taken\":true}\n", {}};
        });
    }
    return send(c, refuse(MHD_HTTP_NOT_FOUND, "no such page"));
}

void WebServer::Impl::publish_locked(const QByteArray& message, std::vector<std::string>& warnings)
{
    for (const auto& client : clients) {
        if (client->dropped) continue;
        if (client->queued + static_cast<std::size_t>(message.size()) > WebLimits::stream_queue) {
            // Too slow: it goes, the printer does not wait.
            client->dropped = true;
            client->queue.clear();
            client->queued = 0;
            warnings.push_back("http: an event-stream client fell " +
                               std::to_string(WebLimits::stream_queue / 1024) +
                               " KiB behind and was dropped");
        } else {
            client->queue.push_back(message);
            client->queued += static_cast<std::size_t>(message.size());
        }
    }
    // The clients are woken a few milliseconds later, all events since at
    // once: one wake-up per client per batch instead of one per event.
    if (!wake_timer.isActive()) wake_timer.start(wake_delay);
}

void WebServer::Impl::wake_clients()
{
    std::lock_guard lock(mutex);
    for (const auto& client : clients)
        if (client->suspended && (client->dropped || !client->queue.empty())) {
            client->suspended = false;
            MHD_resume_connection(client->connection);
        }
}

void WebServer::Impl::publish(const char* name, const QByteArray& data)
{
    std::vector<std::string> warnings;
    {
        std::lock_guard lock(mutex);
        if (clients.empty()) return;
        const QByteArray message = name ? "event: " + QByteArray(name) + "\ndata: " + data + "\n\n" : data;
        publish_locked(message, warnings);
    }
    for (const auto& w : warnings) warn(w);
}

void WebServer::Impl::load_earlier_receipts()
{
    std::error_code ec;
    std::vector<std::uint64_t> numbers;
    for (const auto& entry : std::filesystem::directory_iterator(config.out_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("receipt-") || !name.ends_with(".png") || name.ends_with(".diff.png")) continue;
        const auto p = parse_receipt_path(std::string_view(name).substr(8));
        if (p && p->kind == ReceiptPath::Kind::png && PngWriter::file_name(p->number) == name)
            numbers.push_back(p->number);
    }
    std::sort(numbers.begin(), numbers.end());
    if (numbers.size() > WebLimits::receipts_listed)
        numbers.erase(numbers.begin(), numbers.end() - WebLimits::receipts_listed);
    for (auto n : numbers) {
        ReceiptEntry e;
        e.number = n;
        const QSize size =
            QImageReader(QString::fromStdString((config.out_dir / PngWriter::file_name(n)).string())).size();
        e.width = size.width();
        e.height = size.height();
        e.diff = std::filesystem::exists(config.out_dir / PngWriter::file_name(n, ".diff.png"), ec);
        receipts.push_back(std::move(e));
    }
}

namespace {

struct Listening {
    UniqueFd fd;
    int family = AF_INET;
    std::string url;
    std::string error;
};

// The first of the host's addresses that takes a listening socket, with the
// page's address as the system bound it (port 0 gives a free one).
Listening listen_on(const std::string& host_name, std::uint16_t port_number)
{
    Listening out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port_number);
    if (int rc = ::getaddrinfo(host_name.c_str(), service.c_str(), &hints, &found); rc != 0) {
        out.error = "--http: cannot resolve " + host_name + ": " + ::gai_strerror(rc);
        return out;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    std::string last_error = "no address";
    for (const addrinfo* ai = list.get(); ai && !out.fd.valid(); ai = ai->ai_next) {
        UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        const int one = 1;
        if (fd.valid()) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (!fd.valid() || ::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 ||
            ::listen(fd.get(), 128) != 0) {
            last_error = std::strerror(errno);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len);
        char host[NI_MAXHOST];
        char port[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<const sockaddr*>(&bound), len, host, sizeof host, port,
                          sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
            last_error = "cannot read the bound address";
            continue;
        }
        out.family = ai->ai_family;
        out.url = out.family == AF_INET6 ? "http://[" + std::string(host) + "]:" + port + "/"
                                         : "http://" + std::string(host) + ":" + port + "/";
        out.fd = std::move(fd);
    }
    if (!out.fd.valid())
        out.error = "--http: cannot listen on " + host_name + ":" + service + ": " + last_error;
    return out;
}

}  // namespace

Opened<WebServer> WebServer::start(const WebConfig& config, WebHooks hooks)
{
    Opened<WebServer> result;
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    impl->hooks = std::move(hooks);
    impl->check_host = !config.token;
    impl->context = std::make_unique<QObject>();
    unsigned char key[32];
    if (::getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
        result.error = std::string("--http: no random bytes for the login cookie: ") + std::strerror(errno);
        return result;
    }
    impl->session_key = hex(key);

    Listening listening = listen_on(config.host, config.port);
    if (!listening.fd.valid()) {
        result.error = std::move(listening.error);
        return result;
    }
    impl->url = std::move(listening.url);
    impl->listener = std::move(listening.fd);
    const int family = listening.family;
    impl->load_earlier_receipts();

    // The daemon closes the listening socket when it stops: it gets a
    // descriptor of its own.
    const int listen_fd = ::fcntl(impl->listener.get(), F_DUPFD_CLOEXEC, 0);
    impl->listener.reset();
    if (listen_fd < 0) {
        result.error = std::string("--http: ") + std::strerror(errno);
        return result;
    }
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (family == AF_INET6) flags |= MHD_USE_IPv6;
    Impl* raw = impl.get();
    impl->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &access, raw, MHD_OPTION_EXTERNAL_LOGGER, &log_message, raw,
        MHD_OPTION_LISTEN_SOCKET, listen_fd, MHD_OPTION_CONNECTION_LIMIT, WebLimits::connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, WebLimits::connections_per_address,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(WebLimits::connection_memory),
        MHD_OPTION_CONNECTION_TIMEOUT, WebLimits::idle_seconds, MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_NOTIFY_COMPLETED, &completed, nullptr, MHD_OPTION_END);
    if (!impl->daemon) {
        ::close(listen_fd);
        result.error = "--http: the HTTP server did not start on " + impl->url;
        return result;
    }
    impl->keepalive.callOnTimeout([raw] { raw->publish(nullptr, ": keepalive\n\n"); });
    impl->keepalive.start(keepalive_interval);
    impl->wake_timer.setSingleShot(true);
    impl->wake_timer.setTimerType(Qt::PreciseTimer);
    impl->wake_timer.callOnTimeout([raw] { raw->wake_clients(); });
    impl->paper_timer.setSingleShot(true);
    impl->paper_timer.callOnTimeout([raw] {
        raw->publish("paper", "{\"rows\":" + QByteArray::number(raw->paper_rows) +
                                  ",\"dpi\":" + QByteArray::number(raw->config.dpi) + "}");
    });
    result.source.reset(new WebServer(std::move(impl)));
    return result;
}

WebServer::WebServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebServer::~WebServer()
{
    // Queued work for the event loop is dropped with its context; every
    // suspended connection is let go before the server stops.
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        {
            std::lock_guard context_lock(impl_->context_mutex);
            impl_->context.reset();
        }
        for (const auto& job : impl_->jobs) {
            job->done = true;
            MHD_resume_connection(job->connection);
        }
        impl_->jobs.clear();
        for (const auto& client : impl_->clients)
            if (client->suspended) {
                client->suspended = false;
                MHD_resume_connection(client->connection);
            }
    }
    MHD_stop_daemon(impl_->daemon);
}

std::string WebServer::url() const { return impl_->url; }

void WebServer::set_state(const PrinterState& state)
{
    QJsonObject o;
    for (const auto& flag : state_flags)
        o[QString::fromLatin1(flag.name.data(), static_cast<qsizetype>(flag.name.size()))] =
            state.*flag.member;
    const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    {
        std::lock_guard lock(impl_->mutex);
        if (json == impl_->state_json) return;
        impl_->state_json = json;
    }
    impl_->publish("state", json);
}

void WebServer::receipt(std::uint64_t number, int width, int height, QByteArray json)
{
    ReceiptEntry e;
    e.number = number;
    e.width = width;
    e.height = height;
    if (json.size() <= static_cast<qsizetype>(WebLimits::file_bytes / 64)) e.json = std::move(json);
    std::lock_guard lock(impl_->mutex);
    impl_->receipts.push_back(std::move(e));
    while (impl_->receipts.size() > WebLimits::receipts_listed) impl_->receipts.pop_front();
}

void WebServer::receipt_checked(std::uint64_t number)
{
    std::error_code ec;
    const bool diff =
        std::filesystem::exists(impl_->config.out_dir / PngWriter::file_name(number, ".diff.png"), ec);
    QJsonObject o;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& e : impl_->receipts)
            if (e.number == number) {
                e.diff = diff;
                o = receipt_entry_json(e, impl_->config.dpi);
            }
    }
    impl_->paper_rows = 0;
    if (!o.isEmpty()) impl_->publish("receipt", QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void WebServer::event(const QJsonObject& line)
{
    const QByteArray json = QJsonDocument(line).toJson(QJsonDocument::Compact);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->log.push_back(json);
        while (impl_->log.size() > WebLimits::log_lines) impl_->log.pop_front();
    }
    impl_->publish("log", json);
}

void WebServer::paper_changed(int rows)
{
    impl_->paper_rows = rows;
    if (!impl_->paper_timer.isActive() && stream_clients() > 0) impl_->paper_timer.start(paper_interval);
}

int WebServer::stream_clients() const
{
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->clients.size());
}

}  // namespace vprinter
