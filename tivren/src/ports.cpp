#include "ports.h"

#include "common/address.h"
#include "common/text.h"
#include "debug_log.h"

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

std::string upper_case(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

using tivren::common::trim;

std::string lower_case(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool valid_name(std::string_view name) { return name.size() <= 64 && all_of(name, word_char); }

}  // namespace

std::optional<int> port_number(std::string_view s)
{
    if (s.size() > 3 || !all_of(s, std::isdigit) || s[0] == '0') return std::nullopt;
    return std::stoi(std::string(s));
}

std::optional<PortTarget> parse_override(std::string_view value)
{
    if (value.starts_with("file:")) {
        value.remove_prefix(5);
        if (value.empty()) return std::nullopt;
        return PortTarget{PortTarget::Kind::File, std::string(value), {}, {}};
    }
    if (value.starts_with("tcp:")) {
        value.remove_prefix(4);
        const auto address = common::parse_host_port(value);
        if (!address || address->host.empty() || address->port == 0) return std::nullopt;
        return PortTarget{PortTarget::Kind::Tcp, {}, address->host, std::to_string(address->port)};
    }
    return platform_target(value);
}

std::map<std::string, PortTarget> parse_ports_file(std::string_view text, std::string_view origin)
{
    std::map<std::string, PortTarget> table;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        const std::string_view name = trim(line.substr(0, equals));
        const auto target = equals == std::string_view::npos || !valid_name(name)
                                ? std::nullopt
                                : parse_override(trim(line.substr(equals + 1)));
        if (!target) {
            debug_failure("read", std::string(origin) + ":" + std::to_string(number),
                          "not NAME = /dev/..., tcp:HOST:PORT or file:PATH; line ignored");
            continue;
        }
        table.insert_or_assign(upper_case(name), *target);
    }
    return table;
}

std::optional<PortTarget> resolve_port(std::string_view name, const EnvLookup& env, const PathExists& exists,
                                       const std::filesystem::path& system_file)
{
    if (auto direct = direct_target(name)) return direct;
    if (!valid_name(name)) return std::nullopt;

    const std::string upper = upper_case(name);
    if (const auto value = env("TIVREN_PORT_" + upper); value && !value->empty())
        return parse_override(*value);  // a bad override fails rather than falling back

    if (const auto user = user_ports_file(env)) {
        const auto table = parse_ports_file(read_ports_file(*user), user->string());
        if (const auto it = table.find(upper); it != table.end()) return it->second;
    }
    if (!system_file.empty()) {
        const auto table = parse_ports_file(read_ports_file(system_file), system_file.string());
        if (const auto it = table.find(upper); it != table.end()) return it->second;
    }

    return default_target(upper, exists);
}

std::optional<PortTarget> resolve_port(std::string_view name)
{
    return resolve_port(
        name,
        [](const std::string& var) -> std::optional<std::string> {
            const char* v = std::getenv(var.c_str());
            return v ? std::optional<std::string>(v) : std::nullopt;
        },
        path_exists, system_ports_file());
}

std::string unknown_port_reason(std::string_view name)
{
    if (valid_name(name)) {
        const std::string variable = "TIVREN_PORT_" + upper_case(name);
        if (const char* v = std::getenv(variable.c_str()); v && v[0] != '\0')
            return "unknown port name: " + variable + "=\"" + v +
                   "\" is not a device path, tcp:HOST:PORT or file:PATH";
    }
    return "unknown port name: not COMn, LPTn or a device path, and no TIVREN_PORT_ variable or ports-file "
           "line names it";
}

std::string read_ports_file(const std::filesystem::path& path)
{
    std::string text;
    switch (read_regular_file(path, kPortsFileCap + 1, text)) {
    case FileRead::Missing:
        return {};
    case FileRead::NotRegular:
        debug_failure("read", path.string(), "not a regular file; ignored");
        return {};
    case FileRead::Read:
        break;
    }
    if (text.size() > kPortsFileCap) {
        debug_failure("read", path.string(), "longer than 64 KiB; the rest is ignored");
        text.resize(kPortsFileCap);
    }
    return text;
}

PortTarget port_identity(const PortTarget& t)
{
    PortTarget id = t;
    switch (t.kind) {
    case PortTarget::Kind::Device:
    case PortTarget::Kind::File:
        id.path = platform_path_identity(t.path);
        break;
    case PortTarget::Kind::Tcp:
        id.host = lower_case(t.host);
        break;
    case PortTarget::Kind::Printer:
        id.path = lower_case(t.path);  // the scheduler's and the spooler's names are case-blind
        break;
    }
    return id;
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
    case PortTarget::Kind::Printer:
        return open_printer(t.path);
    }
    return nullptr;
}

}  // namespace tivren
