#include "ports.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tivren {
namespace {

bool all_of(std::string_view s, int (*pred)(int))
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [&](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

int word_char(int c) { return std::isalnum(c) || c == '_'; }

// "3" -> 3; no sign, no leading zero, at most 3 digits.
std::optional<int> port_number(std::string_view s)
{
    if (s.size() > 3 || !all_of(s, std::isdigit) || s[0] == '0') return std::nullopt;
    return std::stoi(std::string(s));
}

}  // namespace

std::optional<PortTarget> parse_override(std::string_view value)
{
    if (value.starts_with("file:")) {
        value.remove_prefix(5);
        if (value.empty()) return std::nullopt;
        return PortTarget{PortTarget::Kind::File, std::string(value), {}, {}};
    }
    if (value.starts_with("tcp:")) {
        value.remove_prefix(4);
        const auto colon = value.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view host = value.substr(0, colon);
        const std::string_view port = value.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.empty() || port.size() > 5 || !all_of(port, std::isdigit)) return std::nullopt;
        const int p = std::stoi(std::string(port));
        if (p < 1 || p > 65535) return std::nullopt;
        return PortTarget{PortTarget::Kind::Tcp, {}, std::string(host), std::to_string(p)};
    }
    if (value.starts_with("/")) return PortTarget{PortTarget::Kind::Device, std::string(value), {}, {}};
    return std::nullopt;
}

std::optional<PortTarget> resolve_port(std::string_view name, const EnvLookup& env, const PathExists& exists)
{
    if (name.starts_with("/")) return PortTarget{PortTarget::Kind::Device, std::string(name), {}, {}};
    if (name.size() > 64 || !all_of(name, word_char)) return std::nullopt;

    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (const auto value = env("TIVREN_PORT_" + upper); value && !value->empty())
        return parse_override(*value);  // a bad override fails rather than falling back

    const std::string_view u(upper);
    if (u.starts_with("LPT")) {
        if (const auto n = port_number(u.substr(3))) {
            const std::string index = std::to_string(*n - 1);
            const std::string usb = "/dev/usb/lp" + index;
            return PortTarget{PortTarget::Kind::Device, exists(usb) ? usb : "/dev/lp" + index, {}, {}};
        }
    }
    if (u.starts_with("COM")) {
        if (const auto n = port_number(u.substr(3)))
            return PortTarget{PortTarget::Kind::Device, "/dev/ttyS" + std::to_string(*n - 1), {}, {}};
    }
    return std::nullopt;
}

std::optional<PortTarget> resolve_port(std::string_view name)
{
    return resolve_port(
        name,
        [](const std::string& var) -> std::optional<std::string> {
            const char* v = std::getenv(var.c_str());
            return v ? std::optional<std::string>(v) : std::nullopt;
        },
        [](const std::string& path) {
            struct stat st {};
            return ::stat(path.c_str(), &st) == 0;
        });
}

TransportPtr open_target(const PortTarget& t, const SerialSettings& settings)
{
    switch (t.kind) {
    case PortTarget::Kind::Device:
        return open_device(t.path, settings);
    case PortTarget::Kind::Tcp:
        return open_tcp(t.host, t.port);
    case PortTarget::Kind::File:
        return open_file(t.path);
    }
    return nullptr;
}

}  // namespace tivren
