// tivren-vprinter on a TCP port of its own, for the tests that print whole
// receipts through real processes: the examples, the CUPS queue.
#pragma once

#include "child_process.h"
#include "temp_dir.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tivren::testing {

class TcpPrinter {
public:
    // Starts `binary --tcp 0` with its receipts and byte dump in a private folder,
    // and waits for the bound address, its first line.
    explicit TcpPrinter(const std::filesystem::path& binary);
    ~TcpPrinter();
    TcpPrinter(const TcpPrinter&) = delete;
    TcpPrinter& operator=(const TcpPrinter&) = delete;

    bool up() const { return !address_.empty(); }
    const std::string& address() const { return address_; }  // 127.0.0.1:PORT
    std::string port() const { return address_.substr(address_.rfind(':') + 1); }
    // The path of the next receipt it saved (at a cut), nullopt when none comes in time.
    std::optional<std::filesystem::path> next_receipt(support::Ms bound = support::Ms(20000));
    // Every byte it has taken in so far.
    std::string dumped() const;
    std::string standard_error() const;

private:
    support::TempDir dir_{"tivren-printer"};
    std::optional<support::ChildProcess> child_;
    std::string address_;
};

}  // namespace tivren::testing
