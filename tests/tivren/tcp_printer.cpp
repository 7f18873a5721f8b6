#include "tcp_printer.h"

#include <fstream>
#include <iostream>
#include <iterator>

namespace tivren::testing {
namespace {

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TcpPrinter::TcpPrinter(const std::filesystem::path& binary)
{
    // Ends with the test process however that ends, never left running.
    child_.emplace(
        "/usr/bin/setpriv",
        support::ChildOptions{.args = {"--pdeathsig", "TERM", binary.string(), "--tcp", "0", "--out",
                                       (dir_ / "receipts").string(), "--dump", (dir_ / "dump.bin").string()},
                              .stderr_file = dir_ / "stderr.txt"});
    if (auto line = child_->read_line(support::Ms(10000)); line && line->find(':') != std::string::npos)
        address_ = *line;
}

TcpPrinter::~TcpPrinter()
{
    if (child_) child_->stop();
}

std::optional<std::filesystem::path> TcpPrinter::next_receipt(support::Ms bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        const auto left = std::chrono::ceil<support::Ms>(deadline - std::chrono::steady_clock::now());
        if (left <= support::Ms(0)) return std::nullopt;
        const auto line = child_->read_line(left);
        if (!line) return std::nullopt;
        if (line->ends_with(".png")) return std::filesystem::path(*line);
    }
}

std::string TcpPrinter::dumped() const { return slurp(dir_ / "dump.bin"); }
std::string TcpPrinter::standard_error() const { return slurp(dir_ / "stderr.txt"); }

}  // namespace tivren::testing
