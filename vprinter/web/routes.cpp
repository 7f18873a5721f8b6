/*
 * Receives libmicrohttpd's callbacks and routes each request. access hands every call to
 * Impl::handle. On a connection's first call, handle creates a Request, checks admission and
 * answers a GET at once; for a POST it gathers the body over later calls and then calls
 * serve_post. Work that needs the printer goes through defer: the connection is suspended, the
 * function is queued to the event loop through context, and finish stores the reply and resumes
 * the connection, whose next handle call sends that reply. completed frees the Request, and
 * log_message throttles the daemon's own messages into warn.
 */
#include "web/server_impl.h"

namespace vprinter {

MHD_Result access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char* upload_data, size_t* upload_size, void** con_cls)
{
    // cls is the Impl pointer that start passes to MHD_start_daemon as the access handler's
    // closure.
    return static_cast<WebServer::Impl*>(cls)->handle(c, url, method, upload_data, upload_size, con_cls);
}

void completed(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode)
{
    // Takes ownership of the Request that handle stored and deletes it, dropping its share of any
    // Job; when no Request was made, the pointer is null and nothing is freed.
    std::unique_ptr<Request> request(static_cast<Request*>(*con_cls));
    *con_cls = nullptr;
}

// The server's own messages (bad requests, limits reached), at most one a
// second so that a flood of bad requests cannot flood the log.
void log_message(void* cls, const char* format, va_list args)
{
    // The throttle's state is static, so all calls share it; a default time_point means nothing
    // has been logged yet.
    static std::chrono::steady_clock::time_point last;
    static int held = 0;
    const auto now = std::chrono::steady_clock::now();
    // Example: messages at 0.0 s, 0.3 s, 0.7 s and 1.2 s; the first is logged, the next two are
    // held, and the one at 1.2 s is logged with " (2 more not shown)".
    if (last != std::chrono::steady_clock::time_point{} && now - last < std::chrono::seconds(1)) {
        ++held;
        return;
    }
    last = now;
    char text[512];
    // vsnprintf truncates longer messages to 511 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    // std::exchange reads the held count and resets it to zero in one step.
    if (held > 0) line += " (" + std::to_string(std::exchange(held, 0)) + " more not shown)";
    auto* impl = static_cast<WebServer::Impl*>(cls);
    // Its own lock: the server may log from within a call made under the other.
    std::lock_guard lock(impl->context_mutex);
    // The destructor resets context under context_mutex, so a message logged after that is dropped
    // rather than queued to a deleted object.
    if (impl->context)
        QMetaObject::invokeMethod(
            impl->context.get(), [impl, line] { impl->warn("http: " + line); }, Qt::QueuedConnection);
}

