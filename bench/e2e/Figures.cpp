// The demo's end-to-end figures, from one run: bytes on the wire per receipt,
// 9600-baud printing against the line-rate limit, and the status test's
// round trip from click to label text.
#include "TivrenFuncs.h"
#include "VirtualPrinter.h"
#include "main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <escpos/command.h>
#include <escpos/command_length.h>
#include <escpos/nv_memory.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <vector>

using namespace e2e;

namespace {

using Routine = void (*)(LogoDownloadFlags&);

struct Sample {
    const char* name;
    Routine print;
};

constexpr Sample kSamples[] = {
    {"standard 80", PrintStandardSample80},
    {"standard 56", PrintStandardSample56},
    {"page 80", PrintPageSample80},
    {"page 56", PrintPageSample56},
};

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void pointPortsAt(const QByteArray& target)
{
    for (const char* name : {"TIVREN_PORT_LPT1", "TIVREN_PORT_COM1", "TIVREN_PORT_COM2"})
        qputenv(name, target);
}

qint64 fileSize(const QString& path) { return QFileInfo(path).size(); }

// Through the library's file port: what each receipt sends, first and later print.
bool wireBytes(const QString& dir, qint64& standard80First)
{
    std::printf("Bytes on the wire (library file port):\n");
    std::printf("  %-12s %10s %10s\n", "receipt", "first", "later");
    for (const Sample& s : kSamples) {
        const QString path = dir + QStringLiteral("/wire-") + QString::fromLatin1(s.name).replace(' ', '-') +
                             QStringLiteral(".bin");
        pointPortsAt("file:" + QFile::encodeName(path));
        if (POS_Open("COM1", 9600, 8, 0, 0, 1) == POS_OPEN_FAILED) {
            std::fprintf(stderr, "cannot open the file port %s\n", qPrintable(path));
            return false;
        }
        LogoDownloadFlags flags;
        s.print(flags);
        const qint64 first = fileSize(path);
        s.print(flags);
        const qint64 later = fileSize(path) - first;
        POS_Close();
        std::printf("  %-12s %10lld %10lld\n", s.name, static_cast<long long>(first),
                    static_cast<long long>(later));
        if (s.print == PrintStandardSample80) standard80First = first;
    }
    return true;
}

// The printer's modelled busy time for the flash writes (FS q) among `bytes`,
// read command by command as the printer reads them.
double modelledBusySeconds(const QByteArray& bytes)
{
    const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                            static_cast<std::size_t>(bytes.size()));
    std::chrono::milliseconds busy{0};
    for (std::size_t at = 0; at < all.size();) {
        const auto rest = all.subspan(at);
        const auto length = escpos::command_length(rest).value_or(1);
        if (escpos::cmd::kDefineNvImages.starts(rest)) busy += escpos::nv::write_time(length);
        at += std::min(length, rest.size());
    }
    return std::chrono::duration<double>(busy).count();
}

// From the first call to the PNG written, at 9600 baud, against bytes × 10 / 9600
// (the line time) and against the line time plus the printer's modelled busy
// time for its flash writes, which it takes no byte during: the second is the
// limit a host can reach.
bool lineRate(const QString& dir, int runs, qint64 fileBytes)
{
    std::vector<double> ratios, busyRatios, walls;
    qint64 bytes = 0;
    double busy = 0;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir here(dir + QStringLiteral("/baud-XXXXXX"));
        VirtualPrinter printer(QStringLiteral(TIVREN_VPRINTER), here.path(), {.paper = 80, .baud = 9600});
        if (!printer.start()) {
            std::fprintf(stderr, "tivren-vprinter did not start\n");
            return false;
        }
        pointPortsAt(QFile::encodeName(printer.link()));
        if (POS_Open("COM1", 9600, 8, 0, 0, 1) == POS_OPEN_FAILED) {
            std::fprintf(stderr, "cannot open the virtual printer\n");
            return false;
        }
        LogoDownloadFlags flags;
        QElapsedTimer clock;
        clock.start();
        PrintStandardSample80(flags);
        const auto receipt = printer.nextReceipt(60s);
        const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        POS_Close();
        if (!receipt) {
            std::fprintf(stderr, "no receipt within 60 s\n");
            return false;
        }
        bytes = printer.dumped().size();
        if (bytes != fileBytes)
            std::fprintf(stderr, "run %d: the printer took in %lld bytes of %lld sent\n", run + 1,
                         static_cast<long long>(bytes), static_cast<long long>(fileBytes));
        const double limit = static_cast<double>(bytes) * 10.0 / 9600.0;
        busy = modelledBusySeconds(printer.dumped());
        walls.push_back(wall);
        ratios.push_back(wall / limit);
        busyRatios.push_back(wall / (limit + busy));
    }
    std::printf("\nStandard 80 mm receipt, first print, tivren-vprinter --baud 9600 (%d runs):\n", runs);
    std::printf("  bytes taken in by the printer %lld (file port: %lld)\n", static_cast<long long>(bytes),
                static_cast<long long>(fileBytes));
    const double line = static_cast<double>(bytes) * 10.0 / 9600.0;
    std::printf(
        "  line time %.3f s, modelled flash busy time %.3f s (escpos/nv_memory.h), wall time median %.3f s\n",
        line, busy, median(walls));
    std::printf("  wall / line time: median %.4f, max %.4f\n", median(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("  wall / (line time + busy time): median %.4f, max %.4f (target <= 1.05)\n",
                median(busyRatios), *std::max_element(busyRatios.begin(), busyRatios.end()));
    return true;
}

// Button2 to Label1 through libtivren, the pseudo-terminal and the printer's event loop.
bool statusRoundTrip(const QString& dir, int presses)
{
    QTemporaryDir here(dir + QStringLiteral("/status-XXXXXX"));
    VirtualPrinter printer(QStringLiteral(TIVREN_VPRINTER), here.path(), {});
    if (!printer.start()) return false;
    pointPortsAt(QFile::encodeName(printer.link()));
    TForm1 form;
    form.show();
    QTest::mouseClick(form.RadioGroup1.Item(1), Qt::LeftButton);
    QTest::mouseClick(&form.Button3, Qt::LeftButton);
    std::vector<double> ms;
    const QString ready = QStringLiteral("一切正常！");
    for (int i = 0; i < presses; ++i) {
        form.Label1.clear();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(&form.Button2, Qt::LeftButton);
        const bool answered = form.Label1.text() == ready;
        ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (!answered) {
            std::fprintf(stderr, "press %d: label says %s\n", i, qPrintable(form.Label1.text()));
            return false;
        }
    }
    std::printf("\nStatus test, click to label text (%d presses):\n", presses);
    std::printf("  median %.3f ms, 90th percentile %.3f ms, max %.3f ms (target median < 10 ms)\n",
                median(ms), percentile(ms, 0.9), *std::max_element(ms.begin(), ms.end()));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 3, presses = 200;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::clamp(args[++i].toInt(), 1, 20);
        else if (args[i] == QLatin1String("--presses"))
            presses = std::clamp(args[++i].toInt(), 1, 100000);
    }
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    qint64 standard80 = 0;
    if (!wireBytes(dir.path(), standard80)) return 1;
    if (!lineRate(dir.path(), runs, standard80)) return 1;
    if (!statusRoundTrip(dir.path(), presses)) return 1;
    return 0;
}
