#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace tivren::support {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<Ms>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000'000));
}

void close_fd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with the entries of `overrides` put in.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> merged;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view name = env_name(*entry);
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](const std::string& o) { return env_name(o) == name; });
        if (!replaced) merged.emplace_back(*entry);
    }
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, ChildOptions options)
{
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    int child_in = in[0];
    int child_out = out[1];
    stdin_ = in[1];
    stdout_ = out[0];
    ::fcntl(stdin_, F_SETFL, O_NONBLOCK);
    ::fcntl(stdout_, F_SETFL, O_NONBLOCK);
    // A child that has gone must show as a failed write, not end the test.
    ::signal(SIGPIPE, SIG_IGN);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out, STDOUT_FILENO);
    if (!options.stderr_file.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_file.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The child starts with every signal at its default and none blocked,
    // whatever this process has set up for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> argv_strings{program.string()};
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_strings = merged_environment(options.env);
    const std::vector<char*> argv = pointers(argv_strings);
    const std::vector<char*> envp = pointers(env_strings);
    if (::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close_fd(child_in);
    close_fd(child_out);
}

ChildProcess::~ChildProcess()
{
    if (started()) stop();
    close_fd(stdin_);
    close_fd(stdout_);
}

std::optional<std::string> ChildProcess::read_line(Ms timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        if (stdout_ < 0) return std::nullopt;
        pollfd p{stdout_, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
        if (n > 0)
            pending_.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            close_fd(stdout_);
    }
}

std::string ChildProcess::read_rest(Ms timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (stdout_ >= 0) {
        pollfd p{stdout_, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
        if (n > 0)
            pending_.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            close_fd(stdout_);
    }
    return std::exchange(pending_, {});
}

bool ChildProcess::write_stdin(std::string_view text, Ms timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!text.empty()) {
        if (stdin_ < 0) return false;
        pollfd p{stdin_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::write(stdin_, text.data(), text.size());
        if (n > 0)
            text.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
    return true;
}

void ChildProcess::close_stdin() { close_fd(stdin_); }

bool ChildProcess::stdin_drained(Ms timeout)
{
    return wait_until(
        [&] {
            int queued = 0;
            return stdin_ < 0 || (::ioctl(stdin_, FIONREAD, &queued) == 0 && queued == 0);
        },
        timeout);
}

bool wait_until(const std::function<bool()>& condition, Ms timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        ::poll(nullptr, 0, 2);
    }
}

void ChildProcess::signal(int sig)
{
    if (started() && !status_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(Ms timeout)
{
    if (!started() || status_) return status_;
    const auto deadline = Clock::now() + timeout;
    // The process's end is readable on its pidfd; where there is none, it is
    // looked for every few milliseconds.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if ((reaped < 0 && errno != EINTR) || Clock::now() >= deadline) break;
        const auto left = std::chrono::ceil<Ms>(deadline - Clock::now()).count();
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, pidfd >= 0 ? 1 : 0, pidfd >= 0 ? static_cast<int>(std::max<long long>(left, 0)) : 5);
    }
    if (pidfd >= 0) ::close(pidfd);
    return status_;
}

int ChildProcess::stop(Ms bound)
{
    if (!started()) return -1;
    signal(SIGTERM);
    if (auto status = wait(bound)) return *status;
    signal(SIGKILL);
    // Nothing outlives SIGKILL for long; the bound only guards against a
    // process stuck in the kernel.
    return wait(10s).value_or(-1);
}

RunResult run(const std::filesystem::path& program, ChildOptions options, Ms timeout)
{
    const auto deadline = Clock::now() + timeout;
    ChildProcess child(program, std::move(options));
    child.close_stdin();
    RunResult result;
    result.out = child.read_rest(timeout);
    if (const auto status = child.wait(Ms(remaining_ms(deadline)))) result.status = *status;
    return result;
}

}  // namespace tivren::support
