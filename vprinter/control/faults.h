// The faults in play: the script's (--faults) and lines posted over --http,
// counted together against the bytes received and the cuts.
#pragma once

#include "control/fault_script.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vprinter {

// The fault script's switches, disconnects and stalls, counted per TCP
// connection or over the pty's whole stream; and lines posted over --http,
// counted from when they arrive.
class Faults {
public:
    // Posted lines waiting for their moment, at most.
    static constexpr std::size_t max_posted = 64;

    // The script's faults and the hooks that apply every fault.
    Faults(std::vector<Fault> script, FaultScheduler::Hooks hooks);
    bool active() const { return script_ || !posted_.empty(); }
    // Counting starts again (the script's, on TCP at each connection).
    void start_script()
    {
        if (script_) script_->start();
    }
    std::size_t bytes_to_next() const
    {
        std::size_t next = script_ ? script_->bytes_to_next() : SIZE_MAX;
        for (const auto& f : posted_) next = std::min(next, f->bytes_to_next());
        return next;
    }
    void received(std::size_t bytes)
    {
        if (script_) script_->received(bytes);
        for (std::size_t i = 0; i < posted_.size(); ++i) posted_[i]->received(bytes);
    }
    void cut()
    {
        if (script_) script_->cut();
        for (std::size_t i = 0; i < posted_.size(); ++i) posted_[i]->cut();
    }
    // One line as in --faults; empty when taken, else why not.
    std::string post(std::string_view line, bool tcp);

private:
    FaultScheduler::Hooks hooks_;
    std::unique_ptr<FaultScheduler> script_;
    std::vector<std::unique_ptr<FaultScheduler>> posted_;
};

}  // namespace vprinter
