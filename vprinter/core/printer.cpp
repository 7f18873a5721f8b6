#include "core/printer.h"

#include "core/commands/interpret.h"
#include "core/engine.h"

#include <string>
#include <utility>

namespace vprinter {

namespace {

// The switches that stop printing, named as the control channel names them.
std::string stop_causes(const PrinterState& s)
{
    std::string causes;
    for (const auto& [on, name] : {std::pair{s.offline, "offline"},
                                   {s.cover_open, "cover-open"},
                                   {s.paper_out, "paper-out"},
                                   {s.cutter_error, "cutter-error"},
                                   {s.error, "error"}})
        if (on) causes += (causes.empty() ? "" : ", ") + std::string(name);
    return causes;
}

}  // namespace

Printer::Printer(PrinterOptions options)
    : engine_(std::make_unique<Engine>(options, on_warning, on_receipt, on_reply))
{
    engine_->on_flash_write = &on_flash_write;
    ignored_ = [this](const std::string& name) {
        engine_->rec.ignored();
        if (on_ignored) on_ignored(name);
    };
    engine_->on_ignored = &ignored_;
}

Printer::~Printer() = default;

void Printer::feed(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) bytes = bytes.subspan(take(bytes));
}

std::size_t Printer::feed_until_busy(std::span<const std::uint8_t> bytes)
{
    return stopped() ? 0 : take(bytes);
}

bool Printer::stopped() const { return stops_ && stops_printing(engine_->state); }

void Printer::stop_when_offline()
{
    if (std::exchange(stops_, true)) return;
    if (stopped()) stop_changed();
}

std::size_t Printer::take(std::span<const std::uint8_t> bytes)
{
    feeding_ = true;
    const std::size_t taken = engine_->framer.feed(bytes, [this](Bytes b) {
        engine_->rec.command_start(b, engine_->framer.command_offset());
        const Step step = interpret(*engine_, b);
        if (step.used) engine_->rec.command_done(b.first(step.used));
        return step;
    });
    feeding_ = false;
    if (std::exchange(stop_pending_, false) && stopped()) stop_changed();
    return taken;
}

void Printer::report_start_warnings() { engine_->warn.pass_held(); }

void Printer::reset_input()
{
    engine_->rec.set_stream_end(engine_->framer.stream_offset());
    if (engine_->framer.drop_partial())
        engine_->warn(WarningCode::SenderGone,
                      "the sender went away inside a command; its bytes were dropped");
}

void Printer::finish() { engine_->finish(); }

void Printer::clear_buffers()
{
    engine_->framer.drop_partial();
    engine_->line.clear();
    if (engine_->page.active()) engine_->leave_page_mode();
}

void Printer::set_state(const PrinterState& state)
{
    const bool was_stopped = stopped();
    engine_->state = state;
    if (stopped() != was_stopped) {
        if (was_stopped && std::exchange(stop_pending_, false)) {
            // Cleared within the feed it stopped: printing never stopped.
        } else if (feeding_ && !was_stopped) {
            // Told where the feed ends, after the command being done.
            engine_->framer.stop_after_command();
            stop_pending_ = true;
        } else {
            stop_changed();
        }
    }
    engine_->reply(engine_->asb.update(symbols::status_switches(state)));
}

void Printer::stop_changed()
{
    const std::uint64_t at = engine_->framer.stream_offset();
    const std::string causes = stopped() ? stop_causes(engine_->state) : std::string();
    if (stopped())
        engine_->rec.printing_stopped(causes, at);
    else
        engine_->rec.printing_resumed(at);
    if (on_stopped) on_stopped(causes, at);
}

const Raster& Printer::paper() const { return engine_->paper.roll(); }

const ReceiptRecord& Printer::receipt_record() const { return engine_->rec.record(); }

}  // namespace vprinter
