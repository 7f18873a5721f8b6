#include "source/pty_source.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vprinter {
namespace {

// While nobody has the slave open the master reports hang-up continuously, so
// it cannot simply be watched; opens are noticed through inotify. Only where
// inotify is unavailable is the master looked at now and then.
constexpr auto client_poll_fallback = std::chrono::milliseconds(50);

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Points link at target, replacing an old symlink but never another kind of file.
std::string make_link(const std::filesystem::path& link, const std::string& target)
{
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(link, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_symlink(status))
        return link.string() + " exists and is not a symlink";
    // A temporary name of our own, never one that exists: the symlink is
    // made there and renamed over link in one step.
    std::filesystem::path temporary;
    for (int attempt = 0; attempt < 100 && temporary.empty(); ++attempt) {
        const std::filesystem::path candidate =
            link.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        std::filesystem::create_symlink(target, candidate, ec);
        if (!ec)
            temporary = candidate;
        else if (ec != std::errc::file_exists)
            break;
    }
    if (temporary.empty()) return "cannot make symlink " + link.string() + ": " + ec.message();
    std::filesystem::rename(temporary, link, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return "cannot make symlink " + link.string() + ": " + ec.message();
    }
    return {};
}

// The lock beside link that one live instance holds while it serves it; the
// kernel releases it when that process ends, however it ends (flock(2)). A
// lock file removed and made again between our open and our lock is not the
// one others see, so the lock is taken again on the file now at that path.
UniqueFd lock_link(const std::filesystem::path& lock, std::string& error)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd.valid()) {
            error = errno_text(("cannot open " + lock.string()).c_str());
            return {};
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            error = errno == EWOULDBLOCK
                        ? lock.string() + " is held: another tivren-vprinter serves this link"
                        : errno_text(("cannot lock " + lock.string()).c_str());
            return {};
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) == 0 && ::stat(lock.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return fd;
    }
    error = "cannot lock " + lock.string() + ": it keeps being replaced";
    return {};
}

}  // namespace

Opened<PtySource> PtySource::open(Session& session, const std::filesystem::path& link)
{
    Opened<PtySource> result;
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        result.error = errno_text("cannot create a pseudo-terminal");
        return result;
    }
    char name[256];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) {
        result.error = errno_text("ptsname");
        return result;
    }
    // Raw 8-bit until a client sets its own line settings; they persist while
    // the master is open, so one setting here is enough.
    {
        UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        termios tio{};
        if (!slave.valid() || ::tcgetattr(slave.get(), &tio) != 0) {
            result.error = errno_text("cannot open the pseudo-terminal's slave");
            return result;
        }
        ::cfmakeraw(&tio);
        ::tcsetattr(slave.get(), TCSANOW, &tio);
    }
    // A second instance on the same link would take it over and remove it
    // at its exit, leaving the first unreachable: one instance a link.
    UniqueFd lock;
    if (!link.empty()) {
        lock = lock_link(lock_path(link), result.error);
        if (!lock.valid()) return result;
        if (auto error = make_link(link, name); !error.empty()) {
            result.error = error;
            std::error_code ignored;
            std::filesystem::remove(lock_path(link), ignored);
            return result;
        }
    }
    result.source = std::make_unique<PtySource>(session, std::move(master), name, link);
    result.source->lock_ = std::move(lock);
    return result;
}

PtySource::PtySource(Session& session, UniqueFd master, std::string slave_path, std::filesystem::path link)
    : session_(session), master_(std::move(master)), slave_path_(std::move(slave_path)),
      link_(std::move(link)),
      notifier_(std::make_unique<QSocketNotifier>(master_.get(), QSocketNotifier::Read))
{
    session_.set_channel(this);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readable(); });
    opens_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    const bool watched =
        opens_.valid() && ::inotify_add_watch(opens_.get(), slave_path_.c_str(), IN_OPEN) >= 0;
    if (watched) {
        opens_notifier_ = std::make_unique<QSocketNotifier>(opens_.get(), QSocketNotifier::Read);
        QObject::connect(opens_notifier_.get(), &QSocketNotifier::activated, [this] {
            alignas(inotify_event) char events[1024];
            while (::read(opens_.get(), events, sizeof events) > 0) {}
            if (waiting_for_client_) check_for_client();
        });
    }
    if (!watched) {
        waiting_.setInterval(client_poll_fallback);
        QObject::connect(&waiting_, &QTimer::timeout, [this] { check_for_client(); });
    }
    // Our own open and close of the slave above left the master hung up.
    waiting_for_client_ = true;
    notifier_->setEnabled(false);
    if (!watched) waiting_.start();
    // A client that opened before the watch existed.
    check_for_client();
}

PtySource::~PtySource()
{
    notifier_.reset();
    opens_notifier_.reset();
    session_.set_channel(nullptr);
    if (!link_.empty()) {
        std::error_code ec;
        if (std::filesystem::read_symlink(link_, ec) == slave_path_) std::filesystem::remove(link_, ec);
        // Removed while still held, so that whoever opens it next locks a new one.
        if (lock_.valid()) std::filesystem::remove(lock_path(link_), ec);
    }
}

void PtySource::readable()
{
    const std::size_t room = session_.room();
    if (room == 0) {
        session_.hold_source();
        return;
    }
    std::uint8_t buffer[64 * 1024];
    const ssize_t n = ::read(master_.get(), buffer, std::min(room, sizeof buffer));
    if (n > 0) {
        session_.receive(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // EIO: the last client closed the slave and everything it wrote has been read.
    client_gone();
}

// Nothing else happens here: a serial printer never sees the host open or
// close its port, so the byte stream (a command half-sent, replies not yet
// read, the flow control) runs on across clients, whatever the pauses between
// them. This only stops watching a master that reports hang-up until the next open.
void PtySource::client_gone()
{
    notifier_->setEnabled(false);
    waiting_for_client_ = true;
    if (!opens_notifier_) waiting_.start();
    if (on_client) on_client(false);
}

void PtySource::check_for_client()
{
    pollfd p{master_.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return;
    // Data with a hang-up: a client came, wrote and left between two looks.
    if ((p.revents & POLLHUP) && !(p.revents & POLLIN)) return;
    waiting_.stop();
    waiting_for_client_ = false;
    if (!paused_) notifier_->setEnabled(true);
    if (on_client) on_client(true);
}

// Also while no client has the slave open: the bytes wait in the slave's input
// queue, as on a serial line they wait in the host's receive buffer.
void PtySource::send(std::span<const std::uint8_t> bytes)
{
    const ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
    if (n == static_cast<ssize_t>(bytes.size())) {
        send_failed_ = false;
    } else if (!send_failed_) {
        send_failed_ = true;
        if (on_warning)
            on_warning("pty: the host does not read what the printer sends; some bytes were dropped");
    }
}

void PtySource::read_now()
{
    if (!waiting_for_client_ && !paused_) readable();
}

void PtySource::set_paused(bool paused)
{
    paused_ = paused;
    if (!waiting_for_client_) notifier_->setEnabled(!paused);
}

}  // namespace vprinter
