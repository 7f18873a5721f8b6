#include "source/session.h"

#include <escpos/nv_memory.h>

#include <cerrno>
#include <string>

namespace vprinter {
namespace {

constexpr std::size_t unpaced_room = 64 * 1024;
// Fewer, larger timer steps: the pacer counts by elapsed time and catches up
// within each step anyway.
constexpr auto min_step = std::chrono::milliseconds(3);
// Rounds of taking and reading again within one timer step, so that a fast
// line cannot keep the event loop from everything else.
constexpr int max_turns = 64;

}  // namespace

Session::Session(Printer& printer, const PrinterState& state, std::optional<PacerConfig> pacing,
                 UniqueFd dump, int nv_busy_percent)
    : printer_(printer), state_(state), dump_(std::move(dump)),
      intake_(nv_busy_percent, [this] { end_busy(); }),
      capacity_(pacing ? pacing->capacity : PacerConfig{}.capacity)
{
    if (pacing) pacer_.emplace(*pacing);
    printer_.on_stopped = [this](const std::string& causes, std::uint64_t offset) {
        if (on_printing) on_printing(causes, offset);
        // Not from within the feed or the state change that cleared it.
        if (causes.empty()) go_on_timer_.start(0);
    };
    go_on_timer_.setSingleShot(true);
    QObject::connect(&go_on_timer_, &QTimer::timeout, [this] { go_on(); });
    intake_.on_warning = [this](const std::string& line) {
        if (on_warning) on_warning(line);
    };
    printer_.on_reply = [this](std::span<const std::uint8_t> bytes) {
        // Bytes fed before the first boundary came from a client that has
        // gone: what they ask is answered to nobody.
        if (!boundaries_.empty()) return;
        if (held_replies_)
            held_replies_->insert(held_replies_->end(), bytes.begin(), bytes.end());
        else
            send_reply(bytes);
    };
    printer_.on_flash_write = [this](std::size_t bytes) {
        intake_.start_busy(bytes, pacer_.has_value(), xoff_out());
    };
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

std::size_t Session::room() const
{
    if (stalled_) return 0;
    const std::size_t room = room_for_input();
    return input_limit ? std::min(room, input_limit()) : room;
}

void Session::stall(std::chrono::milliseconds time)
{
    stalled_ = true;
    hold_source();
    stall_timer_.setSingleShot(true);
    stall_timer_.disconnect();
    stall_timer_.callOnTimeout([this] {
        stalled_ = false;
        resume_reading();
    });
    stall_timer_.start(time);
}

std::size_t Session::room_for_input() const
{
    // Busy: a serial sender's queue is held by XOFF and only what was already
    // on the way arrives (to be lost; see start_busy); any other sender waits
    // in the kernel.
    if (intake_.busy()) return intake_.busy_room();
    if (!pacer_ && (printer_.stopped() || !unfed_.empty()))
        return capacity_ - std::min(capacity_, unfed_.size());
    if (!pacer_) return unpaced_room;
    // Once XOFF is out, what a serial client still has queued is not on the
    // wire yet: reading it would keep the buffer above the XON mark for as long
    // as that backlog lasts.
    return intake_.serial() ? pacer_->flow_room(Pacer::Clock::now()) : pacer_->room();
}

void Session::receive(std::span<const std::uint8_t> chunk)
{
    receive_chunk(chunk);
    if (on_received) on_received(chunk.size());
}

void Session::send_reply(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) return;
    if (Channel* channel = intake_.channel()) channel->send(bytes);
    if (on_sent) on_sent(bytes);
}

void Session::receive_chunk(std::span<const std::uint8_t> chunk)
{
    if (intake_.busy() && intake_.serial()) {
        // A gap in the stream: a request cut by it is never completed. What
        // is lost was read all the same, and the dump has it.
        dump(chunk.subspan(std::min(dumped_ahead_, chunk.size())));
        dumped_ahead_ = 0;
        intake_.lose(chunk.size());
        scanner_ = RealtimeScanner{};
        if (room() == 0) hold_source();
        return;
    }
    if (intake_.busy() && !pacer_) {
        unfed_.insert(unfed_.end(), chunk.begin(), chunk.end());
        hold_source();
        return;
    }
    // Behind bytes still waiting, once printing has gone on too, until they are printed.
    if ((printer_.stopped() || !unfed_.empty()) && !pacer_) {
        receive_while_stopped(chunk);
        return;
    }
    if (!pacer_) {
        receive_unpaced(chunk, true);
        return;
    }
    // Replies first: a real printer answers these from its receive interrupt.
    std::vector<RealtimeScanner::Recovery> recoveries;
    const auto replies = scanner_.answer(chunk, state_, &recoveries);
    send_reply(replies);
    if (const std::size_t cleared = recover(recoveries); cleared > 0) {
        pushed_ = fed_ += cleared;
        chunk = chunk.subspan(cleared);
    }
    printer_.set_state(state_);
    auto pushed = pacer_->push(chunk, Pacer::Clock::now(), reading_held_);
    pushed_ += pushed.stored;
    if (pushed.stored < chunk.size() && on_warning)
        on_warning("receive buffer overrun: source read past room()");
    intake_.send_flow(pushed.flow);
    if (room() == 0) hold_source();
    schedule();
}

void Session::receive_unpaced(std::span<const std::uint8_t> chunk, bool answer)
{
    // The engine goes first so that real-time requests behind a flash write,
    // which arrive while the printer is busy, are not answered; the replies
    // still go out in the order a printer answering on receipt gives them.
    std::vector<std::uint8_t> engine_replies;
    held_replies_ = &engine_replies;
    printer_.set_state(state_);
    const std::uint64_t at = fed_;
    const std::size_t used = feed(chunk);
    held_replies_ = nullptr;
    if (answer) {
        answer_unpaced(chunk.first(used), at);
        send_reply(engine_replies);
    }
    answered_ = std::max(answered_, at + used);
    if (used < chunk.size()) receive_chunk(chunk.subspan(used));
}

void Session::answer_unpaced(std::span<const std::uint8_t> bytes, std::uint64_t at)
{
    const std::uint64_t skip = answered_ > at ? answered_ - at : 0;
    if (skip >= bytes.size()) return;
    send_reply(scanner_.answer(bytes.subspan(static_cast<std::size_t>(skip)), state_));
    answered_ = at + bytes.size();
}

bool Session::recoverable() const { return printer_.stopped() && state_.cutter_error && !state_.error; }

std::size_t Session::recover(const std::vector<RealtimeScanner::Recovery>& recoveries)
{
    std::size_t cleared = 0;
    bool recovers = false;
    for (const auto& r : recoveries) {
        if (!recoverable() && !recovers) continue;
        recovers = true;
        if (r.n == 2) cleared = r.end;
    }
    if (!recovers) return 0;
    if (cleared > 0) {
        // Everything before the request: what waits here, and what the engine holds.
        std::size_t dropped = unfed_.size();
        unfed_.clear();
        if (pacer_) {
            scratch_.clear();
            pacer_->take_all(scratch_);
            dropped = scratch_.size();
        }
        boundaries_.clear();
        fed_ += dropped;
        answered_ = std::max(answered_, fed_);
        dumped_ahead_ = 0;
        printer_.clear_buffers();
    }
    if (on_recover) on_recover();
    return cleared;
}

void Session::receive_while_stopped(std::span<const std::uint8_t> chunk)
{
    // Real-time requests are answered while the bytes around them wait.
    const std::uint64_t at = fed_ + unfed_.size();
    const std::uint64_t skip = answered_ > at ? answered_ - at : 0;
    if (skip < chunk.size()) {
        std::vector<RealtimeScanner::Recovery> recoveries;
        const auto fresh = chunk.subspan(static_cast<std::size_t>(skip));
        send_reply(scanner_.answer(fresh, state_, &recoveries));
        answered_ = at + chunk.size();
        if (const std::size_t cleared = recover(recoveries); cleared > 0) {
            chunk = fresh.subspan(cleared);
            fed_ += cleared + skip;
            answered_ = fed_ + chunk.size();
        }
    }
    unfed_.insert(unfed_.end(), chunk.begin(), chunk.end());
    if (intake_.serial() && !stopped_xoff_ && unfed_.size() >= capacity_ * 3 / 4) {
        stopped_xoff_ = true;
        intake_.send_flow(xoff);
    }
    if (room() == 0) hold_source();
}

void Session::go_on()
{
    if (printer_.stopped() || intake_.busy()) return;
    if (pacer_) {
        pacer_->restart(Pacer::Clock::now());
        tick();
        return;
    }
    // Up to each point where a sender went away, which ends its unfinished command.
    while (!waiting() && (!unfed_.empty() || !boundaries_.empty())) {
        std::vector<std::uint8_t> bytes = std::move(unfed_);
        unfed_.clear();
        std::size_t n = bytes.size();
        if (!boundaries_.empty() && boundaries_.front() >= fed_)
            n = std::min<std::size_t>(n, static_cast<std::size_t>(boundaries_.front() - fed_));
        receive_unpaced(std::span(bytes).first(n), true);
        unfed_.insert(unfed_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end());
        if (!boundaries_.empty() && boundaries_.front() <= fed_) {
            boundaries_.pop_front();
            printer_.reset_input();
        } else if (n == 0) {
            break;
        }
    }
    if (waiting()) return;
    if (std::exchange(stopped_xoff_, false)) intake_.send_flow(xon);
    if (std::exchange(reset_after_unfed_, false)) printer_.reset_input();
    resume_reading();
}

void Session::stop_when_offline() { printer_.stop_when_offline(); }

void Session::end_busy()
{
    intake_.end_busy(xoff_out());
    if (pacer_) {
        pacer_->restart(Pacer::Clock::now());
        tick();
        return;
    }
    if (printer_.stopped()) {
        // Stopped at the flash write: what followed it waits, answered now.
        answer_unpaced(unfed_, fed_);
        resume_reading();
        return;
    }
    // Bytes of departed senders wait, from a time printing was stopped.
    if (!boundaries_.empty()) return go_on();
    if (!unfed_.empty()) {
        const std::vector<std::uint8_t> bytes = std::move(unfed_);
        unfed_.clear();
        // A departed client's replies have nobody to go to.
        receive_unpaced(bytes, !reset_after_unfed_);
        if (waiting()) return;
    }
    if (std::exchange(reset_after_unfed_, false)) printer_.reset_input();
    resume_reading();
}

void Session::resume_reading()
{
    if (!intake_.paused() || !intake_.channel() || room() == 0) return;
    intake_.open();
    intake_.channel()->read_now();
}

void Session::hold_source() { intake_.hold(); }

void Session::disconnected()
{
    scanner_ = RealtimeScanner{};
    if (!pacer_) {
        if (printer_.stopped() && !unfed_.empty())
            boundaries_.push_back(fed_ + unfed_.size());
        else if (unfed_.empty())
            printer_.reset_input();
        else
            reset_after_unfed_ = true;
        return;
    }
    pacer_->forget_flow();
    if (pushed_ == fed_)
        printer_.reset_input();
    else
        boundaries_.push_back(pushed_);
}

void Session::flush()
{
    timer_.stop();
    intake_.stop();
    if (pacer_) {
        scratch_.clear();
        pacer_->take_all(scratch_);
    }
    std::vector<std::uint8_t>& left = pacer_ ? scratch_ : unfed_;
    const std::size_t printed = feed(left);
    if (printed < left.size() && on_warning)
        on_warning(std::to_string(left.size() - printed) +
                   " bytes received were never printed: printing was stopped");
    left.clear();
    boundaries_.clear();
}

std::size_t Session::feed(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) return 0;
    // Dumped before the engine sees them, so that the dump holds a receipt's
    // bytes by the time its path is printed. A flash write stops the feed
    // early; the rest, dumped already, comes back first in a later feed.
    dump(bytes.subspan(std::min(dumped_ahead_, bytes.size())));
    std::size_t used = 0;
    while (used < bytes.size() && !waiting()) used += printer_.feed_until_busy(bytes.subspan(used));
    dumped_ahead_ = bytes.size() - used;
    fed_ += used;
    if (used > 0 && on_fed) on_fed();
    return used;
}

