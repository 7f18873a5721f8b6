#include "source/intake.h"
#include "source/pacer.h"

#include <escpos/nv_memory.h>

#include <algorithm>
#include <utility>

namespace vprinter {

Intake::Intake(int nv_busy_percent, std::function<void()> on_busy_end)
    : nv_busy_percent_(nv_busy_percent), on_busy_end_(std::move(on_busy_end))
{
    busy_timer_.setSingleShot(true);
    busy_timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&busy_timer_, &QTimer::timeout, [this] { on_busy_end_(); });
}

void Intake::send_flow(std::optional<std::uint8_t> byte)
{
    if (byte && serial()) channel_->send(std::span(&*byte, 1));
}

void Intake::hold()
{
    if (paused_ || !channel_) return;
    paused_ = true;
    channel_->set_paused(true);
}

bool Intake::open()
{
    paused_ = false;
    if (!channel_) return false;
    channel_->set_paused(false);
    return true;
}

void Intake::start_busy(std::size_t bytes, bool paced, bool xoff_out)
{
    if (nv_busy_percent_ == 0 || stopped_) return;
    busy_ = true;
    lost_ = 0;
    in_flight_ = 0;
    const auto time = escpos::nv::write_time(bytes) * nv_busy_percent_ / 100;
    busy_timer_.start(std::max<std::chrono::milliseconds>(time, std::chrono::milliseconds(1)));
    if (!serial()) return;
    // Without the pacer the printer reads bytes as they come, so what closely
    // follows the command (the rest of its read, or a FIFO's worth) arrives
    // while it is busy and is lost. With the pacer the sender's backlog, which
    // it may have queued while obeying an earlier XOFF, stays in the
    // pseudo-terminal, held like the rest of its queue.
    if (!paced) in_flight_ = in_flight_after_xoff;
    if (paced && xoff_out) return;
    owe_xon_ = true;
    send_flow(xoff);
}

void Intake::end_busy(bool xoff_out)
{
    busy_ = false;
    if (lost_ > 0 && on_warning)
        on_warning(std::to_string(lost_) + " bytes lost while writing flash (the sender did not wait)");
    lost_ = 0;
    if (std::exchange(owe_xon_, false) && !xoff_out) send_flow(xon);
}

void Intake::stop()
{
    busy_timer_.stop();
    busy_ = false;
    stopped_ = true;
}

}  // namespace vprinter
