// "HOST:PORT", "[V6]:PORT" and "PORT" as written on command lines and in port settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivren::common {

struct HostPort {
    std::string host;  // empty when the text gave only a port
    std::uint16_t port = 0;
    bool operator==(const HostPort&) const = default;
};

// The host is what comes before the last colon, brackets taken off; a colon
// with nothing before it is refused. The port is 0-65535 in decimal digits.
std::optional<HostPort> parse_host_port(std::string_view text);

// Whether HOST names this machine's loopback only (127.0.0.0/8, ::1, localhost).
bool loopback_host(std::string_view host);

}  // namespace tivren::common
