// --events: one JSON object a line for each thing that happens, with the
// monotonic time in seconds, for a CI job to read instead of scraping text.
#pragma once

#include "fd.h"

#include <QJsonObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vprinter {

class EventLog {
public:
    // path "-": each line goes to `standard_error` instead.
    static std::unique_ptr<EventLog> open(const std::filesystem::path& path,
                                          std::function<void(const std::string&)> standard_error,
                                          std::string& error);

    // A log that goes only to on_event (--http without --events).
    static std::unique_ptr<EventLog> unwritten();

    // {"time": ..., "event": name, fields...}
    void write(const char* name, QJsonObject fields = {});
    // Each event as it is written.
    std::function<void(const QJsonObject&)> on_event;
    // What could not be written, once.
    std::function<void(const std::string&)> on_warning;

private:
    EventLog() = default;
    UniqueFd fd_;
    std::function<void(const std::string&)> standard_error_;
    bool failed_ = false;
};

}  // namespace vprinter
