// Where a serving printer's bytes come from: a pseudo-terminal or a TCP port.
// A captured stream (--input) is not served: read_stream renders it in one pass.
#pragma once

#include "source/channel.h"

#include <functional>
#include <string>

namespace vprinter {

class Source : public Channel {
public:
    // What a client opens: the pty's path, or HOST:PORT actually bound.
    virtual std::string address() const = 0;
    // The window's title.
    virtual std::string title() const = 0;

    // Drops the current client, as a printer that closes the connection; a
    // pty's stream cannot be ended from this side, so there nothing happens
    // (a fault script that asks for it is refused before it runs).
    virtual void disconnect_client() {}

    std::function<void(const std::string&)> on_warning;
    // A client came (true) or went (false).
    std::function<void(bool)> on_client;
};

}  // namespace vprinter
