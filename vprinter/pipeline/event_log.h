// --events: one JSON object a line for each thing that happens, for a CI job
// to read instead of scraping text.
#pragma once

#include "fd.h"
#include "pipeline/events.h"

#include <QJsonObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vprinter {

class EventLog : public EventSink {
public:
    // path "-": each line goes to `standard_error` instead.
    static std::unique_ptr<EventLog> open(const std::filesystem::path& path,
                                          std::function<void(const std::string&)> standard_error,
                                          std::string& error);

    void event(const QJsonObject& line) override;
    // What could not be written, once.
    std::function<void(const std::string&)> on_warning;

private:
    EventLog() = default;
    UniqueFd fd_;
    std::function<void(const std::string&)> standard_error_;
    bool failed_ = false;
};

}  // namespace vprinter
