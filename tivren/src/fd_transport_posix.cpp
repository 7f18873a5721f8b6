#include "fd_transport_posix.h"

#include "common/wait.h"

#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace tivren {
namespace {

constexpr milliseconds kSpinPause{5};  // some drivers report ready and then refuse

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

bool lock_exclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

ssize_t FdTransport::write_some(const std::uint8_t* p, std::size_t n) const
{
    if (kind_ == Kind::Socket) return ::send(fd(), p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A pipe or FIFO whose reader left raises SIGPIPE; keep it away from the
    // process and consume it if this write caused it.
    sigset_t pipe_only, old, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const ssize_t r = ::write(fd(), p, n);
    const int err = errno;
    if (r < 0 && err == EPIPE && !was_pending) {
        sigset_t now;
        int sig = 0;
        sigpending(&now);
        if (sigismember(&now, SIGPIPE) == 1) sigwait(&pipe_only, &sig);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return r;
}

Written FdTransport::write(std::span<const std::uint8_t> bytes, milliseconds stall_bound)
{
    std::size_t done = 0;
    auto deadline = Clock::now() + stall_bound;
    bool told_ready = false;
    while (done < bytes.size()) {
        const ssize_t r = write_some(bytes.data() + done, bytes.size() - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            deadline = Clock::now() + stall_bound;
            told_ready = false;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && !would_block(errno)) return {Code::WriteFailed, done, errno};
        if (Clock::now() >= deadline) return {Code::Timeout, done};
        if (told_ready) std::this_thread::sleep_for(kSpinPause);
        const auto w = common::wait_for(fd(), POLLOUT, deadline);
        if (w.waited == common::Waited::Failed) return {Code::WriteFailed, done, errno};
        if (w.revents & (POLLERR | POLLHUP | POLLNVAL))
            return {Code::WriteFailed, done, (w.revents & POLLHUP) ? EPIPE : EIO};
        told_ready = w.waited == common::Waited::Ready;
    }
    return {Code::Success, done};
}

void FdTransport::discard_input()
{
    if (!readable_) return;
    std::uint8_t sink[512];
    for (int i = 0; i < 128; ++i) {  // at most 64 KiB of stale bytes
        const ssize_t r = ::read(fd(), sink, sizeof sink);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
    }
}

Outcome<std::uint8_t> FdTransport::read_byte(Clock::time_point deadline)
{
    if (!readable_) return Code::NoAnswer;
    bool told_ready = false;
    for (;;) {
        std::uint8_t b = 0;
        const ssize_t r = ::read(fd(), &b, 1);
        if (r == 1) return b;
        if (r < 0 && errno == EINTR) continue;
        // A socket reads 0 at its end; a raw tty (VMIN 0) reads 0 when it has nothing yet.
        if (r == 0 && kind_ == Kind::Socket) return Code::NoAnswer;
        if (r < 0 && !would_block(errno)) return Code::NoAnswer;
        if (Clock::now() >= deadline) return Code::NoAnswer;
        if (told_ready) std::this_thread::sleep_for(kSpinPause);
        const auto w = common::wait_for(fd(), POLLIN, deadline);
        if (w.waited == common::Waited::Failed) return Code::NoAnswer;
        if (!(w.revents & POLLIN) && (w.revents & (POLLERR | POLLHUP | POLLNVAL))) return Code::NoAnswer;
        told_ready = w.waited == common::Waited::Ready;
    }
}

bool FdTransport::wait_output_queue(unsigned long request, milliseconds bound) const
{
    const auto deadline = Clock::now() + bound;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd(), request, &queued) != 0 || queued <= 0) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

}  // namespace tivren
