// tcp:HOST:PORT — a printer's raw TCP port, through Winsock.
#include "debug_log.h"
#include "handle_transport_win.h"

// Winsock first: the others build on its types.
#include <winsock2.h>

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace tivren {
namespace {

// A printer that is switched off or unplugged sends nothing, not even a reset:
// keepalive probes notice it when idle, the retransmission limit when data waits.
constexpr ULONG kKeepIdleMs = 5000;
constexpr ULONG kKeepIntervalMs = 2000;
constexpr DWORD kMaxRetransmitSeconds = 10;
constexpr int kTcpMaxRt = 5;  // TCP_MAXRT, as ws2ipdef.h numbers it

// Winsock is started for as long as a socket of ours lives.
struct WinsockSession {
    bool started = false;
    WinsockSession()
    {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession()
    {
        if (started) ::WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
};

class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(SOCKET s) : s_(s) {}
    UniqueSocket(UniqueSocket&& o) noexcept : s_(std::exchange(o.s_, INVALID_SOCKET)) {}
    UniqueSocket& operator=(UniqueSocket&& o) noexcept
    {
        if (this != &o) {
            reset();
            s_ = std::exchange(o.s_, INVALID_SOCKET);
        }
        return *this;
    }
    ~UniqueSocket() { reset(); }
    SOCKET get() const { return s_; }
    explicit operator bool() const { return s_ != INVALID_SOCKET; }
    void reset()
    {
        if (s_ != INVALID_SOCKET) ::closesocket(s_);
        s_ = INVALID_SOCKET;
    }

private:
    SOCKET s_ = INVALID_SOCKET;
};

struct AddrInfoFree {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

enum class Ready { Yes, TimedOut, Failed };

// select() on one socket until `deadline`, in slices of at most a second.
Ready wait_socket(SOCKET s, bool for_write, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        const long slice = static_cast<long>(std::clamp<long long>(left, 0, 1000));
        fd_set set, errors;
        FD_ZERO(&set);
        FD_ZERO(&errors);
        FD_SET(s, &set);
        FD_SET(s, &errors);
        timeval tv{slice / 1000, (slice % 1000) * 1000};
        const int r = ::select(0, for_write ? nullptr : &set, for_write ? &set : nullptr, &errors, &tv);
        if (r > 0) return Ready::Yes;
        if (r == SOCKET_ERROR) return Ready::Failed;
        if (Clock::now() >= deadline) return Ready::TimedOut;
    }
}

int socket_error(SOCKET s)
{
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return ::WSAGetLastError();
    return err;
}

// SIO_TCP_INFO, version 0, as Windows 10 1703 and later fill it; mstcpip.h
// declares it only for builds that require those systems, and older ones
// refuse the request.
struct TcpInfoV0 {
    int state;  // TCPSTATE
    ULONG mss;
    ULONG64 connection_time_ms;
    BOOLEAN timestamps_enabled;
    ULONG rtt_us, min_rtt_us, bytes_in_flight, cwnd, snd_wnd, rcv_wnd, rcv_buf;
    ULONG64 bytes_out, bytes_in;
    ULONG bytes_reordered, bytes_retrans, fast_retrans, dup_acks_in, timeout_episodes;
    UCHAR syn_retrans;
};
constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);
// TCPSTATE values after our FIN was sent.
constexpr int kTcpClosed = 0, kTcpFinWait2 = 6, kTcpTimeWait = 10;

std::optional<int> tcp_state(SOCKET s)
{
    DWORD version = 0;
    TcpInfoV0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(s, kSioTcpInfo, &version, sizeof version, &info, sizeof info, &returned, nullptr,
                   nullptr) != 0 ||
        returned < sizeof info.state)
        return std::nullopt;
    return info.state;
}

// Our FIN, and so every byte before it, was acknowledged.
bool fin_acknowledged(int state)
{
    return state == kTcpFinWait2 || state == kTcpTimeWait || state == kTcpClosed;
}

void set_liveness(SOCKET s)
{
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
    tcp_keepalive keep{1, kKeepIdleMs, kKeepIntervalMs};
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &returned, nullptr, nullptr);
    ::setsockopt(s, IPPROTO_TCP, kTcpMaxRt, reinterpret_cast<const char*>(&kMaxRetransmitSeconds),
                 sizeof kMaxRetransmitSeconds);
}

