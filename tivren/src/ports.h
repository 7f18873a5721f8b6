// Port names to transports: defaults, the ports files and TIVREN_PORT_<NAME>.
#pragma once

#include "port_open.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tivren {

struct PortTarget {
    enum class Kind { Device, Tcp, File, Printer };  // Printer: a spooler queue
    Kind kind = Kind::Device;
    std::string path;  // Device, File, Printer
    std::string host;  // Tcp
    std::string port;  // Tcp

    bool operator==(const PortTarget&) const = default;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
using PathExists = std::function<bool(const std::string&)>;

inline constexpr std::string_view kSystemPortsFile = "/etc/tivren/ports";
inline constexpr std::size_t kPortsFileCap = 64 * 1024;  // read no more of a ports file

// "tcp:HOST:PORT", "file:PATH" or a target of this platform (platform_target);
// nullopt for anything else.
std::optional<PortTarget> parse_override(std::string_view value);

// "NAME = target" lines, names upper-cased; blank lines and lines starting
// with '#' are skipped, bad lines reported (under TIVREN_DEBUG) and skipped;
// a later line for a name replaces an earlier one.
std::map<std::string, PortTarget> parse_ports_file(std::string_view text, std::string_view origin);

// The user's ports file (per platform): $XDG_CONFIG_HOME/tivren/ports or ~/.config/tivren/ports;
// %APPDATA%\tivren\ports on Windows.
std::optional<std::filesystem::path> user_ports_file(const EnvLookup& env);

// The variable, then the user's file, then `system_file` (none when empty), then the defaults.
std::optional<PortTarget> resolve_port(std::string_view name, const EnvLookup& env, const PathExists& exists,
                                       const std::filesystem::path& system_file = {});
std::optional<PortTarget> resolve_port(std::string_view name);  // the process environment and files

// Why `name` names no port, for the debug line: the variable's value when one is set.
std::string unknown_port_reason(std::string_view name);

// "3" -> 3; no sign, no leading zero, at most 3 digits.
std::optional<int> port_number(std::string_view s);

// At most kPortsFileCap bytes of a regular file; empty otherwise.
std::string read_ports_file(const std::filesystem::path& path);

TransportPtr open_target(const PortTarget& target, const SerialSettings& settings);

// What tells two targets apart as ports, whatever the spelling of their names:
// host and queue names case-blind, paths resolved (platform_path_identity).
PortTarget port_identity(const PortTarget& target);

// Per platform: ports_posix.cpp, ports_win.cpp.
// A target written in an override or ports file that is neither tcp: nor file:.
std::optional<PortTarget> platform_target(std::string_view value);
// A port name that is itself a target (a device path), taken as it is.
std::optional<PortTarget> direct_target(std::string_view name);
// What COMn and LPTn (upper case) mean when nothing overrides them.
std::optional<PortTarget> default_target(std::string_view upper, const PathExists& exists);
bool path_exists(const std::string& path);
// One spelling for every path naming the same file or device.
std::string platform_path_identity(const std::string& path);
// The ports file every user of this system (or of this copy of the library) shares; none when empty.
std::filesystem::path system_ports_file();
enum class FileRead { Missing, NotRegular, Read };
// Up to `most` bytes of `path` into `text` when it is a regular file, opened without waiting.
FileRead read_regular_file(const std::filesystem::path& path, std::size_t most, std::string& text);

}  // namespace tivren
