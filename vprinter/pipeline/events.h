// What happens while the printer runs, as one JSON object an event, handed
// to each place that shows or keeps them (--events, the web page's log).
#pragma once

#include "pipeline/finished_receipt.h"

#include <QJsonObject>

#include <vector>

namespace vprinter {

class EventSink {
public:
    virtual ~EventSink() = default;
    // {"time": ..., "event": name, fields...}
    virtual void event(const QJsonObject& line) = 0;
};

// The session's own events and each receipt's (a "receipt" line once it is
// written); with no sink, nothing is made.
class Events : public ReceiptSink {
public:
    void set_sinks(std::vector<EventSink*> sinks) { sinks_ = std::move(sinks); }
    // Stamped with the monotonic time in seconds.
    void write(const char* name, QJsonObject fields = {});

    void receipt(FinishedReceipt& r) override;

private:
    std::vector<EventSink*> sinks_;
};

}  // namespace vprinter
