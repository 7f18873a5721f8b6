// A raw printer port: one TCP client at a time, the next served when it leaves.
#pragma once

#include "fd.h"
#include "opened.h"
#include "source/session.h"
#include "source/source.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>

#include <cstdint>
#include <memory>
#include <string>

namespace vprinter {

class TcpSource : public Source {
public:
    // idle_timeout: a client that sends nothing for this long is dropped (0:
    // never). receive_buffer: when pacing, the socket's receive buffer is
    // asked to be this small, so that the kernel does not take much more on
    // the printer's behalf than its own buffer holds (0: the system's default).
    static Opened<TcpSource> listen(Session& session, const std::string& host, std::uint16_t port,
                                    std::chrono::seconds idle_timeout, std::size_t receive_buffer = 0);

    TcpSource(Session& session, UniqueFd listener, std::string address, std::chrono::seconds idle_timeout);
    ~TcpSource() override;
    TcpSource(const TcpSource&) = delete;
    TcpSource& operator=(const TcpSource&) = delete;

    // HOST:PORT actually bound.
    std::string address() const override { return address_; }
    std::string title() const override { return "tcp " + address_; }

    void send(std::span<const std::uint8_t> bytes) override;
    void set_paused(bool paused) override;
    bool serial_flow_control() const override { return false; }
    void read_now() override;

    void disconnect_client() override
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
