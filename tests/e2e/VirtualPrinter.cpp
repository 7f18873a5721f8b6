#include "VirtualPrinter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <csignal>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<Ms>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

}  // namespace

VirtualPrinter::VirtualPrinter(const QString& binary, const QString& dir, PrinterOptions options)
    : binary_(binary), dir_(dir), options_(std::move(options))
{}

VirtualPrinter::~VirtualPrinter()
{
    if (process_.state() != QProcess::NotRunning) stop(3s);
}

QString VirtualPrinter::link() const { return dir_ + QStringLiteral("/printer"); }

bool VirtualPrinter::start(Ms bound)
{
    const auto deadline = Clock::now() + bound;
    QStringList args{QStringLiteral("--pty"),   link(),
                     QStringLiteral("--out"),   dir_ + QStringLiteral("/receipts"),
                     QStringLiteral("--paper"), QString::number(options_.paper),
                     QStringLiteral("--dump"),  dir_ + QStringLiteral("/dump.bin")};
    if (options_.baud > 0) args << QStringLiteral("--baud") << QString::number(options_.baud);
    if (options_.buffer > 0) args << QStringLiteral("--buffer") << QString::number(options_.buffer);
    process_.setProgram(binary_);
    process_.setArguments(args);
    process_.start();
    if (!process_.waitForStarted(remainingMs(deadline))) return false;
    // Its first line is the pseudo-terminal's path, written once the link exists.
    const auto first = nextLine(Ms(remainingMs(deadline)));
    if (!first || !first->startsWith(QLatin1Char('/'))) return false;
    while (!QFileInfo::exists(link())) {
        if (Clock::now() >= deadline) return false;
        QThread::msleep(10);
    }
    return true;
}

std::optional<QString> VirtualPrinter::nextLine(Ms bound)
{
    const auto deadline = Clock::now() + bound;
    for (;;) {
        if (process_.canReadLine()) return QString::fromUtf8(process_.readLine()).trimmed();
        if (Clock::now() >= deadline || process_.state() == QProcess::NotRunning) return std::nullopt;
        process_.waitForReadyRead(std::max(1, remainingMs(deadline)));
    }
}

std::optional<QString> VirtualPrinter::nextReceipt(Ms bound)
{
    const auto deadline = Clock::now() + bound;
    while (auto line = nextLine(Ms(remainingMs(deadline)))) {
        if (line->endsWith(QLatin1String(".png"))) return line;
    }
    return std::nullopt;
}

std::optional<QString> VirtualPrinter::control(std::string_view lines, Ms bound)
{
    const auto deadline = Clock::now() + bound;
    process_.write(lines.data(), static_cast<qint64>(lines.size()));
    process_.write("\nstatus\n");
    process_.waitForBytesWritten(remainingMs(deadline));
    while (auto line = nextLine(Ms(remainingMs(deadline)))) {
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
    if (const qint64 id = pid(); id > 0) ::kill(static_cast<pid_t>(id), SIGKILL);
}

bool VirtualPrinter::stop(Ms bound)
{
    if (process_.state() == QProcess::NotRunning) return false;
    process_.terminate();
    if (!process_.waitForFinished(static_cast<int>(bound.count()))) {
        process_.kill();
        process_.waitForFinished(5000);
        return false;
    }
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

const QByteArray& VirtualPrinter::standardError()
{
    errors_ += process_.readAllStandardError();
    return errors_;
}

}  // namespace e2e
