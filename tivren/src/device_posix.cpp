// Printer devices (parallel, USB printer class) and device paths in general.
#include "fd_transport_posix.h"

#include "common/wait.h"
#include "debug_log.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <poll.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

namespace tivren {
namespace {

// A FIFO's reader (a program standing in for a printer) shows how far it has
// read: FIONREAD counts what waits in the pipe.
class FifoTransport final : public FdTransport {
public:
    explicit FifoTransport(UniqueFd fd) : FdTransport(std::move(fd), false) {}

    Code drain(milliseconds) override
    {
        const auto cap = Clock::now() + kDrainCap;
        auto stalled_at = Clock::now() + kWriteStallBound;
        int least = -1;
        for (;;) {
            int queued = 0;
            if (::ioctl(fd(), FIONREAD, &queued) != 0 || queued <= 0) return Code::Success;
            const auto now = Clock::now();
            if (least < 0 || queued < least) {
                least = queued;
                stalled_at = now + kWriteStallBound;
            }
            // What the pipe holds cannot be taken back; the reader may still read it.
            if (now >= stalled_at || now >= cap) return Code::Timeout;
            pollfd p{fd(), 0, 0};
            ::poll(&p, 1, 10);
            if (p.revents & (POLLERR | POLLHUP)) {
                // The reader left: after reading everything, or leaving bytes nobody will read.
                int left = 0;
                return ::ioctl(fd(), FIONREAD, &left) == 0 && left > 0 ? Code::WriteFailed : Code::Success;
            }
        }
    }
};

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

TransportPtr open_fifo(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        debug_failure("open", path,
                      errno == ENXIO ? "a FIFO that no program is reading" : std::strerror(errno));
        return nullptr;
    }
    if (struct stat st{}; ::fstat(fd.get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        debug_failure("open", path, "not a FIFO any more");
        return nullptr;
    }
    if (!lock_exclusive(fd.get())) {
        debug_errno("open", path, errno == EWOULDBLOCK ? EBUSY : errno);
        return nullptr;
    }
    return std::make_unique<FifoTransport>(std::move(fd));
}

}  // namespace

TransportPtr open_device(const std::string& path, const SerialSettings& settings)
{
    constexpr int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // A regular file takes the job as a file: port does, after what it holds.
        if (S_ISREG(st.st_mode)) return open_file(path);
        // A FIFO opened for reading too would read its own job back as status
        // replies: written only, and only while a reader has it open (ENXIO otherwise).
        if (S_ISFIFO(st.st_mode)) return open_fifo(path);
    }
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
    if (struct stat opened{};
        ::fstat(fd.get(), &opened) == 0 && !S_ISCHR(opened.st_mode) && !S_ISBLK(opened.st_mode)) {
        // Replaced by a file or FIFO since it was looked at.
        debug_failure("open", path, "not a device");
        return nullptr;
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
