// A listening TCP socket on the first of a host's addresses that takes one.
#pragma once

#include "common/unique_fd.h"

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace tivren::common {

struct Listening {
    UniqueFd fd;  // non-blocking, close-on-exec; invalid on failure
    int family = 0;
    sockaddr_storage bound{};  // the address as the system bound it (port 0 gives a free one)
    socklen_t bound_length = 0;
    std::string error;  // "cannot resolve HOST: ..." or "cannot listen on HOST:PORT: ..."
};

// receive_buffer: when not 0, set before listen so that accepted connections
// inherit it and the window they offer is scaled to it (tcp(7)).
Listening listen_tcp(const std::string& host, std::uint16_t port, int backlog, int receive_buffer = 0);

}  // namespace tivren::common
