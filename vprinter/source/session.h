// What happens to the bytes a client sends: real-time requests are answered
// as they arrive, then the bytes reach the engine, directly or through the
// line-rate pacer. Whether it takes bytes at all (busy, held, XON/XOFF) is
// the Intake's.
#pragma once

#include "core/printer.h"
#include "source/channel.h"
#include "core/realtime.h"
#include "fd.h"
#include "source/intake.h"
#include "source/pacer.h"

#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vprinter {

class Session {
public:
    // nv_busy_percent: how long a flash write keeps the printer busy, in percent
    // of escpos::nv::write_time (0: not at all).
    Session(Printer& printer, const PrinterState& state, std::optional<PacerConfig> pacing, UniqueFd dump,
            int nv_busy_percent = 100);

    void set_channel(Channel* channel) { intake_.set_channel(channel); }

    // How many bytes the source may read now (on a serial channel, none while
    // XOFF is out beyond a few in flight); at 0 the source calls
    // hold_source() and is resumed through Channel::set_paused(false).
    std::size_t room() const;
    void hold_source();
    // A chunk just read from the client.
    void receive(std::span<const std::uint8_t> chunk);
    // A connection ended (TCP, where connections are real events; never the
    // pty, whose byte stream runs on across the host's opens and closes): a
    // command it left unfinished is dropped once the engine reaches that point.
    void disconnected();
    // Feeds whatever is still buffered at once (at exit).
    void flush();

    // After bytes reached the engine (for a live view).
    std::function<void()> on_fed;
    // One line of text for standard error.
    std::function<void(const std::string&)> on_warning;
    // Replies sent to the client (status and other answers; not flow control).
    std::function<void(std::span<const std::uint8_t>)> on_sent;
    // A fault script's hooks: at most this many bytes are read before it is
    // told (on_received) that they have been taken in.
    std::function<std::size_t()> input_limit;
    std::function<void(std::size_t)> on_received;
    // Stops reading from the client for this long.
    void stall(std::chrono::milliseconds time);
    // Printing stopped with the state (causes as Printer::on_stopped gives
    // them) or went on (causes empty), at this stream offset.
    std::function<void(const std::string& causes, std::uint64_t offset)> on_printing;
    // From now on a state that stops printing stops it: what follows waits in
    // the receive buffer, as on a printer gone offline.
    void stop_when_offline();
    // DLE ENQ 1 or 2 read while printing is stopped by a recoverable error
    // (a cutter error without an unrecoverable one): the error is to be
    // cleared. With 2 the receive and print buffers have been cleared first.
    std::function<void()> on_recover;

private:
    std::size_t room_for_input() const;
    void receive_chunk(std::span<const std::uint8_t> chunk);
    // To the client, if there is one, and to on_sent.
    void send_reply(std::span<const std::uint8_t> bytes);
    bool stalled_ = false;
    QTimer stall_timer_;
    // Feeds the engine until it goes busy; returns how many bytes it took.
    std::size_t feed(std::span<const std::uint8_t> bytes);
    // Appends to --dump's file.
    void dump(std::span<const std::uint8_t> bytes);
    // Without the pacer: real-time requests answered (unless answer is false),
    // then the bytes fed; those behind a flash write are lost on a serial
    // line and kept for later otherwise.
    void receive_unpaced(std::span<const std::uint8_t> chunk, bool answer);
    void end_busy();
    // Printing went on: what waited is printed.
    void go_on();
    // Bytes read while printing is stopped, without the pacer: answered now, printed later.
    void receive_while_stopped(std::span<const std::uint8_t> chunk);
    // Answers the real-time requests among bytes at this position of the
    // stream of bytes read (without the pacer) that have not been answered yet.
    void answer_unpaced(std::span<const std::uint8_t> bytes, std::uint64_t at);
    bool waiting() const { return intake_.busy() || printer_.stopped(); }
    // Whether a DLE ENQ read now recovers: the printer stopped by an error it can recover from.
    bool recoverable() const;
    // Acts on the DLE ENQ requests answered; returns how many bytes of the
    // chunk they were read in are cleared with the receive buffer (those up to
    // the last DLE ENQ 2 that recovered).
    std::size_t recover(const std::vector<RealtimeScanner::Recovery>& recoveries);
    void resume_reading();
    void tick();
    void schedule();
    bool xoff_out() const { return pacer_ && pacer_->xoff_out(); }

    Printer& printer_;
    const PrinterState& state_;
    RealtimeScanner scanner_;
    std::optional<Pacer> pacer_;
    UniqueFd dump_;
    Intake intake_;
    // While reading what a sender held back for want of room had waiting.
    bool reading_held_ = false;
    QTimer timer_;
    // Stream offsets (bytes pushed into the pacer) where a client went away.
    std::deque<std::uint64_t> boundaries_;
    std::uint64_t pushed_ = 0;
    std::uint64_t fed_ = 0;
    std::vector<std::uint8_t> scratch_;
    bool dump_failed_ = false;
    // Bytes at the head of the next feed that are in the dump already.
    std::size_t dumped_ahead_ = 0;
    // Without the pacer, off a serial line: bytes read before the printer went
    // busy and not yet taken (at most one read's worth).
    std::vector<std::uint8_t> unfed_;
    // Their sender has gone: once they are fed, its unfinished command is dropped.
    bool reset_after_unfed_ = false;
    // Engine replies held back while a chunk is fed, to go after its real-time replies.
    std::vector<std::uint8_t>* held_replies_ = nullptr;
    // The receive buffer's size, with the pacer or without.
    std::size_t capacity_;
    // Without the pacer: how far the stream has been answered (the front of
    // unfed_ is at fed_).
    std::uint64_t answered_ = 0;
    // Without the pacer, on a serial line: XOFF sent while stopped.
    bool stopped_xoff_ = false;
    QTimer go_on_timer_;
};

}  // namespace vprinter
