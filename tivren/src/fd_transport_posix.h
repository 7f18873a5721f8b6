// Shared base of the transports that sit on a file descriptor.
#pragma once

#include "port_open.h"
#include "transport.h"
#include "unique_fd_posix.h"

#include <sys/types.h>
#include <termios.h>

#include <optional>

namespace tivren {

class FdTransport : public Transport {
public:
    enum class Kind { Stream, Socket };
    FdTransport(UniqueFd fd, bool readable, Kind kind = Kind::Stream)
        : fd_(std::move(fd)), readable_(readable), kind_(kind)
    {}

    Written write(std::span<const std::uint8_t> bytes, milliseconds stall_bound) override;
    bool readable() const override { return readable_; }
    void discard_input() override;
    Outcome<std::uint8_t> read_byte(Clock::time_point deadline) override;
    Code drain(milliseconds) override { return Code::Success; }

protected:
    int fd() const { return fd_.get(); }
    void replace_fd(UniqueFd fd) { fd_ = std::move(fd); }
    // One non-blocking write; SIGPIPE never reaches the process.
    ssize_t write_some(const std::uint8_t* p, std::size_t n) const;
    // Waits for queued output counted by ioctl `request` (TIOCOUTQ, SIOCOUTQ) to reach zero.
    bool wait_output_queue(unsigned long request, milliseconds bound) const;

private:
    UniqueFd fd_;
    bool readable_;
    Kind kind_;
};

// The termios a serial line gets: raw, with the given settings; nullopt when unsupported.
// XON/XOFF is never left to the kernel (see make_serial), so IXON stays off.
std::optional<termios> line_settings(termios base, const SerialSettings& settings);

// How long `queued` bytes take to leave a line set as `t`, plus a margin,
// no less than `floor` and no more than kDrainCap.
milliseconds line_drain_bound(const termios& t, std::size_t queued, milliseconds floor);

TransportPtr make_serial(UniqueFd fd, const SerialSettings& settings, const std::string& path);

// Takes an advisory exclusive lock so a second user of the port is refused.
bool lock_exclusive(int fd);

}  // namespace tivren
