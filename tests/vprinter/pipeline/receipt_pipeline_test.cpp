// The receipt pipeline makes each receipt's dots hash, record text and record
// object at most once, whatever the outputs and checks asked for, and every
// sink sees the outcome of the checks before it.
#include "core/printer.h"
#include "options.h"
#include "pipeline/events.h"
#include "pipeline/receipt_checks.h"
#include "pipeline/receipt_pipeline.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vprinter;

std::vector<std::uint8_t> stream_of(std::string_view text) { return {text.begin(), text.end()}; }

// Two receipts; `second` changes the second one's text.
std::vector<std::uint8_t> two_receipts(std::string_view second)
{
    return stream_of("\x1b@first receipt\n\x1dV\x01second: " + std::string(second) + "\n\x1dV\x01");
}

// What a sink after the checks saw of each receipt.
struct Seen : ReceiptSink {
    std::vector<bool> listed_written, differs, diff_written;
    void listed(const FinishedReceipt& r) override { listed_written.push_back(r.written()); }
    void receipt(FinishedReceipt& r) override
    {
        differs.push_back(r.differs);
        diff_written.push_back(!r.diff_png.empty());
        // A sink reading the record gets the text already made, not a new one.
        (void)r.json_text();
    }
};

struct Counting : EventSink {
    int lines = 0;
    void event(const QJsonObject&) override { ++lines; }
};

struct PrintRun {
    FinishedReceipt::Made made;
    Seen seen;
    int events = 0;
};

PrintRun print(Options options, const std::vector<std::uint8_t>& stream, bool events)
{
    PrintRun run;
    auto quiet = [](const std::string&) {};
    ReceiptChecks checks(options, quiet, quiet);
    EXPECT_EQ(checks.start().status, 0);
    PngWriter writer(options.out_dir, options.dpi);
    checks.use_writer(writer);
    Events log;
    Counting counting;
    if (events) log.set_sinks({&counting});
    checks.events = &log;
    ReceiptPipeline pipeline(writer, {options.model.name, options.dpi, options.paper_dots, options.paper_mm},
                             quiet, quiet);
    pipeline.set_sinks({&log, &checks, &run.seen});
    Printer printer({});
    printer.on_warning = [](const Warning&) {};
    printer.on_receipt = [&](const Raster& r) { pipeline.cut(r, printer.receipt_record()); };
    const auto before = FinishedReceipt::made();
    printer.feed(stream);
    printer.finish();
    checks.end();
    const auto after = FinishedReceipt::made();
    run.made = {after.dots_hashes - before.dots_hashes, after.json_texts - before.json_texts,
                after.json_objects - before.json_objects};
    run.events = counting.lines;
    return run;
}

TEST(ReceiptPipeline, MakesEachPartOnceAReceiptWhateverIsAskedFor)
{
    tivren::support::TempDir dir;
    const auto approved = dir.path() / "approved";
    struct Case {
        const char* name;
        bool json;
        enum { none, approve, expect } check;
        const char* second;  // the second receipt's text
        bool events;
    } cases[] = {
        {"pictures only", false, Case::none, "same", false},
        {"--json", true, Case::none, "same", true},
        {"--approve", false, Case::approve, "same", false},
        {"--json --approve", true, Case::approve, "same", true},
        {"--expect, the same", false, Case::expect, "same", true},
        {"--json --expect, the second differs", true, Case::expect, "other", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.out_dir = dir.path() / ("out" + std::to_string(++n));
        options.json = c.json;
        if (c.check != Case::none) options.expect_dir = approved;
        options.approve = c.check == Case::approve;
        const PrintRun run = print(options, two_receipts(c.second), c.events);
        EXPECT_EQ(run.made.dots_hashes, 2u);
        // Text when anything reads the record; the object only for a comparison whose texts differ.
        EXPECT_EQ(run.made.json_texts, 2u);
        EXPECT_EQ(run.made.json_objects,
                  c.check == Case::expect && std::string(c.second) != "same" ? 1u : 0u);
        EXPECT_EQ(run.seen.listed_written, (std::vector<bool>{true, true}));
        const bool second_differs = c.check == Case::expect && std::string(c.second) != "same";
        EXPECT_EQ(run.seen.differs, (std::vector<bool>{false, second_differs}));
        EXPECT_EQ(run.seen.diff_written, (std::vector<bool>{false, second_differs}));
        if (c.events) EXPECT_GE(run.events, 2);
    }
}

}  // namespace
