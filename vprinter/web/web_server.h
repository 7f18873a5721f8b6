// --http: the running printer on a web page and an HTTP interface
// (README.md, "The web page and HTTP interface"). The server runs on a thread
// of its own; everything it asks of the printer is queued to the event loop's
// thread, and what it shows is a snapshot the event loop updates, so no
// client, however slow, holds up the printer.
#pragma once

#include "core/printer.h"
#include "opened.h"
#include "pipeline/events.h"
#include "pipeline/finished_receipt.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vprinter {

struct WebConfig {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    // When set, every request needs it (a bearer header or the login cookie).
    std::optional<std::string> token;
    std::filesystem::path out_dir;
    int dpi = 203;
};

// Run on the event loop's thread.
struct WebHooks {
    // A control line ("paper-out on"); empty when applied, else why not.
    std::function<std::string(std::string_view)> control;
    // One fault line as in --faults; empty when taken, else why not.
    std::function<std::string(std::string_view)> fault;
    // The paper printed and not yet cut as PNG; empty when there is none.
    std::function<QByteArray()> current_png;
    std::function<void(const std::string&)> warn;
};

// Limits the server holds every client to.
struct WebLimits {
    static constexpr unsigned connections = 256;
    static constexpr unsigned connections_per_address = 128;
    // Request line and headers must fit in this (and the reply's buffer).
    static constexpr std::size_t connection_memory = 32 * 1024;
    static constexpr unsigned idle_seconds = 30;
    static constexpr std::size_t body = 4096;
    // Events queued for one event-stream client before it is dropped.
    static constexpr std::size_t stream_queue = 256 * 1024;
    static constexpr std::size_t receipts_listed = 500;
    static constexpr std::size_t log_lines = 500;
    static constexpr std::uint64_t file_bytes = 64u << 20;
};

// A sink of the receipts (listed before their path is printed, shown with
// their comparison once checked) and of the events (the page's log).
class WebServer : public ReceiptSink, public EventSink {
public:
    static Opened<WebServer> start(const WebConfig& config, WebHooks hooks);
    ~WebServer() override;
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // http://HOST:PORT/ as bound.
    std::string url() const;

    // From the event loop's thread:
    void set_state(const PrinterState& state);
    // A written receipt, listed at once; announced to the page once its
    // checks have run (receipt).
    void listed(const FinishedReceipt& r) override;
    void receipt(FinishedReceipt& r) override;
    // One event-log line.
    void event(const QJsonObject& line) override;
    // The paper not yet cut has grown to rows.
    void paper_changed(int rows);
    // Event-stream clients connected now.
    int stream_clients() const;

    struct Impl;

private:
    explicit WebServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Equal by their SHA-256, compared in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// "123" of "/api/receipts/123.png": digits only, 1..999999999, and the rest.
struct ReceiptPath {
    std::uint64_t number = 0;
    enum class Kind { png, json, diff } kind = Kind::png;
};
std::optional<ReceiptPath> parse_receipt_path(std::string_view rest);

}  // namespace vprinter