void Session::dump(std::span<const std::uint8_t> bytes)
{
    if (!dump_.valid() || dump_failed_) return;
    while (!bytes.empty()) {
        const ssize_t n = ::write(dump_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            dump_failed_ = true;
            if (on_warning) on_warning("--dump: write failed, no more bytes dumped");
            return;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

void Session::tick()
{
    // Until nothing more is due: a sender held back for want of room is read
    // again at once, and what it had waiting is due by the elapsed time.
    for (int turn = 0; turn < max_turns && !waiting(); ++turn) {
        const auto now = Pacer::Clock::now();
        const std::uint64_t fed_before = fed_;
        for (;;) {
            std::size_t limit = SIZE_MAX;
            if (!boundaries_.empty()) limit = static_cast<std::size_t>(boundaries_.front() - fed_);
            scratch_.clear();
            auto flow = pacer_->take_due(now, scratch_, limit);
            const std::size_t used = feed(scratch_);
            if (printer_.stopped() && !intake_.busy()) {
                // What follows where printing stopped stays in the buffer.
                pacer_->untake(scratch_.size() - used);
                intake_.send_flow(flow);
                break;
            }
            if (intake_.busy()) {
                // What follows the flash write stays in the buffer; the XON
                // waits for the end of the busy time.
                pacer_->untake(scratch_.size() - used);
                if (flow == xon) intake_.owe_xon();
                break;
            }
            intake_.send_flow(flow);
            if (!boundaries_.empty() && boundaries_.front() == fed_) {
                boundaries_.pop_front();
                printer_.reset_input();
                continue;
            }
            break;
        }
        if (!intake_.paused() || room() == 0) break;
        if (!intake_.open()) break;
        const std::uint64_t pushed_before = pushed_;
        reading_held_ = true;
        intake_.channel()->read_now();
        reading_held_ = false;
        if (pushed_ == pushed_before && fed_ == fed_before) break;
    }
    schedule();
}

void Session::schedule()
{
    if (!pacer_ || waiting() || timer_.isActive()) return;
    auto due = pacer_->next_due();
    if (!due) return;
    const auto now = Pacer::Clock::now();
    // Bytes already due (a held sender's backlog, read late) go at once.
    if (*due <= now) {
        timer_.start(0);
        return;
    }
    timer_.start(
        std::chrono::ceil<std::chrono::milliseconds>(std::max<Pacer::Clock::duration>(*due - now, min_step)));
}

}  // namespace vprinter
