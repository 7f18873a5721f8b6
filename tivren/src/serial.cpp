// Serial lines: any device that is a tty.
#include "fd_transport.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <optional>
#include <utility>

namespace tivren {
namespace {

std::optional<speed_t> baud_constant(std::int32_t baud)
{
    static constexpr std::array<std::pair<std::int32_t, speed_t>, 18> rates{{{300, B300},
                                                                             {600, B600},
                                                                             {1200, B1200},
                                                                             {1800, B1800},
                                                                             {2400, B2400},
                                                                             {4800, B4800},
                                                                             {9600, B9600},
                                                                             {19200, B19200},
                                                                             {38400, B38400},
                                                                             {57600, B57600},
                                                                             {115200, B115200},
                                                                             {230400, B230400},
                                                                             {460800, B460800},
                                                                             {500000, B500000},
                                                                             {576000, B576000},
                                                                             {921600, B921600},
                                                                             {1000000, B1000000},
                                                                             {2000000, B2000000}}};
    for (const auto& [rate, constant] : rates)
        if (rate == baud) return constant;
    return std::nullopt;
}

std::optional<tcflag_t> size_flag(std::int32_t bits)
{
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    case 8:
        return CS8;
    default:
        return std::nullopt;
    }
}

class SerialTransport final : public FdTransport {
public:
    explicit SerialTransport(UniqueFd fd) : FdTransport(std::move(fd), true) {}

    void discard_input() override { ::tcflush(fd(), TCIFLUSH); }
    void discard_output() override { ::tcflush(fd(), TCOFLUSH); }

    Code drain(milliseconds bound) override
    {
        if (wait_output_queue(TIOCOUTQ, bound)) return Code::Success;
        // Dropping the rest also keeps close() from waiting on the driver.
        ::tcflush(fd(), TCOFLUSH);
        return Code::Timeout;
    }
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
    const auto speed = baud_constant(s.baud);
    const auto size = size_flag(s.data_bits);
    if (!speed || !size || s.parity < 0 || s.parity > 2 || (s.stop_bits != 0 && s.stop_bits != 2) ||
        s.flow < 0 || s.flow > 2)
        return std::nullopt;
    make_raw(t);
    if (::cfsetispeed(&t, *speed) != 0 || ::cfsetospeed(&t, *speed) != 0) return std::nullopt;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= *size;
    t.c_iflag &= ~INPCK;
    if (s.parity != 0) {
        t.c_cflag |= PARENB | (s.parity == 1 ? PARODD : 0);
        t.c_iflag |= INPCK;
    }
    if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
    // XON/XOFF is safe: status replies always have bit 0 clear, so never 0x11 or 0x13.
    if (s.flow == 1) t.c_iflag |= IXON | IXOFF;
    if (s.flow == 2) t.c_cflag |= CRTSCTS;
    return t;
}

TransportPtr make_serial(UniqueFd fd, const SerialSettings& s)
{
    termios current{};
    if (::tcgetattr(fd.get(), &current) != 0) return nullptr;
    const auto wanted = line_settings(current, s);
    if (!wanted || ::tcsetattr(fd.get(), TCSANOW, &*wanted) != 0) return nullptr;
    ::tcflush(fd.get(), TCIOFLUSH);
    return std::make_unique<SerialTransport>(std::move(fd));
}

}  // namespace tivren
