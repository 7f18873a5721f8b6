#include "core/framer.h"

#include <algorithm>
#include <utility>

namespace vprinter {

namespace {

int u16(std::uint8_t lo, std::uint8_t hi) { return lo | hi << 8; }

}  // namespace

void Framer::image_header_byte(std::uint8_t b)
{
    header_[static_cast<std::size_t>(header_len_++)] = b;
    if (header_len_ < 4) return;
    header_len_ = 0;
    --images_left_;
    skip_ = static_cast<std::uint64_t>(u16(header_[0], header_[1])) * u16(header_[2], header_[3]) * 8;
}

// Skips what was asked, from the pending bytes first; false when the input ran out.
bool Framer::consume_skipped(Bytes in, std::size_t& pos)
{
    while (skipping()) {
        if (skip_ > 0) {
            const std::size_t have = pending_.empty() ? in.size() - pos : pending_.size();
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, have));
            if (pending_.empty())
                pos += n;
            else
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
            skip_ -= n;
            if (skip_ > 0 && pending_.empty() && pos == in.size()) return false;
        } else if (skip_to_nul_) {
            if (!pending_.empty()) {
                const auto nul = std::find(pending_.begin(), pending_.end(), 0);
                skip_to_nul_ = nul == pending_.end();
                pending_.erase(pending_.begin(), nul == pending_.end() ? nul : nul + 1);
                continue;
            }
            const auto rest = in.subspan(pos);
            const auto nul = std::find(rest.begin(), rest.end(), 0);
            if (nul == rest.end()) return false;
            pos += static_cast<std::size_t>(nul - rest.begin()) + 1;
            skip_to_nul_ = false;
        } else if (!pending_.empty()) {
            const std::uint8_t b = pending_.front();
            pending_.erase(pending_.begin());
            image_header_byte(b);
        } else if (pos < in.size()) {
            image_header_byte(in[pos++]);
        } else {
            return false;
        }
    }
    return true;
}

std::size_t Framer::feed(Bytes in, const Parser& parse)
{
    const std::size_t taken = feed_commands(in, parse);
    base_ += taken;
    return taken;
}

std::size_t Framer::feed_commands(Bytes in, const Parser& parse)
{
    std::size_t pos = 0;
    stop_ = false;
    for (;;) {
        if (!consume_skipped(in, pos)) return in.size();
        if (pending_.empty()) {
            if (pos >= in.size()) return in.size();
            offset_ = base_ + pos;
            const Step st = parse(in.subspan(pos));
            if (st.used) {
                pos += st.used;
                if (std::exchange(stop_, false)) return pos;
                continue;
            }
            if (skipping()) continue;
            pending_.assign(in.begin() + static_cast<std::ptrdiff_t>(pos), in.end());
            pos = in.size();
            need_ = std::max(st.need, pending_.size() + 1);
            return in.size();
        }
        if (pending_.size() < need_) {
            if (pos >= in.size()) return in.size();
            const std::size_t n = std::min(need_ - pending_.size(), in.size() - pos);
            pending_.insert(pending_.end(), in.begin() + static_cast<std::ptrdiff_t>(pos),
                            in.begin() + static_cast<std::ptrdiff_t>(pos + n));
            pos += n;
            if (pending_.size() < need_) return in.size();
        }
        offset_ = base_ + pos - pending_.size();
        const Step st = parse(pending_);
        if (st.used) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                                    std::min(st.used, pending_.size())));
            need_ = 0;
            if (std::exchange(stop_, false)) return pos;
            continue;
        }
        if (skipping()) continue;
        need_ = std::max(st.need, pending_.size() + 1);
    }
}

bool Framer::drop_partial()
{
    if (pending_.empty() && !skipping()) return false;
    pending_.clear();
    need_ = 0;
    skip_ = 0;
    images_left_ = 0;
    skip_to_nul_ = false;
    return true;
}

}  // namespace vprinter
