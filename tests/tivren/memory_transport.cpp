#include "memory_transport.h"

#include <algorithm>

namespace tivren {

Written MemoryTransport::write(std::span<const std::uint8_t> bytes, milliseconds)
{
    std::lock_guard lock(s_->m);
    if (s_->next_write != Code::Success)
        return {s_->next_write, std::min(s_->taken_before_failing, bytes.size())};
    s_->writes.emplace_back(bytes.begin(), bytes.end());
    return {Code::Success, bytes.size()};
}

std::size_t MemoryTransport::discard_output()
{
    std::lock_guard lock(s_->m);
    ++s_->output_discards;
    return 0;
}

bool MemoryTransport::readable() const
{
    std::lock_guard lock(s_->m);
    return s_->readable;
}

void MemoryTransport::discard_input()
{
    std::lock_guard lock(s_->m);
    ++s_->discards;
}

Code MemoryTransport::drain(milliseconds)
{
    std::lock_guard lock(s_->m);
    return s_->drain;
}

std::optional<std::size_t> MemoryTransport::dropped_by_drain() const
{
    std::lock_guard lock(s_->m);
    return s_->dropped_by_drain;
}

void MemoryTransport::wait_while_busy(milliseconds busy)
{
    std::lock_guard lock(s_->m);
    s_->busy_waits.push_back(busy);
}

Outcome<std::uint8_t> MemoryTransport::read_byte(Clock::time_point)
{
    std::lock_guard lock(s_->m);
    if (s_->replies.empty()) return Code::NoAnswer;
    const std::uint8_t b = s_->replies.front();
    s_->replies.pop_front();
    return b;
}

}  // namespace tivren
