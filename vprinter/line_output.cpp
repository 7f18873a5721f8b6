#include "line_output.h"

#include "common/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vprinter {

LineOutput::LineOutput(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        closed_ = true;
        return;
    }
    // A regular file takes every write at once.
    if (S_ISREG(st.st_mode)) return;
    if (S_ISSOCK(st.st_mode)) {
        socket_ = true;
    } else {
        // A descriptor of our own, so that O_NONBLOCK does not change the
        // shared one of whoever else holds this pipe or terminal.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        own_.reset(::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (own_.valid()) {
            fd_ = own_.get();
        } else if (errno == ENXIO && S_ISFIFO(st.st_mode)) {
            closed_ = true;  // a pipe nobody reads any more
            return;
        } else {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    notifier_->setEnabled(false);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { flush_pending(); });
}

void LineOutput::write_line(std::string_view line)
{
    if (closed_ || pending_.size() + line.size() + 1 > capacity_) {
        ++dropped_;
        if (!dropping_ && !closed_) {
            dropping_ = true;
            if (on_note)
                on_note("the reader of the output is not keeping up; lines are dropped until it does");
        }
        return;
    }
    pending_.append(line);
    pending_.push_back('\n');
    flush_pending();
}

bool LineOutput::write_some()
{
    const ssize_t n = socket_ ? ::send(fd_, pending_.data(), pending_.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(fd_, pending_.data(), pending_.size());
    if (n > 0) {
        pending_.erase(0, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    // EPIPE and the like: nobody will ever read what is queued.
    closed_ = true;
    dropped_ += static_cast<std::uint64_t>(std::count(pending_.begin(), pending_.end(), '\n'));
    pending_.clear();
    if (on_note) on_note("the output was closed; its lines are dropped from now on");
    return false;
}

void LineOutput::flush_pending()
{
    while (!pending_.empty() && write_some()) {}
    if (notifier_) notifier_->setEnabled(!pending_.empty() && !closed_);
    if (pending_.empty() && dropping_) report_drops();
}

void LineOutput::report_drops()
{
    dropping_ = false;
    const std::uint64_t lost = dropped_ - reported_;
    reported_ = dropped_;
    if (lost > 0 && on_note) on_note(std::to_string(lost) + " line(s) were dropped while the reader lagged");
}

void LineOutput::drain(std::chrono::milliseconds bound)
{
    const auto deadline = tivren::common::Clock::now() + bound;
    while (!pending_.empty() && !closed_) {
        if (write_some()) continue;
        if (closed_) break;
        if (tivren::common::wait_for(fd_, POLLOUT, deadline).waited != tivren::common::Waited::Ready) break;
    }
    if (notifier_) notifier_->setEnabled(false);
}

}  // namespace vprinter
