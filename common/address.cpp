#include "common/address.h"

#include <charconv>

namespace tivren::common {

std::optional<HostPort> parse_host_port(std::string_view text)
{
    HostPort out;
    std::string_view port = text;
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.empty()) return std::nullopt;
        out.host = std::string(host);
        port = text.substr(colon + 1);
    }
    unsigned value = 0;
    const char* end = port.data() + port.size();
    const auto [stop, ec] = std::from_chars(port.data(), end, value);
    if (port.empty() || port.size() > 5 || ec != std::errc{} || stop != end || value > 65535)
        return std::nullopt;
    out.port = static_cast<std::uint16_t>(value);
    return out;
}

bool loopback_host(std::string_view host)
{
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    // 127.0.0.0/8, in dotted decimal only.
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    std::size_t at = 0;
    while (at <= host.size()) {
        const auto end = std::min(host.find('.', at), host.size());
        unsigned value = 0;
        const auto part = host.substr(at, end - at);
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || ec != std::errc{} || ptr != part.data() + part.size() ||
            value > 255)
            return false;
        ++parts;
        at = end + 1;
    }
    return parts == 4;
}

}  // namespace tivren::common
