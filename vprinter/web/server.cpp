/*
 * Starts the web server, stops it and feeds it the printer's state. start draws the session key,
 * binds the listening socket, loads earlier receipts, hands a duplicate of the socket to a
 * libmicrohttpd daemon with its own epoll thread, and sets up Qt timers for keepalives, batched
 * wakeups and paper updates. The destructor sets stopping, drops the context so no more work is
 * queued to the event loop, resumes every suspended job and stream connection, then stops the
 * daemon. set_state publishes the state's JSON only when it has changed.
 */
#include "web/web_server.h"
#include "web/server_impl.h"

#include "common/address.h"
#include "fd.h"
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

// Two lowercase hex digits per byte, high nibble first; {0x0f, 0xa0} gives "0fa0".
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

}  // namespace

Opened<WebServer> WebServer::start(const WebConfig& config, WebHooks hooks)
{
    Opened<WebServer> result;
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    impl->hooks = std::move(hooks);
    // Host checking is switched on only when no token is configured.
    impl->check_host = !config.token;
    impl->context = std::make_unique<QObject>();
    unsigned char key[32];
    // A short read is treated as failure, as is an error.
    if (::getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
        result.error = std::string("--http: no random bytes for the login cookie: ") + std::strerror(errno);
        return result;
    }
    // 32 random bytes give a 64-character session key.
    impl->session_key = hex(key);

    Listening listening = listen_on(config.host, config.port);
    if (!listening.fd.valid()) {
        result.error = std::move(listening.error);
        return result;
    }
    impl->url = std::move(listening.url);
    impl->listener = std::move(listening.fd);
    const int family = listening.family;
    // Earlier receipts are loaded before the daemon starts serving.
    impl->load_earlier_receipts();

    // The daemon closes the listening socket when it stops: it gets a
    // descriptor of its own.
    const int listen_fd = ::fcntl(impl->listener.get(), F_DUPFD_CLOEXEC, 0);
    // The original descriptor is closed here; only the duplicate, owned by the daemon, stays open.
    impl->listener.reset();
    if (listen_fd < 0) {
        result.error = std::string("--http: ") + std::strerror(errno);
        return result;
    }
    // Suspend and resume must be allowed for defer and the event stream to work.
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (family == AF_INET6) flags |= MHD_USE_IPv6;
    Impl* raw = impl.get();
    // raw stays valid after impl moves into the WebServer, since moving a unique_ptr does not move
    // the Impl; completed gets no closure.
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
    // Every keepalive_interval (15 s), a comment line in the event-stream format is sent, which is
    // shorter than the 30 s idle timeout.
    impl->keepalive.callOnTimeout([raw] { raw->publish(nullptr, ": keepalive\n\n"); });
    impl->keepalive.start(keepalive_interval);
    impl->wake_timer.setSingleShot(true);
    // A precise timer, because wake_delay is only 5 ms.
    impl->wake_timer.setTimerType(Qt::PreciseTimer);
    impl->wake_timer.callOnTimeout([raw] { raw->wake_clients(); });
    impl->paper_timer.setSingleShot(true);
    // When it fires, the latest paper_rows is sent together with the configured dpi.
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
        // stopping is set under mutex, so defer queues nothing after this point.
        impl_->stopping = true;
        {
            std::lock_guard context_lock(impl_->context_mutex);
            // Queued calls to the event loop are dropped along with their receiver.
            impl_->context.reset();
        }
        for (const auto& job : impl_->jobs) {
            // A done job keeps its default 503 reply, which handle sends once the connection
            // resumes.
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
    // The daemon is stopped outside the lock because its thread takes mutex in handle, and
    // MHD_stop_daemon waits for that thread.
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
        // An unchanged state publishes nothing.
        if (json == impl_->state_json) return;
        impl_->state_json = json;
    }
    impl_->publish("state", json);
}

}  // namespace vprinter
