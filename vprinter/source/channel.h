// The connection to the current client, as a source provides it to the session.
#pragma once

#include <cstdint>
#include <span>

namespace vprinter {

// The connection to the current client, as a source provides it.
class Channel {
public:
    virtual ~Channel() = default;
    // Sends bytes straight back to the client; never blocks.
    virtual void send(std::span<const std::uint8_t> bytes) = 0;
    // Stops or resumes reading from the client (the kernel keeps what it sent).
    virtual void set_paused(bool paused) = 0;
    // Whether the client is a serial-like line that obeys XON/XOFF.
    virtual bool serial_flow_control() const = 0;
    // Reads what the client has ready now, if anything, handing it to the
    // session; used right after resuming, so a held sender's bytes are not
    // left waiting for the next turn of the event loop.
    virtual void read_now() = 0;
};

}  // namespace vprinter
