// Printer devices (parallel, USB printer class) and device paths in general.
#include "fd_transport_posix.h"

#include "common/wait.h"
#include "debug_log.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include <cerrno>

namespace tivren {
namespace {

class DeviceTransport final : public FdTransport {
public:
    DeviceTransport(UniqueFd fd, bool readable) : FdTransport(std::move(fd), readable) {}

    // Printer-class drivers report writable once their last transfer is done.
    Code drain(milliseconds bound) override
    {
        const auto w = common::wait_for(fd(), POLLOUT, Clock::now() + bound);
        if (w.waited != common::Waited::Ready) return Code::Timeout;
        return w.revents & (POLLERR | POLLHUP | POLLNVAL) ? Code::WriteFailed : Code::Success;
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
        const int read_write_error = errno;
        fd.reset(::open(path.c_str(), O_WRONLY | flags));
        readable = false;
        if (!fd) {
            debug_errno("open", path, read_write_error);
            return nullptr;
        }
    }
    if (!lock_exclusive(fd.get())) {
        debug_errno("open", path, errno == EWOULDBLOCK ? EBUSY : errno);
        return nullptr;
    }
    if (::isatty(fd.get())) {
        if (!readable) {
            debug_failure("open", path, "a serial line that cannot be read");
            return nullptr;
        }
        return make_serial(std::move(fd), settings, path);
    }
    return std::make_unique<DeviceTransport>(std::move(fd), readable);
}

}  // namespace tivren
