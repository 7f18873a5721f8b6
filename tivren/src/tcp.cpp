// tcp:HOST:PORT — a printer's raw TCP port.
#include "fd_transport.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

namespace tivren {
namespace {

class TcpTransport final : public FdTransport {
public:
    explicit TcpTransport(UniqueFd fd) : FdTransport(std::move(fd), true, Kind::Socket) {}

    Code drain(milliseconds bound) override
    {
        const bool sent = wait_output_queue(SIOCOUTQ, bound);
        // Unread input at close() would reset the connection and lose what is queued.
        discard_input();
        return sent ? Code::Success : Code::Timeout;
    }
};

struct AddrInfoFree {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

UniqueFd connect_bounded(const addrinfo& a, Clock::time_point deadline)
{
    UniqueFd fd(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
    if (!fd) return {};
    if (::connect(fd.get(), a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return {};
        for (;;) {
            const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return {};
            pollfd p{fd.get(), POLLOUT, 0};
            const int pr = ::poll(&p, 1, static_cast<int>(left));
            if (pr < 0 && errno == EINTR) continue;
            if (pr <= 0) return {};
            break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return {};
    }
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

TransportPtr open_tcp(const std::string& host, const std::string& port)
{
    addrinfo hints{};  // any address family
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return nullptr;
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    const auto deadline = Clock::now() + kConnectBound;
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        if (UniqueFd fd = connect_bounded(*a, deadline)) return std::make_unique<TcpTransport>(std::move(fd));
    }
    return nullptr;
}

}  // namespace tivren