UniqueSocket connect_bounded(const addrinfo& a, Clock::time_point deadline, int& error)
{
    UniqueSocket s(::socket(a.ai_family, a.ai_socktype, a.ai_protocol));
    if (!s) {
        error = ::WSAGetLastError();
        return {};
    }
    u_long nonblocking = 1;
    if (::ioctlsocket(s.get(), FIONBIO, &nonblocking) != 0) {
        error = ::WSAGetLastError();
        return {};
    }
    if (::connect(s.get(), a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            error = ::WSAGetLastError();
            return {};
        }
        // A refused connect shows in the error set, a made one in the write set.
        const Ready r = wait_socket(s.get(), true, deadline);
        if (r != Ready::Yes) {
            error = r == Ready::TimedOut ? WSAETIMEDOUT : ::WSAGetLastError();
            return {};
        }
        if (const int err = socket_error(s.get()); err != 0) {
            error = err;
            return {};
        }
    }
    set_liveness(s.get());
    return s;
}

UniqueSocket connect_to(const std::string& host, const std::string& port)
{
    const std::string target = "tcp:" + host + ":" + port;
    if (host.empty()) return {};
    addrinfo hints{};  // any address family
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        debug_errno("connect", target, rc);
        return {};
    }
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    const auto deadline = Clock::now() + kConnectBound;
    int error = WSAETIMEDOUT;
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        if (UniqueSocket s = connect_bounded(*a, deadline, error)) return s;
    }
    debug_errno("connect", target, error);
    return {};
}

class TcpTransport final : public Transport {
public:
    TcpTransport(std::unique_ptr<WinsockSession> session, UniqueSocket s, std::string host, std::string port)
        : session_(std::move(session)), s_(std::move(s)), host_(std::move(host)), port_(std::move(port))
    {}

