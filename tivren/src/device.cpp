// Printer devices (parallel, USB printer class) and device paths in general.
#include "fd_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <thread>

namespace tivren {
namespace {

class DeviceTransport final : public FdTransport {
 public:
  DeviceTransport(UniqueFd fd, bool readable) : FdTransport(std::move(fd), readable) {}

  // Printer-class drivers report writable once their last transfer is done.
  Code drain(milliseconds bound) override {
    pollfd p{fd(), POLLOUT, 0};
    const int pr = ::poll(&p, 1, static_cast<int>(bound.count()));
    return pr > 0 ? Code::Success : Code::Timeout;
  }
};

}  // namespace

TransportPtr open_device(const std::string& path, const SerialSettings& settings) {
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
