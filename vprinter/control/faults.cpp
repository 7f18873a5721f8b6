#include "control/faults.h"

namespace vprinter {

Faults::Faults(std::vector<Fault> script, FaultScheduler::Hooks hooks) : hooks_(std::move(hooks))
{
    if (!script.empty()) script_ = std::make_unique<FaultScheduler>(std::move(script), hooks_);
}

std::string Faults::post(std::string_view line, bool tcp)
{
    auto parsed = parse_faults(line);
    if (!parsed.faults) return "fault line: " + parsed.error.substr(parsed.error.find(": ") + 2);
    if (parsed.faults->empty()) return "no fault on the line";
    if (parsed.faults->front().action == Fault::Action::disconnect && !tcp) return "disconnect needs --tcp";
    std::erase_if(posted_, [](const auto& f) { return f->finished(); });
    if (posted_.size() >= max_posted) return "too many fault lines waiting";
    parsed.faults->front().line = 0;
    posted_.push_back(std::make_unique<FaultScheduler>(std::move(*parsed.faults), hooks_));
    // Last: an "after-bytes 0" line applies at once.
    posted_.back()->start();
    return {};
}

}  // namespace vprinter
