// Port names to transports: defaults, the ports files and TIVREN_PORT_<NAME>.
#pragma once

#include "fd_transport.h"

#include <filesystem>
#include <functional>
#include <map>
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

inline constexpr std::string_view kSystemPortsFile = "/etc/tivren/ports";
inline constexpr std::size_t kPortsFileCap = 64 * 1024;  // read no more of a ports file

// "/dev/x", "tcp:HOST:PORT" or "file:PATH"; nullopt for anything else.
std::optional<PortTarget> parse_override(std::string_view value);

// "NAME = target" lines, names upper-cased; blank lines and lines starting
// with '#' are skipped, bad lines reported (under TIVREN_DEBUG) and skipped;
// a later line for a name replaces an earlier one.
std::map<std::string, PortTarget> parse_ports_file(std::string_view text, std::string_view origin);

// The user's ports file: $XDG_CONFIG_HOME/tivren/ports, or ~/.config/tivren/ports.
std::optional<std::filesystem::path> user_ports_file(const EnvLookup& env);

// The variable, then the user's file, then `system_file` (none when empty), then the defaults.
std::optional<PortTarget> resolve_port(std::string_view name, const EnvLookup& env, const PathExists& exists,
                                       const std::filesystem::path& system_file = {});
std::optional<PortTarget> resolve_port(std::string_view name);  // the process environment and files

TransportPtr open_target(const PortTarget& target, const SerialSettings& settings);

}  // namespace tivren
