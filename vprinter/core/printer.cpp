#include "core/printer.h"

#include "core/commands/interpret.h"
#include "core/engine.h"

namespace vprinter {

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
    while (!bytes.empty()) bytes = bytes.subspan(feed_until_busy(bytes));
}

std::size_t Printer::feed_until_busy(std::span<const std::uint8_t> bytes)
{
    return engine_->framer.feed(bytes, [this](Bytes b) {
        engine_->rec.command_start(b, engine_->framer.command_offset());
        const Step step = interpret(*engine_, b);
        if (step.used) engine_->rec.command_done(b.first(step.used));
        return step;
    });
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

void Printer::set_state(const PrinterState& state)
{
    engine_->state = state;
    engine_->reply(engine_->asb.update(symbols::status_switches(state)));
}

const Raster& Printer::paper() const { return engine_->paper.roll(); }

const ReceiptRecord& Printer::receipt_record() const { return engine_->rec.record(); }

}  // namespace vprinter
