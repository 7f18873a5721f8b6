// --faults FILE: printer faults set as a stream goes on (README.md, "Faults from a script").
#pragma once

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vprinter {

struct Fault {
    enum class Trigger { after_bytes, at_cut, after_ms };
    enum class Action { state, disconnect, stall };
    Trigger trigger = Trigger::after_bytes;
    std::uint64_t n = 0;
    Action action = Action::state;
    std::string state_line;  // "paper-out on": a control line
    std::chrono::milliseconds stall{0};
    int line = 0;      // in the script
    std::string text;  // the line's words, in lower case, without its comment
};

struct FaultParse {
    std::optional<std::vector<Fault>> faults;
    std::string error;  // "LINE: what is wrong"
};
// Lines "after-bytes N ACTION", "at-cut N ACTION", "after-ms N ACTION" with
// ACTION "NAME on|off|1|0" (a printer-state switch), "disconnect" or "stall
// MS", in any case; blank lines and "#" comments are skipped.
FaultParse parse_faults(std::string_view text);

// Applies a script's faults to one connection (TCP) or one stream (pty) at a time.
class FaultScheduler {
public:
    struct Hooks {
        std::function<void(const std::string& state_line)> set_state;
        std::function<void()> disconnect;
        std::function<void(std::chrono::milliseconds)> stall;
        std::function<void(const Fault&)> applied;
    };
    FaultScheduler(std::vector<Fault> faults, Hooks hooks);

    // Counting starts again from nothing.
    void start();
    // Bytes the printer may take before the next fault counted in bytes is due.
    std::size_t bytes_to_next() const;
    void received(std::size_t bytes);
    void cut();
    // Every fault has been applied.
    bool finished() const;

private:
    void apply(std::size_t index);

    std::vector<Fault> faults_;
    Hooks hooks_;
    std::vector<bool> done_;
    std::uint64_t bytes_ = 0, cuts_ = 0;
    std::vector<std::unique_ptr<QTimer>> timers_;
};

}  // namespace vprinter
