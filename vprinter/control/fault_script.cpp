#include "control/fault_script.h"

#include "control/control.h"
#include "core/printer.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vprinter {

namespace {

constexpr std::uint64_t kMaxCount = 1ull << 40;
constexpr std::int64_t kMaxStallMs = 3'600'000;
// QTimer counts milliseconds in an int.
constexpr std::uint64_t kMaxAfterMs = std::numeric_limits<int>::max();

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::optional<std::uint64_t> number(std::string_view s, std::uint64_t max)
{
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || ptr != s.data() + s.size() || v > max) return std::nullopt;
    return v;
}

}  // namespace

FaultParse parse_faults(std::string_view text)
{
    std::vector<Fault> faults;
    int line_number = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // Read as the control channel reads its lines: in any case, a '#' comment cut off.
        const std::string line = control_words(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++line_number;
        const auto w = words(line);
        if (w.empty()) continue;
        auto bad = [&](const std::string& what) {
            return FaultParse{std::nullopt, std::to_string(line_number) + ": " + what};
        };
        Fault f;
        f.line = line_number;
        for (std::size_t k = 0; k < w.size(); ++k) f.text += (k ? " " : "") + std::string(w[k]);
        if (w[0] == "after-bytes")
            f.trigger = Fault::Trigger::after_bytes;
        else if (w[0] == "at-cut")
            f.trigger = Fault::Trigger::at_cut;
        else if (w[0] == "after-ms")
            f.trigger = Fault::Trigger::after_ms;
        else
            return bad("\"" + std::string(w[0]) + "\" is none of after-bytes, at-cut, after-ms");
        const auto n = w.size() > 1 ? number(w[1], kMaxCount) : std::nullopt;
        if (!n || (f.trigger == Fault::Trigger::at_cut && *n == 0))
            return bad(std::string(w[0]) + " needs a count" +
                       (f.trigger == Fault::Trigger::at_cut ? " from 1" : ""));
        if (f.trigger == Fault::Trigger::after_ms && *n > kMaxAfterMs)
            return bad("after-ms takes at most " + std::to_string(kMaxAfterMs) + " ms");
        f.n = *n;
        if (w.size() < 3) return bad("what happens is missing (a switch and on/off, disconnect or stall MS)");
        if (w[2] == "disconnect") {
            if (w.size() != 3) return bad("disconnect takes nothing more");
            f.action = Fault::Action::disconnect;
        } else if (w[2] == "stall") {
            const auto ms = w.size() == 4 ? number(w[3], kMaxStallMs) : std::nullopt;
            if (!ms || *ms == 0) return bad("stall needs milliseconds, 1.." + std::to_string(kMaxStallMs));
            f.action = Fault::Action::stall;
            f.stall = std::chrono::milliseconds(*ms);
        } else {
            // The control channel's own grammar decides what a switch line is.
            if (w.size() != 4 || (w[3] != "on" && w[3] != "off" && w[3] != "1" && w[3] != "0"))
                return bad("\"" + std::string(w[2]) + "\" needs on or off (or 1 or 0)");
            f.state_line = std::string(w[2]) + (w[3] == "on" || w[3] == "1" ? " on" : " off");
            PrinterState scratch;
            const auto outcome = apply_control_line(f.state_line, scratch);
            if (outcome.action != ControlAction::changed)
                return bad("\"" + std::string(w[2]) + "\" is no printer-state switch");
        }
        faults.push_back(std::move(f));
    }
    return {std::move(faults), {}};
}

FaultScheduler::FaultScheduler(std::vector<Fault> faults, Hooks hooks)
    : faults_(std::move(faults)), hooks_(std::move(hooks)), done_(faults_.size(), false)
{}

void FaultScheduler::start()
{
    bytes_ = cuts_ = 0;
    done_.assign(faults_.size(), false);
    timers_.clear();
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        if (faults_[i].trigger != Fault::Trigger::after_ms) continue;
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, [this, i] { apply(i); });
        timer->start(std::chrono::milliseconds(faults_[i].n));
        timers_.push_back(std::move(timer));
    }
    received(0);  // after-bytes 0: at once
}

std::size_t FaultScheduler::bytes_to_next() const
{
    std::uint64_t next = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < faults_.size(); ++i)
        if (!done_[i] && faults_[i].trigger == Fault::Trigger::after_bytes && faults_[i].n > bytes_)
            next = std::min(next, faults_[i].n - bytes_);
    return static_cast<std::size_t>(next);
}

void FaultScheduler::received(std::size_t bytes)
{
    bytes_ += bytes;
    for (std::size_t i = 0; i < faults_.size(); ++i)
        if (!done_[i] && faults_[i].trigger == Fault::Trigger::after_bytes && faults_[i].n <= bytes_)
            apply(i);
}

void FaultScheduler::cut()
{
    ++cuts_;
    for (std::size_t i = 0; i < faults_.size(); ++i)
        if (!done_[i] && faults_[i].trigger == Fault::Trigger::at_cut && faults_[i].n == cuts_) apply(i);
}

bool FaultScheduler::finished() const
{
    return std::all_of(done_.begin(), done_.end(), [](bool done) { return done; });
}

void FaultScheduler::apply(std::size_t i)
{
    if (done_[i]) return;
    done_[i] = true;
    const Fault& f = faults_[i];
    if (hooks_.applied) hooks_.applied(f);
    switch (f.action) {
    case Fault::Action::state:
        if (hooks_.set_state) hooks_.set_state(f.state_line);
        break;
    case Fault::Action::disconnect:
        if (hooks_.disconnect) hooks_.disconnect();
        break;
    case Fault::Action::stall:
        if (hooks_.stall) hooks_.stall(f.stall);
        break;
    }
}

}  // namespace vprinter
