#include "sent_commands.h"

#include <escpos/command_length.h>

#include <algorithm>

namespace tivren {

void SentCommands::sent(std::span<const std::uint8_t> bytes, std::size_t taken)
{
    taken = std::min(taken, bytes.size());
    std::size_t pos = 0;
    while (pos < taken) {
        const auto n = escpos::command_length(bytes.subspan(pos));
        if (!n) {
            commands_.push_back({total_ + pos, total_ + bytes.size(), false});
            break;
        }
        // A cut inside a one-byte command cannot happen: no need to keep it.
        if (*n > 1) commands_.push_back({total_ + pos, total_ + pos + *n, true});
        pos += *n;
    }
    total_ += taken;
    forget_old();
}

void SentCommands::forget_old()
{
    while (!commands_.empty() &&
           (commands_.size() > kMaxCommands || commands_.front().end + kWindow <= total_)) {
        known_from_ = std::max(known_from_, commands_.front().end);
        commands_.pop_front();
    }
}

std::optional<std::size_t> SentCommands::missing(std::size_t dropped) const
{
    if (dropped > total_) return std::nullopt;
    const std::uint64_t cut = total_ - dropped;
    if (cut < known_from_) return std::nullopt;
    // The last command that begins before the cut.
    const auto after = std::upper_bound(commands_.begin(), commands_.end(), cut,
                                        [](std::uint64_t at, const Command& c) { return at <= c.begin; });
    if (after == commands_.begin()) return 0;
    const Command& c = *std::prev(after);
    if (cut >= c.end) return 0;
    if (!c.known) return std::nullopt;
    return static_cast<std::size_t>(c.end - cut);
}

void SentCommands::clear()
{
    commands_.clear();
    total_ = 0;
    known_from_ = 0;
}

}  // namespace tivren
