#include "web/server_impl.h"

namespace vprinter {

namespace {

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
