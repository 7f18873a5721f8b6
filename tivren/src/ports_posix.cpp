// Port names on Linux: device paths, /dev defaults and the XDG and /etc ports files.
#include "ports.h"

#include "debug_log.h"
#include "unique_fd_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tivren {
namespace {

// A printer name as the scheduler takes one: at most 127 bytes, without
// control characters, space, slash, backslash, '?', quotes or '#'.
bool cups_queue_name(std::string_view name)
{
    if (name.empty() || name.size() > 127) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7f || std::string_view("/\\?'\"#").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

}  // namespace

std::optional<PortTarget> platform_target(std::string_view value)
{
    if (value.starts_with("/")) return PortTarget{PortTarget::Kind::Device, std::string(value), {}, {}};
    if (value.starts_with("cups:") && cups_queue_name(value.substr(5)))
        return PortTarget{PortTarget::Kind::Printer, std::string(value.substr(5)), {}, {}};
    return std::nullopt;
}

std::optional<PortTarget> direct_target(std::string_view name) { return platform_target(name); }

std::optional<PortTarget> default_target(std::string_view u, const PathExists& exists)
{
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

bool path_exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A device is also told by its node: a pseudo-terminal's number is reused by
// the next one opened, which is another peer, and a replugged device's node
// is made anew.
std::string platform_path_identity(const std::string& path)
{
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    std::string id = ec ? path : resolved.string();
    struct stat st {};
    if (::stat(id.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        id += " (device " + std::to_string(st.st_rdev) + " made " + std::to_string(st.st_ctim.tv_sec) + "." +
              std::to_string(st.st_ctim.tv_nsec) + ")";
    return id;
}

std::filesystem::path system_ports_file() { return std::filesystem::path(kSystemPortsFile); }

// Opened without waiting, so a FIFO in its place cannot hold POS_Open.
FileRead read_regular_file(const std::filesystem::path& path, std::size_t most, std::string& text)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd) return FileRead::Missing;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileRead::NotRegular;
    text.assign(most, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t r = ::read(fd.get(), text.data() + got, text.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    text.resize(got);
    return FileRead::Read;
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

}  // namespace tivren
