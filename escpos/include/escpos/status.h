// Real-time status: DLE EOT n and the bits of its one-byte replies.
#pragma once

#include "escpos/command.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace escpos::status {

enum class Request : std::uint8_t { Printer = 1, OfflineCause = 2, ErrorCause = 3, RollPaper = 4 };
inline constexpr std::array<Request, 4> kRequests = {Request::Printer, Request::OfflineCause,
                                                     Request::ErrorCause, Request::RollPaper};

constexpr std::array<std::uint8_t, 3> request(Request n)
{
    return {cmd::kRealTimeStatus[0], cmd::kRealTimeStatus[1], static_cast<std::uint8_t>(n)};
}

// Every reply has bits 1 and 4 set and bits 0 and 7 clear, which is how a
// reply is told from other bytes the printer sends.
inline constexpr std::uint8_t kFixedMask = 0x93;
inline constexpr std::uint8_t kFixedBits = 0x12;
constexpr bool is_reply(std::uint8_t byte) { return (byte & kFixedMask) == kFixedBits; }

namespace printer {                                   // n = 1
inline constexpr std::uint8_t kDrawerPinHigh = 0x04;  // drawer kick connector pin 3
inline constexpr std::uint8_t kOffline = 0x08;
}  // namespace printer

namespace offline {  // n = 2
inline constexpr std::uint8_t kCoverOpen = 0x04;
inline constexpr std::uint8_t kFeedButton = 0x08;    // paper being fed by the button
inline constexpr std::uint8_t kPaperEndStop = 0x20;  // printing stopped at the paper end
inline constexpr std::uint8_t kErrorOccurred = 0x40;
}  // namespace offline

namespace error {                                  // n = 3
inline constexpr std::uint8_t kMechanical = 0x04;  // undefined on some printers
inline constexpr std::uint8_t kAutocutter = 0x08;
inline constexpr std::uint8_t kUnrecoverable = 0x20;
inline constexpr std::uint8_t kAutoRecoverable = 0x40;  // e.g. head too hot
}  // namespace error

namespace paper {  // n = 4: each sensor sets two bits
inline constexpr std::uint8_t kNearEnd = 0x0C;
inline constexpr std::uint8_t kEnd = 0x60;
}  // namespace paper

struct Bit {
    Request request;
    std::uint8_t mask;
    std::string_view meaning;
};

// Every meaningful bit of the four replies, for logs and tests.
std::span<const Bit> bits();

}  // namespace escpos::status
