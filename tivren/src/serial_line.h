// A serial line's rules, whatever the system: the rates, which settings are
// taken, how long a queue may take to leave, and the printer's XON/XOFF.
#pragma once

#include "port_open.h"

#include <escpos/nv_memory.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tivren::line {

inline constexpr std::array<std::int32_t, 18> kRates{300,    600,    1200,   1800,   2400,    4800,
                                                     9600,   19200,  38400,  57600,  115200,  230400,
                                                     460800, 500000, 576000, 921600, 1000000, 2000000};

inline constexpr std::uint8_t kXon = 0x11;
inline constexpr std::uint8_t kXoff = 0x13;
// A tty reports writable only while fewer than 256 bytes wait in its queue, so
// writing at most this much at a time keeps what an XOFF cannot stop small.
inline constexpr std::size_t kPacedChunk = 256;
inline constexpr milliseconds kDrainMargin{1000};

// Empty when a line can be set so; otherwise the setting that cannot, with its
// value and what is taken ("data bits 9 (5 to 8)"). Baud 0 takes the line as it is.
std::string unsupported_setting(const SerialSettings& settings);

// A character on the line: start bit, data, parity, stop bits.
struct Framing {
    long baud = 0;  // 0: unknown
    int data_bits = 8;
    bool parity = false;
    int stop_bits = 1;

    long bits() const { return 1 + data_bits + (parity ? 1 : 0) + stop_bits; }
};

// How long `queued` bytes take to leave the line, plus kDrainMargin, no less
// than `floor` and no more than kDrainCap (the cap also for an unknown rate).
milliseconds drain_bound(const Framing& framing, std::size_t queued, milliseconds floor);

// A line's close: waits up to `bound` for the output queue to empty; when it
// does not, drops what is left, counted as it is dropped, so the command that
// drop cuts can be completed at the next open. `Line` gives queued() and
// discard() (bytes waiting, then dropped; nullopt when the line cannot count
// them) and pause() (a short wait between looks).
struct Drained {
    Code code = Code::Success;
    std::optional<std::size_t> dropped;  // on Timeout
};
template <class Line>
Drained drain_output(Line& line, milliseconds bound)
{
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const std::optional<std::size_t> left = line.queued();
        if (!left || *left == 0) return {};
        if (Clock::now() >= deadline) return {Code::Timeout, line.discard()};
        line.pause();
    }
}

// What the printer said last with XON and XOFF.
class Flow {
public:
    // True when `b` was XON or XOFF, which are the line's and no reply.
    bool note(std::uint8_t b)
    {
        if (b != kXon && b != kXoff) return false;
        held_ = b == kXoff;
        return true;
    }
    bool held() const { return held_; }

private:
    bool held_ = false;
};

// After a flash write: the printer is busy for `busy` from when the command
// left the line. Over once the busy time (and the host's margin) passed and
// the printer does not hold XOFF, or in any case at `cap` (twice as long).
class BusyWait {
public:
    BusyWait(Clock::time_point left_line, milliseconds busy);
    bool over(Clock::time_point now, bool held) const { return now >= cap_ || (now >= ready_at_ && !held); }
    // When to look again: the ready time while the printer may be done then, else the cap.
    Clock::time_point next(bool held) const { return held ? cap_ : ready_at_; }

private:
    Clock::time_point ready_at_;
    Clock::time_point cap_;
};

}  // namespace tivren::line
