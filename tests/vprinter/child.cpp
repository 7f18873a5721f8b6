#include "child.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vprinter::test {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const std::filesystem::path& stderr_file)
{
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    UniqueFd in_read(in[0]);
    UniqueFd out_write(out[1]);
    stdin_.reset(in[1]);
    stdout_.reset(out[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<std::string> argv_storage;
    argv_storage.push_back(VPRINTER_BINARY);
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, VPRINTER_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::fcntl(stdout_.get(), F_SETFL, O_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);
}

Child::~Child()
{
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::optional<std::string> Child::read_line(Ms timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        if (!stdout_.valid()) return std::nullopt;
        pollfd p{stdout_.get(), POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(stdout_.get(), buffer, sizeof buffer);
        if (n == 0) {
            stdout_.reset();
            return std::nullopt;
        }
        if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string Child::read_rest(Ms timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (stdout_.valid()) {
        pollfd p{stdout_.get(), POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(stdout_.get(), buffer, sizeof buffer);
        if (n == 0) stdout_.reset();
        if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
    }
    return std::exchange(pending_, {});
}

void Child::write_stdin(std::string_view text)
{
    if (stdin_.valid()) (void)write_all(stdin_.get(), text, 5s);
}

void Child::signal(int sig)
{
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

std::optional<int> Child::wait(Ms timeout)
{
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

RunResult run(const std::vector<std::string>& args, const std::filesystem::path& stderr_file, Ms timeout)
{
    Child child(args, stderr_file);
    child.close_stdin();
    RunResult result;
    result.out = child.read_rest(timeout);
    result.status = child.wait(timeout).value_or(-1);
    return result;
}

UniqueFd open_pty(const std::string& path, bool ixon)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fd;
    termios tio{};
    ::tcgetattr(fd.get(), &tio);
    ::cfmakeraw(&tio);
    if (ixon) tio.c_iflag |= IXON | IXOFF;
    ::tcsetattr(fd.get(), TCSANOW, &tio);
    return fd;
}

UniqueFd connect_tcp(const std::string& host_port)
{
    const auto colon = host_port.rfind(':');
    if (colon == std::string::npos) return {};
    const std::string host = host_port.substr(0, colon);
    const std::string port = host_port.substr(colon + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
    UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const bool ok = fd.valid() && ::connect(fd.get(), found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!ok) return {};
    ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
    return fd;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes, Ms timeout, std::vector<std::uint8_t>* read_sink)
{
    const auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        pollfd p{fd, static_cast<short>(POLLOUT | (read_sink ? POLLIN : 0)), 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
        if (read_sink && (p.revents & POLLIN)) {
            std::uint8_t buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) read_sink->insert(read_sink->end(), buffer, buffer + n);
        }
        if (p.revents & POLLOUT) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) bytes = bytes.subspan(static_cast<std::size_t>(n));
        } else if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return false;
        }
    }
    return true;
}

bool write_all(int fd, std::string_view bytes, Ms timeout)
{
    return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                     timeout);
}

std::vector<std::uint8_t> read_n(int fd, std::size_t n, Ms timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::vector<std::uint8_t> got;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) break;
        std::uint8_t buffer[256];
        const ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, n - got.size()));
        if (r > 0)
            got.insert(got.end(), buffer, buffer + r);
        else if (r == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vprinter-test-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace vprinter::test
