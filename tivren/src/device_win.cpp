// Device names: COMn and LPTn (\\.\ forms) and other device paths.
#include "debug_log.h"
#include "handle_transport_win.h"

#include <algorithm>
#include <cctype>

namespace tivren {
namespace {

// Parallel ports take bytes but give no replies back through ReadFile.
bool parallel_port(std::string path)
{
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto name = path.substr(path.find_last_of("\\/") + 1);
    return name.starts_with("LPT");
}

class DeviceTransport final : public HandleTransport {
public:
    DeviceTransport(UniqueHandle h, bool readable) : HandleTransport(std::move(h), readable, 4096) {}
};

}  // namespace

TransportPtr open_device(const std::string& path, const SerialSettings& settings)
{
    // No sharing: a second user of the port is refused, as a lock does elsewhere.
    constexpr DWORD flags = FILE_FLAG_OVERLAPPED;
    bool readable = true;
    UniqueHandle h(
        ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!h) {
        const DWORD read_write_error = ::GetLastError();
        // Some printer devices are write-only; status queries then answer NoAnswer.
        h.reset(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr));
        readable = false;
        if (!h) {
            debug_errno("open", path, static_cast<int>(read_write_error));
            return nullptr;
        }
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetCommState(h.get(), &dcb)) {
        if (!readable) {
            debug_failure("open", path, "a serial line that cannot be read");
            return nullptr;
        }
        return make_serial(std::move(h), settings, path);
    }
    return std::make_unique<DeviceTransport>(std::move(h), readable && !parallel_port(path));
}

}  // namespace tivren
