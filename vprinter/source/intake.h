// Whether the printer takes bytes now: reading from the client held or open,
// busy while the engine writes its flash memory (see "Busy while writing
// flash" in the README), and the XON/XOFF a serial sender is owed.
#pragma once

#include "source/channel.h"

#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vprinter {

class Intake {
public:
    // nv_busy_percent: how long a flash write keeps the printer busy, in
    // percent of escpos::nv::write_time (0: not at all). on_busy_end runs when
    // the busy time is over, and calls end_busy().
    Intake(int nv_busy_percent, std::function<void()> on_busy_end);

    void set_channel(Channel* channel) { channel_ = channel; }
    Channel* channel() const { return channel_; }
    // Whether the client is a serial-like line that obeys XON/XOFF.
    bool serial() const { return channel_ && channel_->serial_flow_control(); }
    // XON or XOFF to a serial sender; nothing to any other.
    void send_flow(std::optional<std::uint8_t> byte);

    // Reading from the client.
    bool paused() const { return paused_; }
    void hold();
    // Opens reading again; false when there is no client to read.
    bool open();

    bool busy() const { return busy_; }
    // A flash write of this many bytes begins. paced: bytes wait in a
    // line-rate buffer (the sender's backlog stays with it); xoff_out: the
    // buffer has XOFF out already.
    void start_busy(std::size_t bytes, bool paced, bool xoff_out);
    // The busy time is over (called by on_busy_end's owner): reports what
    // was lost and sends the XON owed unless xoff_out (a full line-rate
    // buffer still holds the sender).
    void end_busy(bool xoff_out);
    // Ends the busy time early, and never starts another (at exit).
    void stop();
    // While busy: what a serial sender still had on the way when XOFF went
    // out, which is read and lost.
    std::size_t busy_room() const { return in_flight_ - std::min<std::uint64_t>(lost_, in_flight_); }
    void lose(std::size_t bytes) { lost_ += bytes; }
    // The XON held back for the end of the busy time.
    void owe_xon() { owe_xon_ = true; }

    std::function<void(const std::string&)> on_warning;

private:
    Channel* channel_ = nullptr;
    bool paused_ = false;
    int nv_busy_percent_;
    bool busy_ = false;
    bool stopped_ = false;
    QTimer busy_timer_;
    std::function<void()> on_busy_end_;
    // The printer sent XOFF for the busy time (or held back the pacer's XON).
    bool owe_xon_ = false;
    std::size_t in_flight_ = 0;
    std::uint64_t lost_ = 0;
};

}  // namespace vprinter