    Written write(std::span<const std::uint8_t> bytes, milliseconds stall_bound) override
    {
        if (const Code c = reconnect_if_closed(); c != Code::Success) return {c, 0, WSAECONNRESET};
        std::size_t done = 0;
        auto deadline = Clock::now() + stall_bound;
        while (done < bytes.size()) {
            const int n = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 16));
            const int r = ::send(s_.get(), reinterpret_cast<const char*>(bytes.data() + done), n, 0);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
                deadline = Clock::now() + stall_bound;
                continue;
            }
            if (r == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK)
                return {Code::WriteFailed, done, ::WSAGetLastError()};
            const Ready w = wait_socket(s_.get(), true, deadline);
            if (w == Ready::TimedOut) return {Code::Timeout, done};
            if (w == Ready::Failed) return {Code::WriteFailed, done, ::WSAGetLastError()};
            if (const int err = socket_error(s_.get()); err != 0) return {Code::WriteFailed, done, err};
        }
        return {Code::Success, done};
    }
    bool readable() const override { return true; }
    void discard_input() override
    {
        char sink[512];
        for (int i = 0; i < 128; ++i)  // at most 64 KiB of stale bytes
            if (::recv(s_.get(), sink, sizeof sink, 0) <= 0) return;
    }
    Outcome<std::uint8_t> read_byte(Clock::time_point deadline) override
    {
        for (;;) {
            char b = 0;
            const int r = ::recv(s_.get(), &b, 1, 0);
            if (r == 1) return static_cast<std::uint8_t>(b);
            if (r == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return Code::NoAnswer;  // closed or reset
            if (wait_socket(s_.get(), false, deadline) != Ready::Yes) return Code::NoAnswer;
        }
    }
    bool ready_needs_reply() const override { return true; }

    // The FIN queued behind the data is acknowledged only after every byte
    // before it: the connection's state says so where the system reports it
    // (SIO_TCP_INFO), else the printer's own close is the proof. Bytes still
    // unacknowledged at the bound are dropped for real by a reset, or the
    // system would deliver them after POS_Close said they were dropped.
    Code drain(milliseconds bound) override
    {
        const std::string target = "tcp:" + host_ + ":" + port_;
        // A reset (the printer restarted) lost what was queued: no wait for that.
        if (const int err = socket_error(s_.get()); err != 0) {
            debug_errno("close", target, err);
            return Code::WriteFailed;
        }
        if (::shutdown(s_.get(), SD_SEND) != 0) {
            debug_errno("close", target, ::WSAGetLastError());
            return Code::WriteFailed;
        }
        const auto deadline = Clock::now() + bound;
        bool peer_closed = false;
        for (;;) {
            // Unread replies would reset the connection at close: read past them.
            char sink[512];
            int r = 0;
            while (!peer_closed && (r = ::recv(s_.get(), sink, sizeof sink, 0)) > 0) {}
            if (r == 0) peer_closed = true;
            if (r < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
                debug_errno("close", target, ::WSAGetLastError());
                return Code::WriteFailed;
            }
            const auto state = tcp_state(s_.get());
            if (state ? fin_acknowledged(*state) : peer_closed) return Code::Success;
            if (Clock::now() >= deadline) break;
            // With the state to poll, look again soon; without it only the
            // printer's close (or reset) can end the wait early.
            const auto until = state ? std::min(deadline, Clock::now() + milliseconds(10)) : deadline;
            if (peer_closed)
                std::this_thread::sleep_until(until);
            else if (wait_socket(s_.get(), false, until) == Ready::Failed)
                return Code::WriteFailed;
        }
        debug_failure("close", target,
                      tcp_state(s_.get()) ? "the printer did not acknowledge every byte in time; reset"
                                          : "the printer did not close the connection in time (this system "
                                            "cannot tell what it acknowledged); reset");
        const linger abort{1, 0};
        ::setsockopt(s_.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
        s_.reset();
        return Code::Timeout;
    }

private:
    // Printers close an idle connection. Bytes sent after their close would
    // go nowhere yet count as sent, so a closed peer is noticed first and the
    // connection made again, once; not when it was reset, which loses data.
    Code reconnect_if_closed()
    {
        if (wait_socket(s_.get(), false, Clock::now()) != Ready::Yes) return Code::Success;
        // What waits to be read (a status frame, a late reply) is stale: read
        // past it, or it would hide the end of the stream behind it.
        char sink[512];
        int r = 0;
        for (int i = 0; i < 128; ++i)  // at most 64 KiB
            if ((r = ::recv(s_.get(), sink, sizeof sink, 0)) <= 0) break;
        if (r > 0 || (r < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK)) return Code::Success;
        const std::string target = "tcp:" + host_ + ":" + port_;
        if (r < 0) {
            debug_errno("send", target, ::WSAGetLastError());
            return Code::WriteFailed;
        }
        debug_failure("send", target, "the printer closed the connection; connecting again");
        UniqueSocket fresh = connect_to(host_, port_);
        if (!fresh) return Code::WriteFailed;
        s_ = std::move(fresh);
        return Code::Success;
    }

    std::unique_ptr<WinsockSession> session_;  // outlives the socket
    UniqueSocket s_;
    std::string host_;
    std::string port_;
};

}  // namespace

TransportPtr open_tcp(const std::string& host, const std::string& port)
{
    auto session = std::make_unique<WinsockSession>();
    if (!session->started) {
        debug_failure("connect", "tcp:" + host + ":" + port, "Winsock did not start");
        return nullptr;
    }
    UniqueSocket s = connect_to(host, port);
    if (!s) return nullptr;
    return std::make_unique<TcpTransport>(std::move(session), std::move(s), host, port);
}

}  // namespace tivren
