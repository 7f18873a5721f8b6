#include "core/printer.h"

#include <escpos/status.h>

namespace vprinter {

std::optional<std::uint8_t> realtime_status_reply(std::uint8_t n, const PrinterState& s)
{
    using namespace escpos::status;
    std::uint8_t r = kFixedBits;
    switch (static_cast<Request>(n)) {
    case Request::Printer:
        if (s.drawer_open) r |= printer::kDrawerPinHigh;
        // A printer stops (goes offline) while its cover is open or its paper is out.
        if (s.offline || s.cover_open || s.paper_out) r |= printer::kOffline;
        return r;
    case Request::OfflineCause:
        if (s.cover_open) r |= offline::kCoverOpen;
        if (s.paper_out) r |= offline::kPaperEndStop;
        if (s.error || s.cutter_error) r |= offline::kErrorOccurred;
        return r;
    case Request::ErrorCause:
        if (s.cutter_error) r |= error::kAutocutter;
        if (s.error) r |= error::kUnrecoverable;
        return r;
    case Request::RollPaper:
        if (s.paper_near_end || s.paper_out) r |= paper::kNearEnd;
        if (s.paper_out) r |= paper::kEnd;
        return r;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> RealtimeScanner::scan(std::span<const std::uint8_t> chunk)
{
    std::vector<std::uint8_t> found;
    for (std::uint8_t b : chunk) {
        if (matched_ == 2) {
            if (b >= 1 && b <= 4) found.push_back(b);
            matched_ = b == escpos::DLE ? 1 : 0;
        } else if (matched_ == 1) {
            matched_ = b == escpos::EOT ? 2 : (b == escpos::DLE ? 1 : 0);
        } else {
            matched_ = b == escpos::DLE ? 1 : 0;
        }
    }
    return found;
}

}  // namespace vprinter
