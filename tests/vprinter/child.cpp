#include "child.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace vprinter::test {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

UniqueFd open_pty(const std::string& path, bool ixon)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fd;
    termios tio{};
    ::tcgetattr(fd.get(), &tio);
    ::cfmakeraw(&tio);
    if (ixon) tio.c_iflag |= IXON | IXOFF;
    ::tcsetattr(fd.get(), TCSANOW, &tio);
    return fd;
}

UniqueFd connect_tcp(const std::string& host_port)
{
    const auto colon = host_port.rfind(':');
    if (colon == std::string::npos) return {};
    const std::string host = host_port.substr(0, colon);
    const std::string port = host_port.substr(colon + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
    UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const bool ok = fd.valid() && ::connect(fd.get(), found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!ok) return {};
    ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
    return fd;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes, Ms timeout, std::vector<std::uint8_t>* read_sink)
{
    const auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        pollfd p{fd, static_cast<short>(POLLOUT | (read_sink ? POLLIN : 0)), 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
        if (read_sink && (p.revents & POLLIN)) {
            std::uint8_t buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) read_sink->insert(read_sink->end(), buffer, buffer + n);
        }
        if (p.revents & POLLOUT) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) bytes = bytes.subspan(static_cast<std::size_t>(n));
        } else if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return false;
        }
    }
    return true;
}

bool write_all(int fd, std::string_view bytes, Ms timeout)
{
    return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                     timeout);
}

std::vector<std::uint8_t> read_n(int fd, std::size_t n, Ms timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::vector<std::uint8_t> got;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) break;
        std::uint8_t buffer[256];
        const ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, n - got.size()));
        if (r > 0)
            got.insert(got.end(), buffer, buffer + r);
        else if (r == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace vprinter::test
