// What the tests of tivren-vprinter as a process share: a running printer on
// a pty or a TCP port, the bytes of common commands, and checks on receipts.
#pragma once

#include "child.h"
#include "core/printer.h"
#include "core/realtime.h"
#include "options.h"
#include "source/pacer.h"

#include <escpos/nv_memory.h>
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <numeric>
#include <thread>

namespace vprinter::test {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

inline std::string cut() { return std::string("\x1dV\x00", 3); }
inline std::string status_request(int n) { return std::string("\x10\x04", 2) + static_cast<char>(n); }
// GS v 0 header for a raster of width_bytes * 8 dots by rows.
inline std::string raster_header(int width_bytes, int rows)
{
    return std::string("\x1dv0\x00", 4) + static_cast<char>(width_bytes & 0xff) +
           static_cast<char>(width_bytes >> 8) + static_cast<char>(rows & 0xff) +
           static_cast<char>(rows >> 8);
}

// Where the receipts' folder records the highest number it has used.
inline constexpr std::string_view number_record = ".receipt-number";

inline bool is_receipt(const std::string& line) { return line.ends_with(".png"); }

// A PNG as the printer must write it: paper width, black on white only.
inline void expect_receipt_png(const std::string& path, int width, bool ink)
{
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull()) << path;
    EXPECT_EQ(image.width(), width);
    EXPECT_GT(image.height(), 0);
    bool any_ink = false;
    bool only_bw = true;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (c == qRgb(0, 0, 0))
                any_ink = true;
            else if (c != qRgb(255, 255, 255))
                only_bw = false;
        }
    }
    EXPECT_TRUE(only_bw) << path;
    if (ink) {
        EXPECT_TRUE(any_ink) << path;
    }
}

enum class Transport { pty, tcp };
inline std::string name(Transport t) { return t == Transport::pty ? "pty" : "tcp"; }

// A running printer on a pty or a TCP port, writing into its own folder.
class RunningPrinter {
public:
    RunningPrinter(Transport transport, std::vector<std::string> extra = {}) : transport_(transport)
    {
        std::vector<std::string> args = transport == Transport::pty
                                            ? std::vector<std::string>{"--pty", (dir_ / "link").string()}
                                            : std::vector<std::string>{"--tcp", "0"};
        args.insert(args.end(), {"--out", (dir_ / "out").string()});
        // "{dir}" in an argument stands for this printer's own folder.
        for (auto arg : extra) {
            if (auto at = arg.find("{dir}"); at != std::string::npos)
                arg.replace(at, 5, dir_.path().string());
            args.push_back(arg);
        }
        child_.emplace(args, dir_ / "stderr.txt");
        address_ = child_->read_line().value_or("");
    }
    ~RunningPrinter()
    {
        if (::testing::Test::HasFailure()) std::cerr << "printer stderr:\n" << slurp(dir_ / "stderr.txt");
    }

    bool up() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    Child& child() { return *child_; }
    const TempDir& dir() const { return dir_; }

    UniqueFd connect(bool ixon = false)
    {
        return transport_ == Transport::pty ? open_pty(address_, ixon) : connect_tcp(address_);
    }
    std::optional<std::string> next_line(Ms timeout = 10s) { return child_->read_line(timeout); }
    // Sets a state switch through standard input and waits until it applied.
    void control(const std::string& line, const std::string& expect_in_state)
    {
        child_->write_stdin(line + "\nstatus\n");
        auto state = next_line();
        ASSERT_TRUE(state && state->starts_with("state ")) << state.value_or("(nothing)");
        ASSERT_NE(state->find(expect_in_state), std::string::npos) << *state;
    }
    // Whether the printer has read everything sent on fd so far: it answers a
    // status request only once it reaches it.
    bool caught_up(int fd) { return write_all(fd, status_request(1)) && read_n(fd, 1).size() == 1; }
    Bytes statuses(int fd)
    {
        std::string request;
        for (int n = 1; n <= 4; ++n) request += status_request(n);
        EXPECT_TRUE(write_all(fd, request));
        return read_n(fd, 4);
    }

private:
    Transport transport_;
    TempDir dir_;
    std::optional<Child> child_;
    std::string address_;
};

}  // namespace vprinter::test
