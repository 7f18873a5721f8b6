// tivren-vprinter as a child process on a pseudo-terminal, for tests and
// figures. Every wait is bounded; the process never outlives the object.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "child_process.h"

namespace e2e {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

struct PrinterOptions {
    int paper = 80;  // millimetres: 80 or 56
    int baud = 0;    // 0: no pacing
    int buffer = 0;  // receive buffer with --baud; 0: the printer's default
};

class VirtualPrinter {
public:
    // dir: a private folder; the link, receipts and byte dump go there.
    VirtualPrinter(const QString& binary, const QString& dir, PrinterOptions options);
    ~VirtualPrinter();
    VirtualPrinter(const VirtualPrinter&) = delete;
    VirtualPrinter& operator=(const VirtualPrinter&) = delete;

    // Starts it and waits until its pseudo-terminal and link exist.
    bool start(Ms bound = 10s);
    // The symlink to the pseudo-terminal; the same path across restarts.
    QString link() const;
    qint64 pid() const { return process_ ? process_->pid() : 0; }

    // The path of the next receipt written, or nullopt when none comes in time.
    std::optional<QString> nextReceipt(Ms bound = 20s);
    // Applies control lines ("offline on", "clear"), then waits until the
    // printer has acted on them; returns its "state ..." line.
    std::optional<QString> control(std::string_view lines, Ms bound = 5s);
    // Every byte the printer has taken in so far.
    QByteArray dumped() const;

    // SIGKILL: no clean-up, as when a printer is unplugged.
    void kill();
    // SIGTERM, and SIGKILL after bound; true if it exited cleanly in time.
    bool stop(Ms bound = 5s);
    // Everything it has written to standard error.
    QByteArray standardError() const;

private:
    std::optional<QString> nextLine(Ms bound);

    QString binary_;
    QString dir_;
    PrinterOptions options_;
    std::unique_ptr<tivren::support::ChildProcess> process_;
};

}  // namespace e2e
