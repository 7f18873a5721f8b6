// Printer devices (parallel, USB printer class) and device paths in general.
#include "fd_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tivren {
namespace {

class DeviceTransport final : public FdTransport {
public:
    DeviceTransport(UniqueFd fd, bool readable) : FdTransport(std::move(fd), readable) {}

    // Printer-class drivers report writable once their last transfer is done.
    Code drain(milliseconds bound) override
    {
        const auto deadline = Clock::now() + bound;
        for (;;) {
            pollfd p{fd(), POLLOUT, 0};
            const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
            const int pr = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
            if (pr > 0) return p.revents & (POLLERR | POLLHUP | POLLNVAL) ? Code::WriteFailed : Code::Success;
            if (pr == 0 || errno != EINTR || Clock::now() >= deadline) return Code::Timeout;
        }
    }
};

}  // namespace

TransportPtr open_device(const std::string& path, const SerialSettings& settings)
{
    constexpr int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    bool readable = true;
    UniqueFd fd(::open(path.c_str(), O_RDWR | flags));
    if (!fd) {
        // Some printer devices are write-only; status queries then answer NoAnswer.
        fd.reset(::open(path.c_str(), O_WRONLY | flags));
        readable = false;
    }
    if (!fd || !lock_exclusive(fd.get())) return nullptr;
    if (::isatty(fd.get())) {
        if (!readable) return nullptr;
        ::ioctl(fd.get(), TIOCEXCL);
        return make_serial(std::move(fd), settings);
    }
    return std::make_unique<DeviceTransport>(std::move(fd), readable);
}

}  // namespace tivren