MHD_Result WebServer::Impl::handle(MHD_Connection* c, std::string_view url, std::string_view method,
                                   const char* upload_data, size_t* upload_size, void** con_cls)
{
    // con_cls is null on a request's first call; libmicrohttpd passes the same pointer back on
    // every later call for that request.
    auto* request = static_cast<Request*>(*con_cls);
    if (!request) {
        auto made = std::make_unique<Request>();
        request = made.get();
        *con_cls = made.release();
        if (auto refusal = admit(c, url, method)) return send(c, *refusal);
        if (method != "POST") return serve_get(c, url, *request);
        // Returning MHD_YES without a response asks libmicrohttpd for the POST body, which arrives
        // in the calls that follow.
        return MHD_YES;
    }
    // A request with a job is called again only after finish or the destructor resumes it; the
    // reply is read under mutex because finish writes it from the event loop's thread.
    if (request->job) {
        std::unique_lock lock(mutex);
        const Reply reply = request->job->done
                                ? request->job->reply
                                : refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "the printer is stopping");
        lock.unlock();
        return send(c, reply);
    }
    // A body chunk is marked consumed by zeroing *upload_size. Past WebLimits::body the data is
    // dropped but still read, so the refusal can be sent at the end; with 4096, chunks of 3000 and
    // then 2000 set too_big and leave the body at 3000.
    if (*upload_size > 0) {
        if (request->body.size() + *upload_size > WebLimits::body)
            request->too_big = true;
        else
            request->body.append(upload_data, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    // The final call, with *upload_size at 0, answers the whole request.
    if (request->too_big) return send(c, refuse(MHD_HTTP_CONTENT_TOO_LARGE, "request body too large"));
    return serve_post(c, url, *request);
}

MHD_Result WebServer::Impl::defer(MHD_Connection* c, Request& request, std::function<Reply()> fn)
{
    // The Job is shared by the Request, the jobs list and the queued lambda, so it stays alive
    // whichever of them finishes last.
    auto job = std::make_shared<Job>();
    job->connection = c;
    {
        std::lock_guard lock(mutex);
        // While stopping, the job's default reply, a 503 with "the printer is stopping", is sent
        // at once.
        if (stopping) return send(c, job->reply);
        jobs.push_back(job);
        request.job = job;
        // The connection is suspended under mutex, so finish, which takes the same mutex, cannot
        // resume it before it is suspended.
        MHD_suspend_connection(c);
        // context_mutex is taken after mutex, the lock order the destructor also follows.
        std::lock_guard context_lock(context_mutex);
        QMetaObject::invokeMethod(
            context.get(), [this, job, fn = std::move(fn)] { finish(job, fn()); }, Qt::QueuedConnection);
    }
    return MHD_YES;
}

void WebServer::Impl::finish(const std::shared_ptr<Job>& job, Reply reply)
{
    std::lock_guard lock(mutex);
    // The destructor may already have marked the job done and resumed the connection itself;
    // returning here avoids a second resume.
    if (job->done) return;
    job->done = true;
    job->reply = std::move(reply);
    // Removing the job from jobs keeps the destructor from resuming the connection again.
    std::erase(jobs, job);
    // Once resumed, the daemon calls handle again, which sends job->reply.
    MHD_resume_connection(job->connection);
}

MHD_Result WebServer::Impl::serve_get(MHD_Connection* c, std::string_view url, Request& request)
{
    if (url == "/") {
        Reply r;
        r.type = "text/html; charset=utf-8";
        // The page is compiled-in bytes, copied into the reply's body.
        r.body = QByteArray(web_page().data(), static_cast<qsizetype>(web_page().size()));
        // Allows only the page's inline script and style, images from the server or blob URLs, and
        // requests back to the server; the page cannot be framed.
        r.headers.push_back({"Content-Security-Policy",
                             "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                             "img-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'"});
        r.headers.push_back({"Referrer-Policy", "no-referrer"});
        return send(c, r);
    }
    if (url == "/api/receipts") return send(c, receipts_list());
    if (url == "/api/state") {
        // set_state replaces state_json under this mutex.
        std::lock_guard lock(mutex);
        return send(c, Reply{MHD_HTTP_OK, "application/json", state_json, {}});
    }
    if (url == "/api/log") {
        Reply r;
        r.type = "application/x-ndjson";
        std::lock_guard lock(mutex);
        // One log entry per line, matching the newline-delimited JSON type.
        for (const auto& line : log) r.body += line + '\n';
        return send(c, r);
    }
    if (url == "/api/events") return serve_stream(c);
    if (url == "/api/current.png") {
        // Hooks run on the event loop's thread, so the PNG is produced through defer; 204 means no
        // uncut paper.
        return defer(c, request, [this] {
            const QByteArray png = hooks.current_png ? hooks.current_png() : QByteArray();
            if (png.isEmpty()) return Reply{MHD_HTTP_NO_CONTENT, "image/png", {}, {}};
            return Reply{MHD_HTTP_OK, "image/png", png, {}};
        });
    }
    constexpr std::string_view receipts_prefix = "/api/receipts/";
    if (url.starts_with(receipts_prefix)) {
        // Only the part after the prefix is parsed, for example "12.png".
        const auto path = parse_receipt_path(url.substr(receipts_prefix.size()));
        if (!path)
            return send(c, refuse(MHD_HTTP_BAD_REQUEST, "a receipt is asked for by number, e.g. 12.png"));
        return serve_file(c, *path);
    }
    return send(c, refuse(MHD_HTTP_NOT_FOUND, "no such page"));
}

MHD_Result WebServer::Impl::serve_post(MHD_Connection* c, std::string_view url, Request& request)
{
    // The login form's token is compared with same_secret; with no token configured, every login
    // gets the 401 login page.
    if (url == "/login") {
        const QUrlQuery form(
            QString::fromUtf8(request.body.data(), static_cast<qsizetype>(request.body.size())));
        const std::string given = form.queryItemValue("token", QUrl::FullyDecoded).toStdString();
        if (!config.token || !same_secret(given, *config.token))
            return send(c, login_page(MHD_HTTP_UNAUTHORIZED));
        Reply r{MHD_HTTP_SEE_OTHER, "text/plain", "logged in\n", {}};
        r.headers.push_back({"Location", "/"});
        // The cookie carries session_key, which start draws at random each time the server starts.
        r.headers.push_back({"Set-Cookie", std::string(cookie_name) + "=" + session_key +
                                               "; Path=/; HttpOnly; SameSite=Strict"});
        return send(c, r);
    }
    QJsonParseError error{};
    // fromRawData wraps the body without copying it; request.body outlives doc within this call.
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(request.body.data(), static_cast<qsizetype>(request.body.size())), &error);
    // Every other POST route needs a JSON object body.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return send(c, refuse(MHD_HTTP_BAD_REQUEST, "the body is no JSON object"));
    const QJsonObject o = doc.object();
    if (url == "/api/state") {
        // Checked whole here, applied in order there, as control lines.
        std::vector<std::string> lines;
        // Every key is checked before any line is applied, so one bad key refuses the whole body.
        // "clear": true goes to the front and "clear": false is dropped; {"X": true, "clear":
        // true} becomes ["clear", "X on"].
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
        // Lines are applied in order; the first refusal returns at once, and the lines before it
        // stay applied.
        return defer(c, request, [this, lines] {
            for (const auto& line : lines)
                if (auto why = hooks.control(line); !why.empty()) return refuse(MHD_HTTP_BAD_REQUEST, why);
            std::lock_guard lock(mutex);
            return Reply{MHD_HTTP_OK, "application/json", state_json, {}};
        });
    }
    if (url == "/api/faults") {
        const QJsonValue line = o.value("line");
        // The body must hold exactly one key, "line", with a string value.
        if (!line.isString() || o.size() != 1)
            return send(c, refuse(MHD_HTTP_BAD_REQUEST, "send {\"line\": \"after-ms 0 paper-out on\"}"));
        std::string text = line.toString().toStdString();
        // A newline is refused, so each request carries a single fault line.
        if (text.find('\n') != std::string::npos)
            return send(c, refuse(MHD_HTTP_BAD_REQUEST, "one fault line at a time"));
        return defer(c, request, [this, text] {
            if (auto why = hooks.fault(text); !why.empty()) return refuse(MHD_HTTP_BAD_REQUEST, why);
            return Reply{MHD_HTTP_OK, "application/json", "{\"taken\":true}\n", {}};
        });
    }
    return send(c, refuse(MHD_HTTP_NOT_FOUND, "no such page"));
}

}  // namespace vprinter
