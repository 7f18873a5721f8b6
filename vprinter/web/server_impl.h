// The web server's inside, shared by the files that each do one of its jobs:
// routes, authentication, the receipt list, the event stream, the listener.
#pragma once

#include "web/web_server.h"

#include "common/address.h"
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

inline constexpr const char* cookie_name = "tivren_session";
// Event-stream clients at once; each may hold WebLimits::stream_queue.
inline constexpr int max_stream_clients = 100;
inline constexpr auto keepalive_interval = std::chrono::seconds(15);
// The page is told of a growing receipt at most this often.
inline constexpr auto paper_interval = std::chrono::milliseconds(100);
// Events are handed to the server in batches this far apart at most.
inline constexpr auto wake_delay = std::chrono::milliseconds(5);

inline std::string header(MHD_Connection* c, const char* name, MHD_ValueKind kind = MHD_HEADER_KIND)
{
    const char* value = MHD_lookup_connection_value(c, kind, name);
    return value ? std::string(value) : std::string();
}

inline bool has_header(MHD_Connection* c, const char* name)
{
    return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name) != nullptr;
}

inline QByteArray reason_json(std::string_view reason)
{
    return QJsonDocument(QJsonObject{{"error", QString::fromUtf8(reason.data(),
                                                                 static_cast<qsizetype>(reason.size()))}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}
inline std::string_view host_of(std::string_view host)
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

inline Reply refuse(unsigned status, std::string_view reason)
{
    return {status, "application/json", reason_json(reason), {}};
}

inline MHD_Result send(MHD_Connection* c, const Reply& reply)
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
QJsonObject receipt_entry_json(const ReceiptEntry& e, int dpi);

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

// The server's callbacks (routes.cpp) and its listening socket (listener.cpp).
MHD_Result access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char* upload_data, size_t* upload_size, void** con_cls);
void completed(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode);
void log_message(void* cls, const char* format, va_list args);

struct Listening {
    UniqueFd fd;
    int family = AF_INET;
    std::string url;
    std::string error;
};
// The first of the host's addresses that takes a listening socket, with the
// page's address as the system bound it (port 0 gives a free one).
Listening listen_on(const std::string& host_name, std::uint16_t port_number);

}  // namespace vprinter
