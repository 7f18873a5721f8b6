// Serial lines: any device that is a tty.
#include "fd_transport_posix.h"
#include "serial_line.h"

#include "common/wait.h"
#include "debug_log.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

namespace tivren {
namespace {

// The system's constant for each of line::kRates, in the same order.
constexpr std::array<speed_t, line::kRates.size()> kSpeeds{
    B300,   B600,    B1200,   B1800,   B2400,   B4800,   B9600,   B19200,   B38400,
    B57600, B115200, B230400, B460800, B500000, B576000, B921600, B1000000, B2000000};

std::optional<speed_t> speed_constant(std::int32_t baud)
{
    for (std::size_t i = 0; i < kSpeeds.size(); ++i)
        if (line::kRates[i] == baud) return kSpeeds[i];
    return std::nullopt;
}

long baud_number(speed_t constant)
{
    for (std::size_t i = 0; i < kSpeeds.size(); ++i)
        if (kSpeeds[i] == constant) return line::kRates[i];
    return 0;
}

constexpr std::array<tcflag_t, 4> kSizes{CS5, CS6, CS7, CS8};  // 5 to 8 data bits

line::Framing framing(const termios& t)
{
    line::Framing f;
    f.baud = baud_number(::cfgetospeed(&t));
    for (std::size_t i = 0; i < kSizes.size(); ++i)
        if ((t.c_cflag & CSIZE) == kSizes[i]) f.data_bits = static_cast<int>(5 + i);
    f.parity = (t.c_cflag & PARENB) != 0;
    f.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return f;
}

constexpr milliseconds kSpinPause{5};

class SerialTransport final : public FdTransport {
public:
    SerialTransport(UniqueFd fd, bool software_flow)
        : FdTransport(std::move(fd), true), software_flow_(software_flow)
    {
        // UNIX 98 pseudo-terminal slaves have majors 136 to 143 (devices.txt).
        struct stat st {};
        pseudo_terminal_ = ::fstat(this->fd(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
                           major(st.st_rdev) <= 143;
    }
    SerialTransport(const SerialTransport&) = delete;
    SerialTransport& operator=(const SerialTransport&) = delete;

    Written write(std::span<const std::uint8_t> bytes, milliseconds stall_bound) override
    {
        return software_flow_ ? write_paced(bytes, stall_bound) : FdTransport::write(bytes, stall_bound);
    }
    Written write_realtime(std::span<const std::uint8_t> bytes, milliseconds stall_bound) override
    {
        return FdTransport::write(bytes, stall_bound);
    }

    void discard_input() override
    {
        // A flush would also lose an XON or XOFF the printer sent.
        if (software_flow_)
            take_flow_bytes();
        else
            ::tcflush(fd(), TCIFLUSH);
    }
    std::size_t discard_output() override
    {
        // A pseudo-terminal's flush drops bytes its peer has not read yet but
        // are counted nowhere; they go on, and its close does not wait for them.
        if (pseudo_terminal_) return 0;
        int queued = 0;
        if (::ioctl(fd(), TIOCOUTQ, &queued) != 0) queued = 0;
        ::tcflush(fd(), TCOFLUSH);
        return static_cast<std::size_t>(std::max(queued, 0));
    }

    Outcome<std::uint8_t> read_byte(Clock::time_point deadline) override
    {
        for (;;) {
            const auto b = FdTransport::read_byte(deadline);
            if (!b.ok() || !software_flow_ || !flow_.note(b.value)) return b;
        }
    }

    void wait_while_busy(milliseconds busy) override
    {
        // The printer starts on the command once it has left the line.
        int queued = 0;
        termios t{};
        if (::ioctl(fd(), TIOCOUTQ, &queued) == 0 && ::tcgetattr(fd(), &t) == 0)
            wait_output_queue(TIOCOUTQ, line_drain_bound(t, static_cast<std::size_t>(std::max(queued, 0)),
                                                         milliseconds(0)));
        const line::BusyWait wait(Clock::now(), busy);
        if (!software_flow_) {
            std::this_thread::sleep_until(wait.next(false));
            return;
        }
        // The printer holds XOFF while it is busy. Its XON ends the wait, even
        // for real-time requests, which otherwise go out under XOFF; a printer
        // still holding XOFF long after the busy time is left to the next
        // write's stall bound.
        for (;;) {
            take_flow_bytes();
            if (wait.over(Clock::now(), flow_.held())) return;
            const auto until = wait.next(flow_.held());
            const auto w = common::wait_for(fd(), POLLIN, until);
            // A hung-up line reads as readable for ever: nothing more will come.
            if (w.waited == common::Waited::Ready && !(w.revents & POLLIN))
                std::this_thread::sleep_until(until);
            if (w.waited == common::Waited::Failed) std::this_thread::sleep_for(kSpinPause);
        }
    }

    Code drain(milliseconds floor) override
    {
        int queued = 0;
        termios t{};
        if (::ioctl(fd(), TIOCOUTQ, &queued) != 0 || ::tcgetattr(fd(), &t) != 0) return Code::Success;
        const auto bound = line_drain_bound(t, static_cast<std::size_t>(std::max(queued, 0)), floor);
        if (wait_output_queue(TIOCOUTQ, bound)) return Code::Success;
        // Dropping the rest also keeps close() from waiting on the driver; a
        // pseudo-terminal's queue is not counted (see discard_output).
        int left = 0;
        if (pseudo_terminal_ || ::ioctl(fd(), TIOCOUTQ, &left) != 0)
            dropped_.reset();
        else
            dropped_ = static_cast<std::size_t>(std::max(left, 0));
        ::tcflush(fd(), TCOFLUSH);
        return Code::Timeout;
    }
    std::optional<std::size_t> dropped_by_drain() const override { return dropped_; }

private:
    // Reads what has arrived (at most 64 KiB), keeping only XON and XOFF.
    void take_flow_bytes()
    {
        std::uint8_t buf[512];
        for (int i = 0; i < 128; ++i) {
            const ssize_t r = ::read(fd(), buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            for (ssize_t k = 0; k < r; ++k) flow_.note(buf[k]);
        }
    }

    // Ordinary data waits while the printer holds XOFF; the stall bound runs
    // from the last byte taken, as for any write.
    Written write_paced(std::span<const std::uint8_t> bytes, milliseconds stall_bound)
    {
        std::size_t done = 0;
        auto deadline = Clock::now() + stall_bound;
        while (done < bytes.size()) {
            take_flow_bytes();
            if (Clock::now() >= deadline) return {Code::Timeout, done};
            const short events = flow_.held() ? POLLIN : POLLIN | POLLOUT;
            const auto w = common::wait_for(fd(), events, deadline);
            if (w.waited == common::Waited::Failed) return {Code::WriteFailed, done, errno};
            if (w.waited == common::Waited::TimedOut) return {Code::Timeout, done};
            // A hung-up line also reads as readable; nobody will take the rest.
            if (w.revents & (POLLERR | POLLHUP | POLLNVAL))
                return {Code::WriteFailed, done, (w.revents & POLLHUP) ? EPIPE : EIO};
            if (flow_.held() || !(w.revents & POLLOUT)) continue;
            const std::size_t n = std::min(line::kPacedChunk, bytes.size() - done);
            const ssize_t r = write_some(bytes.data() + done, n);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
                deadline = Clock::now() + stall_bound;
            } else if (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                return {Code::WriteFailed, done, errno};
            } else if (r < 0 && errno != EINTR) {
                std::this_thread::sleep_for(kSpinPause);  // some drivers report ready and then refuse
            }
        }
        return {Code::Success, done};
    }

    bool software_flow_;
    bool pseudo_terminal_ = false;
    std::optional<std::size_t> dropped_;
    line::Flow flow_;
};

// Raw, receiver on, no flow control, reads never wait (the caller bounds every wait).
void make_raw(termios& t)
{
    ::cfmakeraw(&t);
    t.c_cflag &= ~CRTSCTS;
    t.c_cflag |= CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

}  // namespace

std::optional<termios> line_settings(termios t, const SerialSettings& s)
{
    if (s.baud == 0) {
        // No settings given (a parallel-port name pointed at a tty): whatever
        // speed and framing the line has are the right ones; cfmakeraw would force 8N.
        constexpr tcflag_t framing = CSIZE | PARENB | PARODD | CSTOPB;
        const tcflag_t kept = t.c_cflag & framing;
        make_raw(t);
        t.c_cflag = (t.c_cflag & ~framing) | kept;
        return t;
    }
    if (!line::unsupported_setting(s).empty()) return std::nullopt;
    const auto speed = speed_constant(s.baud);
    if (!speed) return std::nullopt;
    make_raw(t);
    if (::cfsetispeed(&t, *speed) != 0 || ::cfsetospeed(&t, *speed) != 0) return std::nullopt;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= kSizes[static_cast<std::size_t>(s.data_bits - 5)];
    t.c_iflag &= ~INPCK;
    if (s.parity != 0) {
        t.c_cflag |= PARENB | (s.parity == 1 ? PARODD : 0);
        t.c_iflag |= INPCK;
    }
    if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
    // XON/XOFF from the printer is handled by SerialTransport: the kernel's IXON
    // would also hold back DLE EOT, which a printer answers while it holds XOFF.
    if (s.flow == 1) t.c_iflag |= IXOFF;
    if (s.flow == 2) t.c_cflag |= CRTSCTS;
    return t;
}

milliseconds line_drain_bound(const termios& t, std::size_t queued, milliseconds floor)
{
    return line::drain_bound(framing(t), queued, floor);
}

TransportPtr make_serial(UniqueFd fd, const SerialSettings& s, const std::string& path)
{
    termios current{};
    if (::tcgetattr(fd.get(), &current) != 0) {
        debug_errno("open", path, errno);
        return nullptr;
    }
    if (const auto why = line::unsupported_setting(s); !why.empty()) {
        debug_failure("open", path, "unsupported serial settings: " + why);
        return nullptr;
    }
    const auto wanted = line_settings(current, s);
    if (!wanted) {
        debug_failure("open", path, "the system does not take these serial settings");
        return nullptr;
    }
    if (::tcsetattr(fd.get(), TCSANOW, &*wanted) != 0) {
        debug_errno("open", path, errno);
        return nullptr;
    }
    // Input only: what an earlier session left queued for the printer is the
    // rest of its bytes (a pseudo-terminal's flush would drop what its peer has not read yet).
    ::tcflush(fd.get(), TCIFLUSH);
    return std::make_unique<SerialTransport>(std::move(fd), s.baud != 0 && s.flow == 1);
}

}  // namespace tivren
