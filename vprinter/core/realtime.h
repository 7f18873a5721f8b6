// Real-time requests (DLE EOT, DLE DC4), answered from the raw stream as it
// arrives, ahead of the commands queued before them.
#pragma once

#include "core/printer_state.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vprinter {

// The reply of a real-time status request DLE EOT n (n = 1..4); nullopt for other n.
std::optional<std::uint8_t> realtime_status_reply(std::uint8_t n, const PrinterState& state);

// Finds real-time requests (DLE EOT n) in a raw byte stream as it arrives, the
// way a printer's receive buffer does, even in the middle of other commands or
// split across reads.
class RealtimeScanner {
public:
    // The n of every complete DLE EOT n found in this chunk, in order.
    std::vector<std::uint8_t> scan(std::span<const std::uint8_t> chunk);
    // A DLE ENQ 1 or 2 (recover from a recoverable error; 2 after clearing
    // the buffers), and where in its chunk it ends.
    struct Recovery {
        std::uint8_t n = 0;
        std::size_t end = 0;
    };
    // The replies to every complete DLE EOT n and DLE DC4 fn ... in this
    // chunk, in order (the scanner keeps one position: use scan or answer),
    // and the DLE ENQ requests found, in recoveries when given.
    std::vector<std::uint8_t> answer(std::span<const std::uint8_t> chunk, const PrinterState& state,
                                     std::vector<Recovery>* recoveries = nullptr);

private:
    // Calls found(request, end) for each complete request: the bytes after
    // DLE, and the chunk's bytes up to its end.
    template <class Found>
    void run(std::span<const std::uint8_t> chunk, Found found);

    int matched_ = 0;
    std::vector<std::uint8_t> request_;  // bytes after DLE DC4 fn so far
    std::size_t wanted_ = 0;
};

}  // namespace vprinter
