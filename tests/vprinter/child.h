// tivren-vprinter as a child process, and the client ends of its inputs,
// with bounded waits on everything.
#pragma once

#include "child_process.h"
#include "fd.h"
#include "temp_dir.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vprinter::test {

namespace support = tivren::support;

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;
using support::RunResult;
using support::TempDir;

// tivren-vprinter as a child process; stderr goes to stderr_file.
class Child : public support::ChildProcess {
public:
    Child(const std::vector<std::string>& args, const std::filesystem::path& stderr_file,
          const std::vector<std::string>& env = {})
        : ChildProcess(VPRINTER_BINARY, {.args = args, .env = env, .stderr_file = stderr_file})
    {}
};

// Runs tivren-vprinter to completion.
inline RunResult run(const std::vector<std::string>& args, const std::filesystem::path& stderr_file,
                     Ms timeout = 30s, const std::vector<std::string>& env = {})
{
    return support::run(VPRINTER_BINARY, {.args = args, .env = env, .stderr_file = stderr_file}, timeout);
}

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

}  // namespace vprinter::test
