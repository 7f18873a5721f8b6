// The control channel: lines such as "paper-out on" that change the printer's
// state while it runs.
#pragma once

#include "core/printer.h"
#include "fd.h"
#include "opened.h"

#include <QSocketNotifier>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vprinter {

enum class ControlAction { changed, status, quit, error };

struct ControlOutcome {
    ControlAction action = ControlAction::error;
    std::string error;  // for ControlAction::error
};

// Applies one line (without its newline). Blank lines and lines starting
// with '#' change nothing and report status-less success as `changed`.
ControlOutcome apply_control_line(std::string_view line, PrinterState& state);

// "state offline=off cover-open=on ..." in the order of the options.
std::string describe_state(const PrinterState& state);

// Splits a byte stream into lines; an over-long line is dropped whole.
class LineSplitter {
public:
    static constexpr std::size_t max_line = 1024;
    // Calls on_line for each complete line in the chunk.
    void feed(std::string_view chunk, const std::function<void(std::string_view)>& on_line);

private:
    std::string partial_;
    bool overlong_ = false;
};

// Reads control lines from a descriptor: standard input, or a FIFO kept open
// for reading and writing so that writers may come and go.
class ControlReader {
public:
    // Standard input (not owned).
    static std::unique_ptr<ControlReader> standard_input();
    // Creates the FIFO when missing (and then removes it on destruction).
    static Opened<ControlReader> fifo(const std::filesystem::path& path);

    // fd is read; owned (if valid) is closed and created (if set) unlinked on destruction.
    ControlReader(int fd, UniqueFd owned, std::filesystem::path created);
    ~ControlReader();
    ControlReader(const ControlReader&) = delete;
    ControlReader& operator=(const ControlReader&) = delete;

    std::function<void(std::string_view line)> on_line;

private:
    void readable();

    int fd_;
    UniqueFd owned_;
    std::filesystem::path created_;
    LineSplitter splitter_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vprinter
