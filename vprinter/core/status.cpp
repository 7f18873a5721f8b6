#include "core/printer.h"

namespace vprinter {

std::optional<std::uint8_t> realtime_status_reply(std::uint8_t n, const PrinterState& s)
{
    // Bits 1 and 4 are fixed to 1 in every reply; the rest say what is wrong.
    std::uint8_t r = 0x12;
    switch (n) {
    case 1:
        if (s.drawer_open) r |= 0x04;
        // A printer stops (goes offline) while its cover is open or its paper is out.
        if (s.offline || s.cover_open || s.paper_out) r |= 0x08;
        return r;
    case 2:
        if (s.cover_open) r |= 0x04;
        if (s.paper_out) r |= 0x20;
        if (s.error || s.cutter_error) r |= 0x40;
        return r;
    case 3:
        if (s.cutter_error) r |= 0x08;
        if (s.error) r |= 0x20;
        return r;
    case 4:
        if (s.paper_near_end || s.paper_out) r |= 0x0C;
        if (s.paper_out) r |= 0x60;
        return r;
    default:
        return std::nullopt;
    }
}

std::vector<std::uint8_t> RealtimeScanner::scan(std::span<const std::uint8_t> chunk)
{
    constexpr std::uint8_t kDle = 0x10, kEot = 0x04;
    std::vector<std::uint8_t> found;
    for (std::uint8_t b : chunk) {
        if (matched_ == 2) {
            if (b >= 1 && b <= 4) found.push_back(b);
            matched_ = b == kDle ? 1 : 0;
        } else if (matched_ == 1) {
            matched_ = b == kEot ? 2 : (b == kDle ? 1 : 0);
        } else {
            matched_ = b == kDle ? 1 : 0;
        }
    }
    return found;
}

}  // namespace vprinter
