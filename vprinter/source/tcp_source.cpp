#include "source/tcp_source.h"
#include "common/listen.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vprinter {
namespace {

std::string describe(const sockaddr_storage& addr, socklen_t len)
{
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    if (addr.ss_family == AF_INET6) return "[" + std::string(host) + "]:" + port;
    return std::string(host) + ":" + port;
}

// As many waiting connections as the system allows: the kernel caps the
// backlog at net.core.somaxconn (4096 by default since Linux 5.4, SOMAXCONN),
// and a client it queues waits its turn instead of being reset.
int listen_backlog()
{
    int limit = SOMAXCONN;
    if (std::FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
        int value = 0;
        if (std::fscanf(f, "%d", &value) == 1 && value > limit) limit = value;
        std::fclose(f);
    }
    return limit;
}

}  // namespace

Opened<TcpSource> TcpSource::listen(Session& session, const std::string& host, std::uint16_t port,
                                    std::chrono::seconds idle_timeout, std::size_t receive_buffer)
{
    Opened<TcpSource> result;
    auto listening =
        tivren::common::listen_tcp(host, port, listen_backlog(), static_cast<int>(receive_buffer));
    if (!listening.fd.valid()) {
        result.error = std::move(listening.error);
        return result;
    }
    result.source = std::make_unique<TcpSource>(
        session, std::move(listening.fd), describe(listening.bound, listening.bound_length), idle_timeout);
    return result;
}

TcpSource::TcpSource(Session& session, UniqueFd listener, std::string address,
                     std::chrono::seconds idle_timeout)
    : session_(session), listener_(std::move(listener)), address_(std::move(address)),
      accept_notifier_(std::make_unique<QSocketNotifier>(listener_.get(), QSocketNotifier::Read)),
      idle_timeout_(idle_timeout)
{
    session_.set_channel(this);
    idle_.setSingleShot(true);
    QObject::connect(&idle_, &QTimer::timeout, [this] {
        if (on_warning)
            on_warning("tcp: client sent nothing for " + std::to_string(idle_timeout_.count()) +
                       " s, disconnected");
        drop_client();
    });
    QObject::connect(accept_notifier_.get(), &QSocketNotifier::activated, [this] { accept_client(); });
}

TcpSource::~TcpSource()
{
    client_notifier_.reset();
    accept_notifier_.reset();
    session_.set_channel(nullptr);
}

void TcpSource::accept_client()
{
    UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return;  // the client gave up already, or a transient error
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A peer that vanished without a word (cable, crash, suspended host) is
    // found by keepalive probes within about a minute and a half.
    const int keep_idle = 60;
    const int keep_interval = 10;
    const int keep_count = 3;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, &keep_idle, sizeof keep_idle);
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, &keep_interval, sizeof keep_interval);
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPCNT, &keep_count, sizeof keep_count);
    client_ = std::move(fd);
    client_notifier_ = std::make_unique<QSocketNotifier>(client_.get(), QSocketNotifier::Read);
    client_notifier_->setEnabled(!paused_);
    QObject::connect(client_notifier_.get(), &QSocketNotifier::activated, [this] { readable(); });
    // The next client waits in the backlog until this one leaves.
    accept_notifier_->setEnabled(false);
    watch_idle();
    if (on_client) on_client(true);
}

// Only while the printer is reading: a client held back by a full buffer is
// not idle.
void TcpSource::watch_idle()
{
    if (idle_timeout_.count() > 0 && client_.valid() && !paused_)
        idle_.start(idle_timeout_);
    else
        idle_.stop();
}

void TcpSource::readable()
{
    const std::size_t room = session_.room();
    if (room == 0) {
        session_.hold_source();
        return;
    }
    std::uint8_t buffer[64 * 1024];
    const ssize_t n = ::recv(client_.get(), buffer, std::min(room, sizeof buffer), 0);
    if (n > 0) {
        watch_idle();
        session_.receive(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    drop_client();
}

void TcpSource::drop_client()
{
    idle_.stop();
    client_notifier_.reset();
    client_.reset();
    session_.disconnected();
    accept_notifier_->setEnabled(true);
    if (on_client) on_client(false);
}

void TcpSource::send(std::span<const std::uint8_t> bytes)
{
    if (!client_.valid()) return;
    const ssize_t n = ::send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n != static_cast<ssize_t>(bytes.size()) && n >= 0 && on_warning)
        on_warning("tcp: the client does not read its replies; some were dropped");
}

void TcpSource::read_now()
{
    if (client_.valid() && !paused_) readable();
}

void TcpSource::set_paused(bool paused)
{
    paused_ = paused;
    if (client_notifier_) client_notifier_->setEnabled(!paused);
    watch_idle();
}

}  // namespace vprinter
