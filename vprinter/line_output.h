// Lines for standard output or standard error that never block the event
// loop: a reader that is slow or gone costs lines, never the printer.
#pragma once

#include "fd.h"

#include <QSocketNotifier>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vprinter {

class LineOutput {
public:
    static constexpr std::size_t default_capacity = 64 * 1024;

    // fd stays open and keeps its flags; writes go through a non-blocking
    // descriptor of its own where the kind of file allows.
    explicit LineOutput(int fd, std::size_t capacity = default_capacity);
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Queues line and a newline, written as the reader takes them. A line that
    // does not fit the queue is dropped and counted.
    void write_line(std::string_view line);
    // At exit: waits at most bound for the reader to take what is queued.
    void drain(std::chrono::milliseconds bound);

    std::uint64_t dropped() const { return dropped_; }
    // Told when lines start being dropped, and how many once the reader
    // catches up again (never from inside write_line's own output).
    std::function<void(const std::string&)> on_note;

private:
    // False when the reader is gone or nothing more can be written now.
    bool write_some();
    void flush_pending();
    void report_drops();

    int fd_;
    UniqueFd own_;
    bool socket_ = false;
    std::size_t capacity_;
    std::string pending_;
    bool closed_ = false;
    std::uint64_t dropped_ = 0;
    std::uint64_t reported_ = 0;
    bool dropping_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vprinter
