// Port names to transports: defaults, and TIVREN_PORT_<NAME> overrides.
#pragma once

#include "fd_transport.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tivren {

struct PortTarget {
    enum class Kind { Device, Tcp, File };
    Kind kind = Kind::Device;
    std::string path;  // Device, File
    std::string host;  // Tcp
    std::string port;  // Tcp

    bool operator==(const PortTarget&) const = default;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
using PathExists = std::function<bool(const std::string&)>;

// "/dev/x", "tcp:HOST:PORT" or "file:PATH"; nullopt for anything else.
std::optional<PortTarget> parse_override(std::string_view value);

std::optional<PortTarget> resolve_port(std::string_view name, const EnvLookup& env, const PathExists& exists);
std::optional<PortTarget> resolve_port(std::string_view name);  // the process environment

TransportPtr open_target(const PortTarget& target, const SerialSettings& settings);

}  // namespace tivren
