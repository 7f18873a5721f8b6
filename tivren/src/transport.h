// A connection to a printer: serial line, printer device, TCP, file or memory.
#pragma once

#include "result.h"

#include <escpos/nv_memory.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>

namespace tivren {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline constexpr milliseconds kWriteStallBound{3000};  // no progress this long: Timeout
inline constexpr milliseconds kDrainBound{2000};       // POS_Close: the least a drain may take
inline constexpr milliseconds kDrainCap{30000};        // POS_Close: the most, however much is queued
inline constexpr milliseconds kStatusReplyBound{200};  // each DLE EOT step, write and reply
// After a reply did not come in time, the next query waits for this much
// silence (dropping whatever comes) before it asks, for at most kStatusSettleCap.
inline constexpr milliseconds kStatusQuietGap{200};
inline constexpr milliseconds kStatusSettleCap{1000};
inline constexpr milliseconds kConnectBound{3000};  // tcp: connect
// After a flash write over a connection: how long past the busy time the printer may take to answer.
inline constexpr milliseconds kReadyReplyBound{5000};

// What a write did: its code, and how many bytes the device took before it stopped.
struct Written {
    Code code = Code::Success;
    std::size_t bytes = 0;
    int error = 0;  // errno when the device refused, for the debug log
};

class Transport {
public:
    virtual ~Transport() = default;

    // Writes all of `bytes`; Timeout when no byte is taken for `stall_bound`,
    // WriteFailed when the device refuses or has gone away.
    virtual Written write(std::span<const std::uint8_t> bytes, milliseconds stall_bound) = 0;
    // A real-time request (DLE EOT): goes out even while the printer holds XOFF,
    // since printers answer those while offline or with a full buffer.
    virtual Written write_realtime(std::span<const std::uint8_t> bytes, milliseconds stall_bound)
    {
        return write(bytes, stall_bound);
    }
    // Drops output queued but not yet sent, so the tail of a cut-off command
    // never goes out; returns how many bytes it dropped (0 when it cannot tell).
    virtual std::size_t discard_output() { return 0; }
    // After a drain that timed out: how many of the bytes written last never
    // reached the printer (0 when none did, or none of the job will print);
    // nullopt when it cannot tell.
    virtual std::optional<std::size_t> dropped_by_drain() const { return std::nullopt; }
    // Called right after a command that writes the printer's flash memory went
    // out; returns once the printer, busy for `busy` (escpos::nv::write_time)
    // and taking nothing meanwhile, real-time requests included, may be sent
    // to again. Every wait is bounded by a multiple of `busy`.
    virtual void wait_while_busy(milliseconds busy)
    {
        std::this_thread::sleep_for(busy + escpos::nv::kHostMargin);
    }

    // True when what the transport counts as delivered may still wait in front
    // of the printer (a connection's acknowledged bytes): after a flash write
    // only the printer's own answer says it has taken everything.
    virtual bool ready_needs_reply() const { return false; }

    // False when replies cannot be read at all (file, write-only device).
    virtual bool readable() const = 0;
    virtual void discard_input() = 0;
    // One byte, or NoAnswer when none arrives before `deadline` or the line is gone.
    virtual Outcome<std::uint8_t> read_byte(Clock::time_point deadline) = 0;

    // Waits for queued output to leave, `bound` at least (a serial line allows
    // longer for what its queue holds at its rate); Timeout (output dropped) if it did not.
    virtual Code drain(milliseconds bound) = 0;
};

using TransportPtr = std::unique_ptr<Transport>;

}  // namespace tivren
