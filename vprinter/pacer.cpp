#include "pacer.h"

#include <algorithm>
#include <cmath>

namespace vprinter {

Pacer::Pacer(PacerConfig config)
    : buffer_(std::max<std::size_t>(config.capacity, 4)),
      high_(buffer_.size() * 3 / 4),
      low_(buffer_.size() / 4),
      nanos_per_byte_(10e9 / std::max(config.baud, 1))
{
}

Pacer::Clock::duration Pacer::line_time(std::uint64_t bytes) const
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::nano>(static_cast<double>(bytes) * nanos_per_byte_));
}

Pacer::PushResult Pacer::push(std::span<const std::uint8_t> bytes, Clock::time_point now)
{
    PushResult result;
    const std::size_t n = std::min(bytes.size(), room());
    if (n == 0) return result;
    if (size_ == 0) {
        line_start_ = std::max(now, line_free_);
        taken_ = 0;
    }
    for (std::size_t i = 0; i < n;) {
        const std::size_t tail = (head_ + size_) % buffer_.size();
        const std::size_t run = std::min(n - i, buffer_.size() - tail);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), run, buffer_.begin() + static_cast<std::ptrdiff_t>(tail));
        size_ += run;
        i += run;
    }
    result.stored = n;
    if (!xoff_sent_ && size_ >= high_) {
        xoff_sent_ = true;
        result.flow = xoff;
    }
    return result;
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

std::optional<std::uint8_t> Pacer::take_due(Clock::time_point now, std::vector<std::uint8_t>& out, std::size_t limit)
{
    if (size_ == 0 || now <= line_start_) return std::nullopt;
    const double elapsed = std::chrono::duration<double, std::nano>(now - line_start_).count();
    const auto delivered = static_cast<std::uint64_t>(std::floor(elapsed / nanos_per_byte_));
    const std::size_t due = delivered > taken_ ? static_cast<std::size_t>(std::min<std::uint64_t>(delivered - taken_, size_)) : 0;
    const std::size_t n = std::min(due, limit);
    pop(n, out);
    taken_ += n;
    if (size_ == 0) line_free_ = line_start_ + line_time(taken_);
    if (xoff_sent_ && size_ <= low_) {
        xoff_sent_ = false;
        return xon;
    }
    return std::nullopt;
}

void Pacer::take_all(std::vector<std::uint8_t>& out)
{
    pop(size_, out);
    xoff_sent_ = false;
}

std::optional<Pacer::Clock::time_point> Pacer::next_due() const
{
    if (size_ == 0) return std::nullopt;
    return line_start_ + line_time(taken_ + 1);
}

}  // namespace vprinter
