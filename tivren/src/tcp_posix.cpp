// tcp:HOST:PORT — a printer's raw TCP port.
#include "fd_transport_posix.h"

#include "common/wait.h"
#include "debug_log.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace tivren {
namespace {

// A printer that is switched off or unplugged sends nothing, not even a reset:
// keepalive probes notice it when idle, the user timeout when data waits unacknowledged.
constexpr int kKeepIdleSeconds = 5;
constexpr int kKeepIntervalSeconds = 2;
constexpr int kKeepProbes = 3;
constexpr unsigned kUserTimeoutMs = 10000;

struct AddrInfoFree {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

void set_liveness(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

UniqueFd connect_bounded(const addrinfo& a, Clock::time_point deadline, int& error)
{
    UniqueFd fd(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
    if (!fd) {
        error = errno;
        return {};
    }
    if (::connect(fd.get(), a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            return {};
        }
        const auto w = common::wait_for(fd.get(), POLLOUT, deadline);
        if (w.waited != common::Waited::Ready) {
            error = w.waited == common::Waited::TimedOut ? ETIMEDOUT : errno;
            return {};
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            error = err != 0 ? err : errno;
            return {};
        }
    }
    set_liveness(fd.get());
    return fd;
}

UniqueFd connect_to(const std::string& host, const std::string& port)
{
    const std::string target = "tcp:" + host + ":" + port;
    addrinfo hints{};  // any address family
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (host.empty()) return {};
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        debug_failure("connect", target, rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
        return {};
    }
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    const auto deadline = Clock::now() + kConnectBound;
    int error = ETIMEDOUT;
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        if (UniqueFd fd = connect_bounded(*a, deadline, error)) return fd;
    }
    debug_errno("connect", target, error);
    return {};
}

class TcpTransport final : public FdTransport {
public:
    TcpTransport(UniqueFd fd, std::string host, std::string port)
        : FdTransport(std::move(fd), true, Kind::Socket), host_(std::move(host)), port_(std::move(port))
    {}

    Written write(std::span<const std::uint8_t> bytes, milliseconds stall_bound) override
    {
        if (const Code c = reconnect_if_closed(); c != Code::Success) return {c, 0, ECONNRESET};
        return FdTransport::write(bytes, stall_bound);
    }

    bool ready_needs_reply() const override { return true; }
    // After a write cut short: what the printer has not acknowledged is
    // dropped by a reset, or the system would go on sending the command's tail.
    std::size_t discard_output() override
    {
        int queued = 0;
        if (::ioctl(fd(), SIOCOUTQ, &queued) != 0) queued = 0;
        const linger abort{1, 0};
        ::setsockopt(fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        replace_fd(UniqueFd());
        return static_cast<std::size_t>(std::max(queued, 0));
    }
    std::optional<std::size_t> dropped_by_drain() const override { return dropped_; }

    // The queue empties when the peer has acknowledged every byte; a printer
    // that prints slowly takes them slowly, so the wait lasts while it takes
    // any, up to kDrainCap. A reset (the printer restarted) ends the wait at
    // once: those bytes are lost. Bytes still queued when the wait gives up
    // are dropped for real: the connection is reset, or the system would go
    // on sending them after POS_Close said they were dropped, and the printer
    // would print the job that was given up on.
    Code drain(milliseconds) override
    {
        const auto cap = Clock::now() + kDrainCap;
        auto stalled_at = Clock::now() + kWriteStallBound;
        int least = -1;
        for (;;) {
            if (const int err = socket_error(); err != 0) {
                debug_errno("close", target(), err);
                return Code::WriteFailed;
            }
            int queued = 0;
            if (::ioctl(fd(), SIOCOUTQ, &queued) != 0 || queued <= 0) break;
            const auto now = Clock::now();
            if (least < 0 || queued < least) {
                least = queued;
                stalled_at = now + kWriteStallBound;
            }
            if (now >= stalled_at || now >= cap) {
                debug_failure("close", target(),
                              std::to_string(queued) + " bytes unacknowledged " +
                                  (now >= cap ? "after " + std::to_string(kDrainCap.count()) + " ms"
                                              : "and none taken for " +
                                                    std::to_string(kWriteStallBound.count()) + " ms"));
                dropped_ = static_cast<std::size_t>(queued);
                const linger abort{1, 0};
                ::setsockopt(fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                return Code::Timeout;
            }
            // No events asked: a reset or a full close still shows.
            const auto w = common::wait_for(fd(), 0, std::min({cap, stalled_at, now + milliseconds(10)}));
            if (w.waited == common::Waited::Ready && (w.revents & (POLLERR | POLLHUP)) &&
                socket_error() == 0) {
                debug_failure("close", target(),
                              "the printer closed the connection with bytes unacknowledged");
                return Code::WriteFailed;
            }
        }
        // Unread input at close() would reset the connection and lose what is queued.
        discard_input();
        return Code::Success;
    }

private:
    // Printers close an idle connection. Bytes sent after their close would
    // go nowhere yet count as sent, so a closed peer is noticed first and
    // the connection made again, once; but not when the peer refused or left
    // unacknowledged bytes of an earlier call, which are lost.
    Code reconnect_if_closed()
    {
        pollfd p{fd(), POLLRDHUP, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return Code::Success;
        const int err = socket_error();
        int unacknowledged = 0;
        ::ioctl(fd(), SIOCOUTQ, &unacknowledged);
        if (err != 0 || unacknowledged > 0) {
            debug_errno("send", target(), err != 0 ? err : ECONNRESET);
            return Code::WriteFailed;
        }
        debug_failure("send", target(), "the printer closed the connection; connecting again");
        UniqueFd fresh = connect_to(host_, port_);
        if (!fresh) return Code::WriteFailed;
        replace_fd(std::move(fresh));
        return Code::Success;
    }

    std::string target() const { return "tcp:" + host_ + ":" + port_; }
    int socket_error() const
    {
        int err = 0;
        socklen_t len = sizeof err;
        return ::getsockopt(fd(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 ? err : errno;
    }

    std::string host_;
    std::string port_;
    std::optional<std::size_t> dropped_;
};

}  // namespace

TransportPtr open_tcp(const std::string& host, const std::string& port)
{
    UniqueFd fd = connect_to(host, port);
    if (!fd) return nullptr;
    return std::make_unique<TcpTransport>(std::move(fd), host, port);
}

}  // namespace tivren
