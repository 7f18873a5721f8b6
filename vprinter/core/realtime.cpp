#include "core/realtime.h"

#include <symbols/status_replies.h>

#include <escpos/status.h>

#include <array>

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

template <class Found>
void RealtimeScanner::run(std::span<const std::uint8_t> chunk, Found found)
{
    enum : int { Idle, AfterDle, AfterEot, AfterDc4, Dc4Parameters, AfterEnq };
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const std::uint8_t b = chunk[i];
        switch (matched_) {
        case AfterEot:
        case AfterEnq:
            found(std::array{matched_ == AfterEot ? escpos::EOT : escpos::ENQ, b}, i + 1);
            matched_ = b == escpos::DLE ? AfterDle : Idle;
            break;
        case AfterDc4:
            wanted_ = symbols::dle_dc4_parameter_count(b);
            request_.assign({escpos::DC4, b});
            matched_ = wanted_ ? Dc4Parameters : (b == escpos::DLE ? AfterDle : Idle);
            break;
        case Dc4Parameters:
            // Parameters are taken as they come, a DLE among them too.
            request_.push_back(b);
            if (request_.size() == wanted_ + 2) {
                found(request_, i + 1);
                matched_ = Idle;
            }
            break;
        case AfterDle:
            matched_ = b == escpos::EOT   ? AfterEot
                       : b == escpos::ENQ ? AfterEnq
                       : b == escpos::DC4 ? AfterDc4
                       : b == escpos::DLE ? AfterDle
                                          : Idle;
            break;
        default:
            matched_ = b == escpos::DLE ? AfterDle : Idle;
            break;
        }
    }
}

std::vector<std::uint8_t> RealtimeScanner::scan(std::span<const std::uint8_t> chunk)
{
    std::vector<std::uint8_t> found;
    run(chunk, [&](std::span<const std::uint8_t> request, std::size_t) {
        if (request[0] == escpos::EOT && request[1] >= 1 && request[1] <= 4) found.push_back(request[1]);
    });
    return found;
}

std::vector<std::uint8_t> RealtimeScanner::answer(std::span<const std::uint8_t> chunk,
                                                  const PrinterState& state,
                                                  std::vector<Recovery>* recoveries)
{
    std::vector<std::uint8_t> replies;
    run(chunk, [&](std::span<const std::uint8_t> request, std::size_t end) {
        if (request[0] == escpos::ENQ) {
            if (recoveries && symbols::dle_enq(request[1]).kind != symbols::RealtimeAction::Kind::None)
                recoveries->push_back({request[1], end});
            return;
        }
        if (request[0] == escpos::EOT) {
            if (const auto r = realtime_status_reply(request[1], state)) replies.push_back(*r);
            return;
        }
        const auto action = symbols::dle_dc4(request[1], request.subspan(2), symbols::status_switches(state));
        replies.insert(replies.end(), action.reply.begin(), action.reply.end());
    });
    return replies;
}

}  // namespace vprinter
