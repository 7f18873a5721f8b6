// Opening the transports, whatever the platform.
#pragma once

#include "transport.h"

#include <cstdint>
#include <string>

namespace tivren {

// The five POS_Open numbers. Baud 0 means none were given: a tty is then made
// raw at the speed and framing it already has, with no flow control.
struct SerialSettings {
    std::int32_t baud = 9600;
    std::int32_t data_bits = 8;
    std::int32_t parity = 0;     // 0 none, 1 odd, 2 even
    std::int32_t stop_bits = 0;  // 0 one, 2 two
    std::int32_t flow = 0;       // 0 none, 1 XON/XOFF, 2 RTS/CTS
};

// Opens a device path (a serial line gets `settings`). Null on any failure.
TransportPtr open_device(const std::string& path, const SerialSettings& settings);
TransportPtr open_tcp(const std::string& host, const std::string& port);
TransportPtr open_file(const std::string& path);
// A queue of the system's spooler: printer:NAME on Windows, cups:QUEUE on Linux,
// one job from open to close.
TransportPtr open_printer(const std::string& name);

}  // namespace tivren
