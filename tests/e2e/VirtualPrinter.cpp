#include "VirtualPrinter.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

Ms remaining(Clock::time_point deadline)
{
    return std::max(Ms(0), std::chrono::ceil<Ms>(deadline - Clock::now()));
}

}  // namespace

VirtualPrinter::VirtualPrinter(const QString& binary, const QString& dir, PrinterOptions options)
    : binary_(binary), dir_(dir), options_(std::move(options))
{}

VirtualPrinter::~VirtualPrinter() { stop(3s); }

QString VirtualPrinter::link() const { return dir_ + QStringLiteral("/printer"); }

bool VirtualPrinter::start(Ms bound)
{
    const auto deadline = Clock::now() + bound;
    auto path = [](const QString& p) { return QFile::encodeName(p).toStdString(); };
    std::vector<std::string> args{"--pty",   path(link()),
                                  "--out",   path(dir_ + QStringLiteral("/receipts")),
                                  "--paper", std::to_string(options_.paper),
                                  "--dump",  path(dir_ + QStringLiteral("/dump.bin"))};
    if (options_.baud > 0) args.insert(args.end(), {"--baud", std::to_string(options_.baud)});
    if (options_.buffer > 0) args.insert(args.end(), {"--buffer", std::to_string(options_.buffer)});
    process_ = std::make_unique<tivren::support::ChildProcess>(
        path(binary_), tivren::support::ChildOptions{
                           .args = args, .stderr_file = path(dir_ + QStringLiteral("/stderr.txt"))});
    if (!process_->started()) return false;
    // Its first line is the pseudo-terminal's path, written once the link exists.
    const auto first = nextLine(remaining(deadline));
    if (!first || !first->startsWith(QLatin1Char('/'))) return false;
    while (!QFileInfo::exists(link())) {
        if (Clock::now() >= deadline) return false;
        QThread::msleep(10);
    }
    return true;
}

std::optional<QString> VirtualPrinter::nextLine(Ms bound)
{
    if (!process_) return std::nullopt;
    const auto line = process_->read_line(bound);
    if (!line) return std::nullopt;
    return QString::fromStdString(*line).trimmed();
}

std::optional<QString> VirtualPrinter::nextReceipt(Ms bound)
{
    const auto deadline = Clock::now() + bound;
    while (auto line = nextLine(remaining(deadline))) {
        if (line->endsWith(QLatin1String(".png"))) return line;
    }
    return std::nullopt;
}

std::optional<QString> VirtualPrinter::control(std::string_view lines, Ms bound)
{
    const auto deadline = Clock::now() + bound;
    if (!process_ || !process_->write_stdin(std::string(lines) + "\nstatus\n", bound)) return std::nullopt;
    while (auto line = nextLine(remaining(deadline))) {
        if (line->startsWith(QLatin1String("state "))) return line;
    }
    return std::nullopt;
}

QByteArray VirtualPrinter::dumped() const
{
    QFile file(dir_ + QStringLiteral("/dump.bin"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void VirtualPrinter::kill()
{
    if (process_) process_->signal(SIGKILL);
}

bool VirtualPrinter::stop(Ms bound)
{
    if (!process_ || !process_->started()) return false;
    return process_->stop(bound) == 0;
}

QByteArray VirtualPrinter::standardError() const
{
    QFile file(dir_ + QStringLiteral("/stderr.txt"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace e2e
