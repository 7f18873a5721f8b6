// A raw printer port: one TCP client at a time, the next served when it leaves.
#pragma once

#include "fd.h"
#include "opened.h"
#include "session.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>

#include <cstdint>
#include <memory>
#include <string>

namespace vprinter {

class TcpSource : public Channel {
public:
    // idle_timeout: a client that sends nothing for this long is dropped (0: never).
    static Opened<TcpSource> listen(Session& session, const std::string& host, std::uint16_t port,
                                    std::chrono::seconds idle_timeout);

    TcpSource(Session& session, UniqueFd listener, std::string address, std::chrono::seconds idle_timeout);
    ~TcpSource() override;
    TcpSource(const TcpSource&) = delete;
    TcpSource& operator=(const TcpSource&) = delete;

    // HOST:PORT actually bound.
    const std::string& address() const { return address_; }

    void send(std::span<const std::uint8_t> bytes) override;
    void set_paused(bool paused) override;
    bool serial_flow_control() const override { return false; }
    void read_now() override;

    std::function<void(const std::string&)> on_warning;
    // A client came (true) or went (false).
    std::function<void(bool)> on_client;

    // Drops the current client, as a printer that closes the connection.
    void disconnect_client()
    {
        if (client_.valid()) drop_client();
    }

private:
    void accept_client();
    void readable();
    void drop_client();
    void watch_idle();

    Session& session_;
    UniqueFd listener_;
    std::string address_;
    std::unique_ptr<QSocketNotifier> accept_notifier_;
    UniqueFd client_;
    std::unique_ptr<QSocketNotifier> client_notifier_;
    bool paused_ = false;
    std::chrono::seconds idle_timeout_;
    QTimer idle_;
};

}  // namespace vprinter
