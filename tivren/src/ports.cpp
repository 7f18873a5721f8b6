#include "ports.h"

#include "common/address.h"
#include "debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

std::string_view trimmed(std::string_view s)
{
    constexpr std::string_view blank = " \t\r";
    const auto first = s.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

bool valid_name(std::string_view name) { return name.size() <= 64 && all_of(name, word_char); }

// At most kPortsFileCap bytes of a regular file; empty otherwise. Opened
// without waiting, so a FIFO in its place cannot hold POS_Open.
std::string read_capped(const std::filesystem::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd) return {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        debug_failure("read", path.string(), "not a regular file; ignored");
        return {};
    }
    std::string text(kPortsFileCap + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t r = ::read(fd.get(), text.data() + got, text.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    if (got > kPortsFileCap) {
        debug_failure("read", path.string(), "longer than 64 KiB; the rest is ignored");
        got = kPortsFileCap;
    }
    text.resize(got);
    return text;
}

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
        const auto address = common::parse_host_port(value);
        if (!address || address->host.empty() || address->port == 0) return std::nullopt;
        return PortTarget{PortTarget::Kind::Tcp, {}, address->host, std::to_string(address->port)};
    }
    if (value.starts_with("/")) return PortTarget{PortTarget::Kind::Device, std::string(value), {}, {}};
    return std::nullopt;
}

std::map<std::string, PortTarget> parse_ports_file(std::string_view text, std::string_view origin)
{
    std::map<std::string, PortTarget> table;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        const std::string_view name = trimmed(line.substr(0, equals));
        const auto target = equals == std::string_view::npos || !valid_name(name)
                                ? std::nullopt
                                : parse_override(trimmed(line.substr(equals + 1)));
        if (!target) {
            debug_failure("read", std::string(origin) + ":" + std::to_string(number),
                          "not NAME = /dev/..., tcp:HOST:PORT or file:PATH; line ignored");
            continue;
        }
        table.insert_or_assign(upper_case(name), *target);
    }
    return table;
}

std::optional<std::filesystem::path> user_ports_file(const EnvLookup& env)
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    if (const auto config = env("XDG_CONFIG_HOME"); config && config->starts_with("/"))
        return std::filesystem::path(*config) / "tivren" / "ports";
    if (const auto home = env("HOME"); home && home->starts_with("/"))
        return std::filesystem::path(*home) / ".config" / "tivren" / "ports";
    return std::nullopt;
}

std::optional<PortTarget> resolve_port(std::string_view name, const EnvLookup& env, const PathExists& exists,
                                       const std::filesystem::path& system_file)
{
    if (name.starts_with("/")) return PortTarget{PortTarget::Kind::Device, std::string(name), {}, {}};
    if (!valid_name(name)) return std::nullopt;

    const std::string upper = upper_case(name);
    if (const auto value = env("TIVREN_PORT_" + upper); value && !value->empty())
        return parse_override(*value);  // a bad override fails rather than falling back

    if (const auto user = user_ports_file(env)) {
        const auto table = parse_ports_file(read_capped(*user), user->string());
        if (const auto it = table.find(upper); it != table.end()) return it->second;
    }
    if (!system_file.empty()) {
        const auto table = parse_ports_file(read_capped(system_file), system_file.string());
        if (const auto it = table.find(upper); it != table.end()) return it->second;
    }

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
        },
        std::filesystem::path(kSystemPortsFile));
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
