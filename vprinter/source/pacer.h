// Line-rate pacing and XON/XOFF for a bounded receive buffer: bytes leave the
// buffer no faster than a serial line of the given baud (ten bits a byte) would
// have delivered them. Pure logic; the caller owns the clock and the timer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vprinter {

inline constexpr std::uint8_t xon = 0x11;
inline constexpr std::uint8_t xoff = 0x13;
// Bytes a sender that obeys XON/XOFF may still deliver after XOFF, like those
// already in a UART's FIFO. Whatever else it queued is not yet on the wire.
inline constexpr std::size_t in_flight_after_xoff = 16;
inline constexpr std::size_t xon_after_draining = 512;

struct PacerConfig {
    int baud = 9600;
    std::size_t capacity = 4096;
};

class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit Pacer(PacerConfig config);

    std::size_t size() const { return size_; }
    std::size_t room() const { return buffer_.size() - size_; }
    // XOFF when the buffer fills to 3/4; XON once it has drained 512 bytes
    // below that (in a buffer under 1 KiB, to 1/4). An XOFF then holds the
    // sender for at most 528 bytes of line time whatever the buffer's size
    // (0.55 s at 9600 baud), well inside a writer's patience.
    std::size_t high_water() const { return high_; }
    std::size_t low_water() const { return low_; }
    // How many bytes a sender obeying XON/XOFF can deliver by now: up to the
    // high-water mark and the in-flight allowance beyond it, nothing more until
    // XON, and after XON what it still had queued comes at the line rate (not
    // at once, which would bring XOFF back before the sender could move)
    // until the buffer runs empty.
    std::size_t flow_room(Clock::time_point now) const;

    // Stores bytes, at most room() of them (the rest is the caller's to keep).
    // Returns how many were stored, and XOFF when the buffer just passed the
    // high-water mark. held: the bytes were waiting while the caller held the
    // sender back for want of room, so the line was not idle even if the
    // buffer ran empty before the caller (whose timer is coarser than the
    // line) could read them: they follow the last byte directly.
    struct PushResult {
        std::size_t stored = 0;
        std::optional<std::uint8_t> flow;
    };
    PushResult push(std::span<const std::uint8_t> bytes, Clock::time_point now, bool held = false);

    // Appends to out the bytes whose time has come, oldest first, at most
    // limit of them. Returns XON when the buffer just drained below the
    // low-water mark after an XOFF.
    std::optional<std::uint8_t> take_due(Clock::time_point now, std::vector<std::uint8_t>& out,
                                         std::size_t limit = SIZE_MAX);
    // The last n bytes take_due gave were not consumed (the printer went busy
    // before them): they go back to the front, due at once. Only right after
    // take_due, before anything is pushed.
    void untake(std::size_t n);
    // The consumer was stopped (busy) and goes on at `now`: what waits leaves
    // at the line rate from now, with no credit for the pause.
    void restart(Clock::time_point now);
    // Everything buffered, regardless of time (at exit).
    void take_all(std::vector<std::uint8_t>& out);
    // When the next byte is due; nullopt while empty.
    std::optional<Clock::time_point> next_due() const;

    bool xoff_out() const { return xoff_sent_; }

    // The sender went away: whoever comes next starts with the flow open.
    void forget_flow()
    {
        xoff_sent_ = false;
        since_xoff_ = 0;
        metered_ = false;
    }

private:
    void pop(std::size_t n, std::vector<std::uint8_t>& out);
    Clock::duration line_time(std::uint64_t bytes) const;

    std::vector<std::uint8_t> buffer_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::size_t high_;
    std::size_t low_;
    bool xoff_sent_ = false;
    // Stored since the buffer reached the high-water mark.
    std::size_t since_xoff_ = 0;
    // Since XON: the sender's queue arrives at the line rate.
    bool metered_ = false;
    Clock::time_point xon_at_{};
    std::uint64_t since_xon_ = 0;
    double nanos_per_byte_;
    // The line has been busy since line_start_ and has delivered taken_ bytes.
    Clock::time_point line_start_{};
    std::uint64_t taken_ = 0;
    // When the line finished its last byte; a new burst cannot start earlier.
    Clock::time_point line_free_{};
};

}  // namespace vprinter
