#include "source/pacer.h"

#include <algorithm>
#include <cmath>

namespace vprinter {
namespace {

// A held sender's bytes follow the last byte directly, but never from longer
// ago than this: more than any timer step, far less than a noticeable burst.
constexpr auto max_held_credit = std::chrono::milliseconds(50);

}  // namespace

Pacer::Pacer(PacerConfig config)
    : buffer_(std::max<std::size_t>(config.capacity, 4)), high_(buffer_.size() * 3 / 4),
      low_(high_ - std::min(buffer_.size() / 2, xon_after_draining)),
      nanos_per_byte_(10e9 / std::max(config.baud, 1))
{}

Pacer::Clock::duration Pacer::line_time(std::uint64_t bytes) const
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::nano>(static_cast<double>(bytes) * nanos_per_byte_));
}

Pacer::PushResult Pacer::push(std::span<const std::uint8_t> bytes, Clock::time_point now, bool held)
{
    PushResult result;
    const std::size_t n = std::min(bytes.size(), room());
    if (n == 0) return result;
    if (size_ == 0) {
        line_start_ = held ? std::max(line_free_, now - max_held_credit) : std::max(now, line_free_);
        taken_ = 0;
    }
    for (std::size_t i = 0; i < n;) {
        const std::size_t tail = (head_ + size_) % buffer_.size();
        const std::size_t run = std::min(n - i, buffer_.size() - tail);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), run,
                    buffer_.begin() + static_cast<std::ptrdiff_t>(tail));
        size_ += run;
        i += run;
    }
    result.stored = n;
    if (metered_) since_xon_ += n;
    if (xoff_sent_) {
        since_xoff_ += n;
    } else if (size_ >= high_) {
        xoff_sent_ = true;
        since_xoff_ = size_ - high_;
        result.flow = xoff;
    }
    return result;
}

std::size_t Pacer::flow_room(Clock::time_point now) const
{
    if (xoff_sent_)
        return std::min(in_flight_after_xoff - std::min(since_xoff_, in_flight_after_xoff), room());
    std::size_t allowed = high_ + in_flight_after_xoff - std::min(size_, high_ + in_flight_after_xoff);
    if (metered_) {
        const double elapsed =
            now > xon_at_ ? std::chrono::duration<double, std::nano>(now - xon_at_).count() : 0.0;
        const auto carried = static_cast<std::uint64_t>(std::floor(elapsed / nanos_per_byte_));
        allowed = std::min<std::uint64_t>(allowed, carried > since_xon_ ? carried - since_xon_ : 0);
    }
    return std::min(allowed, room());
}

void Pacer::pop(std::size_t n, std::vector<std::uint8_t>& out)
{
    while (n > 0) {
        const std::size_t run = std::min(n, buffer_.size() - head_);
        out.insert(out.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_),
                   buffer_.begin() + static_cast<std::ptrdiff_t>(head_ + run));
        head_ = (head_ + run) % buffer_.size();
        size_ -= run;
        n -= run;
    }
}

std::optional<std::uint8_t> Pacer::take_due(Clock::time_point now, std::vector<std::uint8_t>& out,
                                            std::size_t limit)
{
    if (size_ == 0 || now <= line_start_) return std::nullopt;
    const double elapsed = std::chrono::duration<double, std::nano>(now - line_start_).count();
    const auto delivered = static_cast<std::uint64_t>(std::floor(elapsed / nanos_per_byte_));
    const std::size_t due =
        delivered > taken_ ? static_cast<std::size_t>(std::min<std::uint64_t>(delivered - taken_, size_)) : 0;
    const std::size_t n = std::min(due, limit);
    pop(n, out);
    taken_ += n;
    if (size_ == 0) {
        line_free_ = line_start_ + line_time(taken_);
        metered_ = false;
    }
    if (xoff_sent_ && size_ <= low_) {
        xoff_sent_ = false;
        since_xoff_ = 0;
        // Drained empty, the line is idle: whatever comes next is a new burst.
        metered_ = size_ > 0;
        xon_at_ = now;
        since_xon_ = 0;
        return xon;
    }
    return std::nullopt;
}

void Pacer::untake(std::size_t n)
{
    n = std::min({n, room(), static_cast<std::size_t>(taken_)});
    head_ = (head_ + buffer_.size() - n) % buffer_.size();
    size_ += n;
    taken_ -= n;
}

void Pacer::restart(Clock::time_point now)
{
    if (size_ == 0) return;
    line_start_ = now;
    taken_ = 0;
}

void Pacer::take_all(std::vector<std::uint8_t>& out)
{
    pop(size_, out);
    forget_flow();
}

std::optional<Pacer::Clock::time_point> Pacer::next_due() const
{
    if (size_ == 0) return std::nullopt;
    return line_start_ + line_time(taken_ + 1);
}

}  // namespace vprinter
