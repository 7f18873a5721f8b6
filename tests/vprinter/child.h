// Runs tivren-vprinter as a child process, with bounded waits on everything.
#pragma once

#include "fd.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vprinter::test {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

class Child {
public:
    // Starts the printer binary with args; stderr goes to stderr_file.
    Child(const std::vector<std::string>& args, const std::filesystem::path& stderr_file);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next line on standard output, without its newline.
    std::optional<std::string> read_line(Ms timeout = 10s);
    void write_stdin(std::string_view text);
    void close_stdin() { stdin_.reset(); }
    // Everything left on standard output until it closes (bounded).
    std::string read_rest(Ms timeout = 10s);
    void signal(int sig);
    // Exit status, or nullopt if it did not end in time (it is then killed).
    std::optional<int> wait(Ms timeout = 10s);

private:
    pid_t pid_ = -1;
    UniqueFd stdin_;
    UniqueFd stdout_;
    std::string pending_;
    bool reaped_ = false;
};

// Runs to completion; returns exit status (-1 on timeout) and standard output.
struct RunResult {
    int status = -1;
    std::string out;
};
RunResult run(const std::vector<std::string>& args, const std::filesystem::path& stderr_file,
              Ms timeout = 30s);

// Client ends of the printer's inputs; all waits bounded.
UniqueFd open_pty(const std::string& path, bool ixon = false);
UniqueFd connect_tcp(const std::string& host_port);
// Writes everything or fails after timeout; read_sink (if any) collects
// whatever the printer sends meanwhile.
bool write_all(int fd, std::span<const std::uint8_t> bytes, Ms timeout = 10s,
               std::vector<std::uint8_t>* read_sink = nullptr);
bool write_all(int fd, std::string_view bytes, Ms timeout = 10s);
// Reads exactly n bytes or returns what came before the timeout.
std::vector<std::uint8_t> read_n(int fd, std::size_t n, Ms timeout = 5s);

std::string slurp(const std::filesystem::path& path);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace vprinter::test
