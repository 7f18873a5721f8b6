#include "web/server_impl.h"
#include "common/listen.h"

namespace vprinter {

Listening listen_on(const std::string& host_name, std::uint16_t port_number)
{
    Listening out;
    auto listening = tivren::common::listen_tcp(host_name, port_number, 128);
    if (!listening.fd.valid()) {
        out.error = "--http: " + listening.error;
        return out;
    }
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&listening.bound), listening.bound_length, host,
                      sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        out.error = "--http: cannot read the bound address of " + host_name;
        return out;
    }
    out.family = listening.family;
    out.url = out.family == AF_INET6 ? "http://[" + std::string(host) + "]:" + port + "/"
                                     : "http://" + std::string(host) + ":" + port + "/";
    out.fd = std::move(listening.fd);
    return out;
}

}  // namespace vprinter
