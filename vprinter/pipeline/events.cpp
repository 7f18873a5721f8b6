/*
 * Stamps each event with the monotonic clock time and its name, then hands the same object to
 * every sink in list order. A written receipt becomes a "receipt" event carrying its path, number,
 * hash and warning count.
 */
#include "pipeline/events.h"

#include <ctime>

namespace vprinter {

void Events::write(const char* name, QJsonObject fields)
{
    // With no sinks, the clock is not even read.
    if (sinks_.empty()) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds as a double: 3 s and 500000000 ns give 3.5.
    fields["time"] = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
    fields["event"] = name;
    for (EventSink* sink : sinks_) sink->event(fields);
}

void Events::receipt(FinishedReceipt& r)
{
    if (!r.written()) return;
    write("receipt", {{"path", QString::fromStdString(r.png.string())},
                      {"number", static_cast<qint64>(r.file_number)},
                      {"hash", QString::fromStdString(hash_text(r.dots_hash))},
                      {"warnings", static_cast<int>(r.record.warnings.size())}});
}

}  // namespace vprinter
