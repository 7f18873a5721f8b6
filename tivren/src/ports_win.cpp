// Port names on Windows: COMn and LPTn as the system names them, device
// paths, printer:NAME, and the ports files under %APPDATA% and beside the DLL.
#include "handle_transport_win.h"
#include "ports.h"

namespace tivren {
namespace {

bool device_path(std::string_view s) { return s.starts_with("\\\\.\\") || s.starts_with("\\\\?\\"); }

// "com3" -> "\\.\COM3": the long form also reaches COM10 and above.
std::optional<PortTarget> system_port(std::string_view s)
{
    std::string upper(s);
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::string_view u(upper);
    if ((u.starts_with("COM") || u.starts_with("LPT")) && port_number(u.substr(3)))
        return PortTarget{PortTarget::Kind::Device, "\\\\.\\" + upper, {}, {}};
    return std::nullopt;
}

// The folder of tivren.dll itself, which may not be the program's.
std::filesystem::path library_dir()
{
    HMODULE self = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&library_dir), &self))
        return {};
    wchar_t path[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(self, path, static_cast<DWORD>(std::size(path)));
    if (n == 0 || n >= std::size(path)) return {};
    return std::filesystem::path(std::wstring(path, n)).parent_path();
}

}  // namespace

std::optional<PortTarget> platform_target(std::string_view value)
{
    if (value.starts_with("printer:")) {
        value.remove_prefix(8);
        if (value.empty()) return std::nullopt;
        return PortTarget{PortTarget::Kind::Printer, std::string(value), {}, {}};
    }
    if (device_path(value)) return PortTarget{PortTarget::Kind::Device, std::string(value), {}, {}};
    return system_port(value);
}

std::optional<PortTarget> direct_target(std::string_view name)
{
    if (name.starts_with("printer:") || device_path(name)) return platform_target(name);
    return std::nullopt;
}

std::optional<PortTarget> default_target(std::string_view upper, const PathExists&)
{
    return system_port(upper);
}

bool path_exists(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Windows paths are case-blind and take either slash.
std::string platform_path_identity(const std::string& path)
{
    std::string id = path;
    for (char& c : id) {
        if (c == '/') c = '\\';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return id;
}

std::filesystem::path system_ports_file()
{
    const auto dir = library_dir();
    return dir.empty() ? std::filesystem::path() : dir / "ports";
}

FileRead read_regular_file(const std::filesystem::path& path, std::size_t most, std::string& text)
{
    UniqueHandle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return FileRead::Missing;
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) return FileRead::NotRegular;
    text.assign(most, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        DWORD r = 0;
        if (!::ReadFile(h.get(), text.data() + got, static_cast<DWORD>(text.size() - got), &r, nullptr) ||
            r == 0)
            break;
        got += r;
    }
    text.resize(got);
    return FileRead::Read;
}

std::optional<std::filesystem::path> user_ports_file(const EnvLookup& env)
{
    if (const auto appdata = env("APPDATA"); appdata && !appdata->empty())
        return std::filesystem::path(*appdata) / "tivren" / "ports";
    return std::nullopt;
}

}  // namespace tivren
