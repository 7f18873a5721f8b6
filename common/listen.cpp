#include "common/listen.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tivren::common {

Listening listen_tcp(const std::string& host, std::uint16_t port, int backlog, int receive_buffer)
{
    Listening out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        out.error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return out;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    std::string last_error = "no address";
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (!fd.valid()) {
            last_error = std::strerror(errno);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (receive_buffer > 0)
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), backlog) != 0) {
            last_error = std::strerror(errno);
            continue;
        }
        out.bound_length = sizeof out.bound;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&out.bound), &out.bound_length);
        out.family = ai->ai_family;
        out.fd = std::move(fd);
        return out;
    }
    out.error = "cannot listen on " + host + ":" + service + ": " + last_error;
    return out;
}

}  // namespace tivren::common
