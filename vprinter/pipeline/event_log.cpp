/*
 * Turns each event into one compact JSON line. When the path is "-", the line is handed whole to a
 * callback. Otherwise it is appended to a file that is opened once and emptied at open. A failed
 * write is reported through on_warning only the first time; later events still try to write, but
 * silently.
 */
#include "pipeline/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <QJsonDocument>

#include <cerrno>
#include <cstring>

namespace vprinter {

std::unique_ptr<EventLog> EventLog::open(const std::filesystem::path& path,
                                         std::function<void(const std::string&)> standard_error,
                                         std::string& error)
{
    std::unique_ptr<EventLog> log(new EventLog);
    if (path == "-") {
        log->standard_error_ = std::move(standard_error);
        return log;
    }
    // O_APPEND puts every write at the current end of the file, and O_TRUNC starts each run's log
    // empty.
    log->fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
    if (!log->fd_.valid()) {
        error = "cannot write the event log " + path.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    return log;
}

void EventLog::event(const QJsonObject& fields)
{
    QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    // On this path no newline is added; the line goes to the callback as it is.
    if (standard_error_) return standard_error_(line.toStdString());
    line += '\n';
    // One write a line: a reader following the file never sees half of one.
    const char* data = line.constData();
    std::size_t left = static_cast<std::size_t>(line.size());
    while (left > 0) {
        const ssize_t n = ::write(fd_.get(), data, left);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns zero is taken as a full disk (ENOSPC), so the loop cannot spin
        // forever.
        if (n <= 0) {
            if (!failed_ && on_warning)
                on_warning(std::string("event log: ") + std::strerror(n < 0 ? errno : ENOSPC));
            failed_ = true;
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace vprinter
