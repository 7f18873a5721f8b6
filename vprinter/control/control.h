// The control channel: lines such as "paper-out on" that change the printer's
// state while it runs.
#pragma once

#include "core/printer.h"
#include "fd.h"
#include "opened.h"

#include <QSocketNotifier>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vprinter {

enum class ControlAction { changed, status, quit, error };

struct ControlOutcome {
    ControlAction action = ControlAction::error;
    std::string error;  // for ControlAction::error
};

// Applies one line (without its newline). Names and values are read in any
// case, a switch takes on/off or 1/0, and a '#' starts a comment to the end
// of the line. Blank lines and comments change nothing and report status-less
// success as `changed`.
ControlOutcome apply_control_line(std::string_view line, PrinterState& state);
// The line in lower case (ASCII), up to a '#' comment, trimmed: as the
// control channel and the fault script read it.
std::string control_words(std::string_view line);

// A line that is no command but a run of them written without newlines
// between ("paper-out onstatus"), taken apart; any other line as it is.
std::vector<std::string_view> split_joined_commands(std::string_view line);

// "state offline=off cover-open=on ..." in the order of the options.
std::string describe_state(const PrinterState& state);

// Splits a byte stream into lines; an over-long line is dropped whole.
class LineSplitter {
public:
    static constexpr std::size_t max_line = 1024;
    // Calls on_line for each complete line in the chunk.
    void feed(std::string_view chunk, const std::function<void(std::string_view)>& on_line);
    // The writer is gone: what it left without a newline is a line too, so
    // that it cannot swallow the next writer's first line.
    void end_of_input(const std::function<void(std::string_view)>& on_line);

    // Once for each line dropped for its length, as soon as it is too long.
    std::function<void()> on_overlong;

private:
    std::string partial_;
    bool overlong_ = false;
};

// Reads control lines from a descriptor: standard input, or a FIFO whose
// writers may come and go; each writer's leaving ends its last line.
class ControlReader {
public:
    // Standard input (not owned).
    static std::unique_ptr<ControlReader> standard_input();
    // Creates the FIFO when missing (and then removes it on destruction).
    static Opened<ControlReader> fifo(const std::filesystem::path& path);

    // fd is read; owned (if valid) is closed on destruction, and the FIFO at
    // path is watched and, if created here, unlinked on destruction while it
    // is still the one read.
    ControlReader(int fd, UniqueFd owned, std::filesystem::path path, bool created);
    ~ControlReader();
    ControlReader(const ControlReader&) = delete;
    ControlReader& operator=(const ControlReader&) = delete;

    std::function<void(std::string_view line)> on_line;
    // Lines too long, a FIFO removed or replaced while running.
    std::function<void(const std::string&)> on_warning;

private:
    void readable();
    bool drain();
    void deliver(std::string_view line);
    void path_events();
    void listen(int fd);
    void writers_gone();
    bool still_ours() const;
    void check_path();

    int fd_;
    UniqueFd owned_;
    std::filesystem::path path_;
    bool created_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool path_lost_ = false;
    ssize_t last_read_ = 0;
    LineSplitter splitter_;
    std::unique_ptr<QSocketNotifier> notifier_;
    UniqueFd path_watch_;
    std::unique_ptr<QSocketNotifier> path_notifier_;
};

}  // namespace vprinter
