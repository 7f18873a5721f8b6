// A program run as a child process, with a bound on every wait: its standard
// input and output are pipes, its standard error goes to a file or stays ours.
// The process never outlives the object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivren::support {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

struct ChildOptions {
    std::vector<std::string> args = {};
    // "NAME=value" entries that replace or add to this process's environment.
    std::vector<std::string> env = {};
    // Appended to; empty: this process's own standard error.
    std::filesystem::path stderr_file = {};
};

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, ChildOptions options);
    // Stops it (see stop) if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of standard output without its newline; nullopt when none
    // is complete within timeout or the output has closed.
    std::optional<std::string> read_line(Ms timeout = 10s);
    // Everything left on standard output until it closes or timeout passes.
    std::string read_rest(Ms timeout = 10s);
    // False when not all of text was taken within timeout.
    bool write_stdin(std::string_view text, Ms timeout = 5s);
    void close_stdin();
    // True once the child has read everything written to its standard input
    // (the pipe is empty); false when it has not within timeout.
    bool stdin_drained(Ms timeout = 10s);

    void signal(int sig);
    // The exit status (the exit code, or 128 + the signal that ended it), or
    // nullopt while it runs after timeout.
    std::optional<int> wait(Ms timeout = 10s);
    // SIGTERM, then SIGKILL if it has not ended within bound; the exit status.
    int stop(Ms bound = 5s);

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

// Runs to the end with standard input closed: exit status (-1 when it did not
// end within timeout, after which it is killed) and standard output.
struct RunResult {
    int status = -1;
    std::string out;
};
RunResult run(const std::filesystem::path& program, ChildOptions options, Ms timeout = 30s);

// Looks at condition until it holds (true) or timeout passes (false): for what
// nothing announces, such as a pipe emptied or a file grown.
bool wait_until(const std::function<bool()>& condition, Ms timeout = 10s);

}  // namespace tivren::support
