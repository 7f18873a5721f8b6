#include "serial_line.h"

#include <algorithm>

namespace tivren::line {

std::string unsupported_setting(const SerialSettings& s)
{
    if (s.baud == 0) return {};
    if (std::find(kRates.begin(), kRates.end(), s.baud) == kRates.end())
        return "baud " + std::to_string(s.baud) + " (" + std::to_string(kRates.front()) + " to " +
               std::to_string(kRates.back()) + ", standard rates)";
    if (s.data_bits < 5 || s.data_bits > 8) return "data bits " + std::to_string(s.data_bits) + " (5 to 8)";
    if (s.parity < 0 || s.parity > 2)
        return "parity " + std::to_string(s.parity) + " (0 none, 1 odd, 2 even)";
    if (s.stop_bits != 0 && s.stop_bits != 2)
        return "stop bits " + std::to_string(s.stop_bits) + " (0 one, 2 two)";
    if (s.flow < 0 || s.flow > 2)
        return "flow control " + std::to_string(s.flow) + " (0 none, 1 XON/XOFF, 2 RTS/CTS)";
    return {};
}

milliseconds drain_bound(const Framing& f, std::size_t queued, milliseconds floor)
{
    const auto most = std::max(floor, kDrainCap);
    if (f.baud <= 0) return most;
    // In whole milliseconds, rounded up; the cap keeps the product from overflowing.
    const auto capped = static_cast<long long>(std::min<std::size_t>(queued, 1u << 24));
    const long long line_ms = (capped * f.bits() * 1000 + f.baud - 1) / f.baud;
    return std::clamp(milliseconds(line_ms) + kDrainMargin, floor, most);
}

BusyWait::BusyWait(Clock::time_point left_line, milliseconds busy)
    : ready_at_(left_line + busy + escpos::nv::kHostMargin), cap_(ready_at_ + busy + escpos::nv::kHostMargin)
{}

}  // namespace tivren::line
