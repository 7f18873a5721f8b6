#include "session.h"

#include <cerrno>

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
                 UniqueFd dump)
    : printer_(printer), state_(state), dump_(std::move(dump))
{
    if (pacing) pacer_.emplace(*pacing);
    printer_.on_reply = [this](std::span<const std::uint8_t> bytes) {
        if (channel_) channel_->send(bytes);
    };
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

std::size_t Session::room() const
{
    if (!pacer_) return unpaced_room;
    // Once XOFF is out, what a serial client still has queued is not on the
    // wire yet: reading it would keep the buffer above the XON mark for as long
    // as that backlog lasts.
    return channel_ && channel_->serial_flow_control() ? pacer_->flow_room(Pacer::Clock::now())
                                                       : pacer_->room();
}

void Session::receive(std::span<const std::uint8_t> chunk)
{
    // Replies first: a real printer answers these from its receive interrupt.
    const auto replies = scanner_.answer(chunk, state_);
    if (!replies.empty() && channel_) channel_->send(replies);
    printer_.set_state(state_);
    if (!pacer_) {
        feed(chunk);
        return;
    }
    auto pushed = pacer_->push(chunk, Pacer::Clock::now(), reading_held_);
    pushed_ += pushed.stored;
    if (pushed.stored < chunk.size() && on_warning)
        on_warning("receive buffer overrun: source read past room()");
    send_flow(pushed.flow);
    if (room() == 0) hold_source();
    schedule();
}

void Session::hold_source()
{
    if (paused_ || !channel_) return;
    paused_ = true;
    channel_->set_paused(true);
}

void Session::disconnected()
{
    scanner_ = RealtimeScanner{};
    if (!pacer_) {
        printer_.reset_input();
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
    if (!pacer_) return;
    scratch_.clear();
    pacer_->take_all(scratch_);
    feed(scratch_);
    boundaries_.clear();
}

void Session::feed(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) return;
    if (dump_.valid() && !dump_failed_) {
        std::span<const std::uint8_t> rest = bytes;
        while (!rest.empty()) {
            ssize_t n = ::write(dump_.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                dump_failed_ = true;
                if (on_warning) on_warning("--dump: write failed, no more bytes dumped");
                break;
            }
            rest = rest.subspan(static_cast<std::size_t>(n));
        }
    }
    printer_.feed(bytes);
    fed_ += bytes.size();
    if (on_fed) on_fed();
}

void Session::tick()
{
    // Until nothing more is due: a sender held back for want of room is read
    // again at once, and what it had waiting is due by the elapsed time.
    for (int turn = 0; turn < max_turns; ++turn) {
        const auto now = Pacer::Clock::now();
        const std::uint64_t fed_before = fed_;
        for (;;) {
            std::size_t limit = SIZE_MAX;
            if (!boundaries_.empty()) limit = static_cast<std::size_t>(boundaries_.front() - fed_);
            scratch_.clear();
            auto flow = pacer_->take_due(now, scratch_, limit);
            feed(scratch_);
            send_flow(flow);
            if (!boundaries_.empty() && boundaries_.front() == fed_) {
                boundaries_.pop_front();
                printer_.reset_input();
                continue;
            }
            break;
        }
        if (!paused_ || room() == 0) break;
        paused_ = false;
        if (!channel_) break;
        channel_->set_paused(false);
        const std::uint64_t pushed_before = pushed_;
        reading_held_ = true;
        channel_->read_now();
        reading_held_ = false;
        if (pushed_ == pushed_before && fed_ == fed_before) break;
    }
    schedule();
}

void Session::schedule()
{
    if (!pacer_ || timer_.isActive()) return;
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

void Session::send_flow(std::optional<std::uint8_t> byte)
{
    if (byte && channel_ && channel_->serial_flow_control()) channel_->send(std::span(&*byte, 1));
}

}  // namespace vprinter
