// TivrenDemo's window, the real libtivren and the real tivren-vprinter on a
// pseudo-terminal, driven as a user would drive them.
#include "Receipt.h"
#include "TivrenFuncs.h"
#include "VirtualPrinter.h"
#include "main.h"
#include "temp_dir.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QtTest>

#include <csignal>
#include <memory>
#include <numeric>
#include <thread>

using namespace e2e;

namespace {

enum Port { LPT1 = 0, COM1 = 1, COM2 = 2 };
enum Sample { Standard80, Standard56, Page80, Page56 };

QString sampleName(Sample sample)
{
    constexpr const char* names[] = {"standard 80", "standard 56", "page 80", "page 56"};
    return QString::fromLatin1(names[sample]);
}

// A user's session: a virtual printer that every port name leads to, and the window.
class Desk {
public:
    explicit Desk(PrinterOptions options)
        : dir("tivren_e2e_test"), printer(QStringLiteral(TIVREN_VPRINTER), folder(), std::move(options))
    {
        started = dir.valid() && printer.start();
        const QByteArray link = QFile::encodeName(printer.link());
        for (const char* name : {"TIVREN_PORT_LPT1", "TIVREN_PORT_COM1", "TIVREN_PORT_COM2"})
            qputenv(name, link);
        form = std::make_unique<TForm1>();
        form->show();
    }
    ~Desk()
    {
        form.reset();  // closes the port before the printer goes
        if (QTest::currentTestFailed()) {
            dir.keep();
            qWarning("receipts and the printer's byte dump kept in %s", qPrintable(folder()));
        }
    }
    QString folder() const { return QFile::decodeName(dir.path().c_str()); }

    void choosePort(Port port) { QTest::mouseClick(form->RadioGroup1.Item(port), Qt::LeftButton); }
    void open() { QTest::mouseClick(&form->Button3, Qt::LeftButton); }
    void print() { QTest::mouseClick(&form->Button4, Qt::LeftButton); }
    QString status()
    {
        QTest::mouseClick(&form->Button2, Qt::LeftButton);
        return form->Label1.text();
    }
    void chooseSample(Sample sample)
    {
        QTest::mouseClick(form->RadioGroup2.Item(sample == Page80 || sample == Page56 ? 1 : 0),
                          Qt::LeftButton);
        form->ComboBox2.setCurrentIndex(sample == Standard80 || sample == Page80 ? 0 : 1);
    }

    tivren::support::TempDir dir;
    VirtualPrinter printer;
    bool started = false;
    std::unique_ptr<TForm1> form;
};

// ---- where each sample's commands put ink

constexpr int kFontAWidth = 12, kFontAHeight = 24, kFontBWidth = 9, kFontBHeight = 17, kGbk = 24;

// Each character's advance in dots: double-byte characters in the GBK font,
// the rest in font A or B, the right spacing scaled with the width; a
// character turned 90 degrees advances by its height.
std::vector<int> advances(const QString& text, int font, int widthScale, int spacingUnits,
                          bool turned = false)
{
    const int spacing = dots(spacingUnits) * widthScale;
    std::vector<int> out;
    for (const QChar c : text) {
        const bool wide = c.unicode() > 0x7F && (font & 2);
        const int cell = wide     ? kGbk
                         : turned ? ((font & 1) ? kFontBHeight : kFontAHeight)
                                  : ((font & 1) ? kFontBWidth : kFontAWidth);
        out.push_back(cell * widthScale + spacing);
    }
    return out;
}

int textWidth(const QString& text, int font, int widthScale, int spacingUnits)
{
    const auto a = advances(text, font, widthScale, spacingUnits);
    return std::accumulate(a.begin(), a.end(), 0);
}

int textHeight(const QString& text, int font, int heightScale)
{
    const bool anyWide =
        (font & 2) && std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x7F; });
    return (anyWide ? kGbk : (font & 1) ? kFontBHeight : kFontAHeight) * heightScale;
}

// A Code 128 symbol of ESC/POS data: start, one symbol a data character (a
// code-set C byte is one symbol), a code-set switch a selector after the
// first, check symbol; 11 modules each, and 13 for the stop.
int code128Modules(std::string_view data)
{
    int symbols = 2;  // start and check
    bool first = true;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '{' && i + 1 < data.size() && data[i + 1] != '{') {
            symbols += first ? 0 : 1;
            first = false;
            ++i;
            continue;
        }
        ++symbols;
    }
    return symbols * 11 + 13;
}

struct Expected {
    std::vector<Element> ink;
    std::string barcode;  // as a scanner reads it
};

Expected standardReceipt(bool wide)
{
    const QString model = wide ? QStringLiteral("POS Thermal Printer") : QStringLiteral("POS Printer");
    const QString rule(wide ? 34 : 23, QLatin1Char('-'));
    const std::string_view data = wide ? "{A*1234ABCDE*{C5678" : "{A*123AB{C567";
    const int paper = wide ? 576 : 384;
    StandardLayout l(paper);
    auto text = [&](const QString& name, const QString& s, int x, int ws, int hs, int font, int spacing) {
        l.item(name, x, advances(s, font, ws, spacing), textHeight(s, font, hs));
    };
    l.lineSpacing(100);
    if (wide)
        text("title", QStringLiteral("Lanshuo POS Printer"), 50, 2, 3, 0, 0);
    else
        text("title", QStringLiteral("Lanshuo POS Thermal Printer"), 30, 1, 2, 0, 0);
    l.lineSpacing(35);
    l.feed(2);
    text("name", QStringLiteral("岚朔热敏打印机"), 20, 1, 1, 3, 0);
    l.feed();
    text("spaced name", QStringLiteral("岚 朔 热 敏 打 印 机"), 20, 1, 1, 3, 0);
    l.feed(2);
    l.lineSpacing(24);
    int spacing = 0;
    for (const int s : {0, 2, 4}) {
        spacing = s;
        text(QStringLiteral("model %1").arg(s), QStringLiteral("LST-7100RX"), 20, 1, 1, 0, s);
        text(QStringLiteral("model text %1").arg(s), model, 200, 1, 1, 0, s);
        l.feed();
    }
    l.feed();
    spacing = wide ? 2 : 5;
    text("normal", QStringLiteral("正常字体打印"), 20, 1, 1, 3, spacing);
    l.feed();
    text("reverse", QStringLiteral("反显字体打印"), 20, 1, 1, 3, spacing);
    l.feed();
    l.item(QStringLiteral("turned"), 20,
           advances(QStringLiteral("顺时针旋转90度字体打印"), 3, 1, spacing, true), kGbk);
    l.feed();
    text("upside down", QStringLiteral("倒置字体打印"), 20, 1, 1, 3, spacing);
    l.feed(2);
    text("rule 1", rule, 50, 1, 1, 0, 0);
    l.feed();
    text("caption", QStringLiteral("Barcode - Code 128"), wide ? 160 : 100, 1, 1, 1, 0);
    l.feed(wide ? 2 : 1);
    // Module width 2, bars 50 dots, the human-readable line in font B above and below.
    l.block(QStringLiteral("barcode"), wide ? 40 : 50, code128Modules(data) * 2, 50 + 2 * (kFontBHeight + 2));
    if (wide) l.feed();
    text("rule 2", rule, 50, 1, 1, 0, 0);
    l.feed(2);
    text("logo 1 caption", QStringLiteral("-------------> Logo 1"), 20, 1, 1, 0, 0);
    l.feed();
    l.block(QStringLiteral("logo 1"), 20, 160, 112);
    l.feed();
    text("logo 2 caption", QStringLiteral("-------------> Logo 2"), 20, 1, 1, 0, 0);
    l.feed();
    l.block(QStringLiteral("logo 2"), 20, 160, 112);

    Expected e{l.elements(), wide ? "*1234ABCDE*53545556" : "*123AB535455"};
    // An upside-down line is turned about the middle of the print area.
    for (auto& el : e.ink)
        if (el.name == QLatin1String("upside down"))
            el.box = {paper - el.box.x1, el.box.y0, paper - el.box.x0, el.box.y1};
    return e;
}

Expected pageReceipt(bool wide)
{
    const int left = dots(10), top = dots(10);
    // Each element stands on its y position, as ESC/POS page mode places it.
    std::vector<Element> ink;
    auto at = [&](const QString& name, int x, int y, int width, int height) {
        const int bottom = top + dots(y);
        ink.push_back({name, {left + dots(x), bottom - height, left + dots(x) + width, bottom}});
    };
    const int row0 = wide ? 140 : 100, step = wide ? 40 : 30;
    at("title", wide ? 20 : 10, wide ? 80 : 50, textWidth("Lanshuo POS Thermal Printer", 0, 2, 0),
       wide ? 48 : 24);
    const int spacings[] = {0, 4, 8};
    for (int i = 0; i < 3; ++i) {
        at(QStringLiteral("model %1").arg(i), 30, row0 + i * step, textWidth("LST-7100RX", 0, 1, spacings[i]),
           24);
        at(QStringLiteral("model text %1").arg(i), 300, row0 + i * step,
           textWidth("POS Thermal Printer", 0, 1, spacings[i]), 24);
    }
    at("asterisks", 110, wide ? 260 : 190, textWidth("********************", 0, 2, 0), 24);
    at("caption", wide ? 260 : 240, wide ? 290 : 215, textWidth("Barcode - Code 128", 0, 1, 0), 24);
    // Module width 3, bars 50 dots, the human-readable line in font B below. On 56 mm paper the
    // symbol does not fit its area even at the narrowest width printers take (GS w 2), so the
    // library refuses it and nothing prints there.
    if (wide) at("barcode", 40, 360, code128Modules("{A*123ABC*{C34567890") * 3, 50 + kFontBHeight + 2);
    const int logoY = wide ? 450 : 370;
    for (const int x : {50, 230, 410, 590}) at(QStringLiteral("logo at %1").arg(x), x, logoY, 160, 112);
    return {ink, wide ? "*123ABC*5152535455565748" : ""};
}

Expected expectedReceipt(Sample sample)
{
    switch (sample) {
    case Standard80:
        return standardReceipt(true);
    case Standard56:
        return standardReceipt(false);
    case Page80:
        return pageReceipt(true);
    case Page56:
        return pageReceipt(false);
    }
    return {};
}

// Downloads: FS q (flash images) and GS ( L / GS 8 L function 83 (download graphics, kept in RAM).
bool sendsDownloads(const QByteArray& bytes)
{
    const bool graphics = bytes.contains(QByteArray("\x1d(L", 3)) || bytes.contains(QByteArray("\x1d"
                                                                                               "8L",
                                                                                               3));
    return bytes.contains(QByteArray("\x1c\x71", 2)) ||
           (graphics && bytes.contains(QByteArray("\x30\x53\x30", 3)));
}

// Every element that lies on the paper has ink in the part of it that does.
void checkInk(const Receipt& receipt, const Expected& expected, int areaRight)
{
    for (const Element& e : expected.ink) {
        Box box = e.box;
        box.x1 = std::min(box.x1, areaRight);
        box = box.clipped(receipt.width(), receipt.height());
        if (box.x1 - box.x0 < 24) continue;  // beyond the paper's edge: nothing to see
        const int area = (box.x1 - box.x0) * (box.y1 - box.y0);
        const int inked = receipt.inkIn(box);
        QVERIFY2(inked * 60 >= area, qPrintable(QStringLiteral("%1: %2 inked dots in %3x%4 at %5,%6")
                                                    .arg(e.name)
                                                    .arg(inked)
                                                    .arg(box.x1 - box.x0)
                                                    .arg(box.y1 - box.y0)
                                                    .arg(box.x0)
                                                    .arg(box.y0)));
    }
}

// And nothing is printed anywhere else (standard mode, where nothing wraps).
void checkNoStrayInk(const Receipt& receipt, const Expected& expected)
{
    constexpr int kSlack = 4;
    int stray = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < receipt.height(); ++y)
        for (int x = 0; x < receipt.width(); ++x) {
            if (!receipt.ink(x, y)) continue;
            const bool placed = std::any_of(expected.ink.begin(), expected.ink.end(), [&](const Element& e) {
                const Box b = e.box.grown(kSlack);
                return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
            });
            if (!placed && stray++ == 0) firstX = x, firstY = y;
        }
    QVERIFY2(stray == 0, qPrintable(QStringLiteral("%1 dots of ink outside every element, the first at %2,%3")
                                        .arg(stray)
                                        .arg(firstX)
                                        .arg(firstY)));
}

// Page mode: nothing above the highest element or below the lowest.
void checkPageExtent(const Receipt& receipt, const Expected& expected)
{
    constexpr int kSlack = 4;
    int top = receipt.height(), bottom = 0;
    for (const Element& e : expected.ink) {
        top = std::min(top, e.box.y0);
        bottom = std::max(bottom, e.box.y1);
    }
    QCOMPARE(receipt.inkIn({0, 0, receipt.width(), top - kSlack}), 0);
    QCOMPARE(receipt.inkIn({0, bottom + kSlack, receipt.width(), receipt.height()}), 0);
}

// The receipt at path is the sample, whole and in place.
void checkReceipt(const QString& path, Sample sample)
{
    const bool wide = sample == Standard80 || sample == Page80;
    const bool page = sample == Page80 || sample == Page56;
    const Expected expected = expectedReceipt(sample);
    const int paper = wide ? 576 : 384;
    const int areaRight = page ? dots(10) + dots(wide ? 620 : 420) : paper;

    const Receipt receipt(path);
    QVERIFY(receipt.valid());
    QCOMPARE(receipt.width(), paper);
    const auto barcode = receipt.code128();
    if (expected.barcode.empty()) {
        QVERIFY2(!barcode, "a Code 128 printed where none fits");
    } else {
        QVERIFY2(barcode, "no Code 128 read");
        QCOMPARE(*barcode, expected.barcode);
    }
    checkInk(receipt, expected, areaRight);
    if (QTest::currentTestFailed()) return;
    if (page)
        checkPageExtent(receipt, expected);
    else
        checkNoStrayInk(receipt, expected);
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void openAnyPort_data();
    void openAnyPort();
    void printSample_data();
    void printSample();
    void sampleAfterSample_data();
    void sampleAfterSample();
    void statusText_data();
    void statusText();
    void printerVanishesMidPrint();
    void flashDownloadThenStatus_data();
    void flashDownloadThenStatus();
};

void EndToEndTest::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(TIVREN_VPRINTER)).isExecutable(), TIVREN_VPRINTER);
    // The library finds the bitmaps by bare name in the working folder.
    for (const char* logo : {"Miss you.bmp", "Young.bmp", "Look.bmp", "Ashen.bmp"})
        QVERIFY2(QFileInfo::exists(QString::fromUtf8(logo)), logo);
}

void EndToEndTest::openAnyPort_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("并口1") << int(LPT1);
    QTest::newRow("串口1") << int(COM1);
    QTest::newRow("串口2") << int(COM2);
}

void EndToEndTest::openAnyPort()
{
    QFETCH(int, port);
    Desk desk({});
    QVERIFY(desk.started);
    desk.choosePort(Port(port));
    desk.open();
    QVERIFY(desk.form->Button4.isEnabled());
    QCOMPARE(desk.status(), QStringLiteral("一切正常！"));
}

void EndToEndTest::printSample_data()
{
    QTest::addColumn<int>("sample");
    QTest::newRow("standard 80") << int(Standard80);
    QTest::newRow("standard 56") << int(Standard56);
    QTest::newRow("page 80") << int(Page80);
    QTest::newRow("page 56") << int(Page56);
}

void EndToEndTest::printSample()
{
    QFETCH(int, sample);
    const bool wide = sample == Standard80 || sample == Page80;
    Desk desk({.paper = wide ? 80 : 56});
    QVERIFY(desk.started);
    desk.choosePort(COM1);
    desk.open();
    QVERIFY(desk.form->Button4.isEnabled());
    desk.chooseSample(Sample(sample));

    qsizetype sent = 0;
    for (const int run : {1, 2}) {
        desk.print();
        const auto path = desk.printer.nextReceipt();
        QVERIFY2(path, qPrintable(QStringLiteral("no receipt from print %1").arg(run)));

        const QByteArray wire = desk.printer.dumped().mid(sent);
        sent += wire.size();
        QCOMPARE(sendsDownloads(wire), run == 1);

        checkReceipt(*path, Sample(sample));
        if (QTest::currentTestFailed()) QFAIL(qPrintable(QStringLiteral("print %1: %2").arg(run).arg(*path)));
    }
}

void EndToEndTest::sampleAfterSample_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("page 80, then standard 80") << int(Page80) << int(Standard80);
    QTest::newRow("standard 80, then page 80") << int(Standard80) << int(Page80);
}

// One session, two samples: the second receipt comes out whole, whatever
// mode the first one left the printer in. The standard receipt's logos are
// downloaded to flash right after the page receipt has printed.
void EndToEndTest::sampleAfterSample()
{
    QFETCH(int, first);
    QFETCH(int, second);
    Desk desk({.paper = 80});
    QVERIFY(desk.started);
    desk.choosePort(COM1);
    desk.open();
    QVERIFY(desk.form->Button4.isEnabled());

    for (const int sample : {first, second}) {
        desk.chooseSample(Sample(sample));
        desk.print();
        const auto path = desk.printer.nextReceipt();
        QVERIFY2(path, qPrintable(QStringLiteral("no receipt from %1").arg(sampleName(Sample(sample)))));
        checkReceipt(*path, Sample(sample));
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(sampleName(Sample(sample)), *path)));
    }
}

void EndToEndTest::statusText_data()
{
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<QString>("text");
    QTest::newRow("ready") << QByteArray("clear") << QStringLiteral("一切正常！");
    QTest::newRow("offline") << QByteArray("offline on") << QStringLiteral("打印机脱机！");
    QTest::newRow("cover open") << QByteArray("cover-open on") << QStringLiteral("打印机脱机！上盖打开！");
    QTest::newRow("paper near end") << QByteArray("paper-near-end on") << QStringLiteral("纸将尽！");
    QTest::newRow("paper out") << QByteArray("paper-out on") << QStringLiteral("打印机脱机！纸将尽！缺纸！");
    QTest::newRow("drawer open") << QByteArray("drawer-open on") << QStringLiteral("有钱箱打开！");
    QTest::newRow("cutter error") << QByteArray("cutter-error on") << QStringLiteral("切刀出错！");
    QTest::newRow("printer error") << QByteArray("error on") << QStringLiteral("打印机出错！");
    QTest::newRow("drawer open, offline")
        << QByteArray("drawer-open on\noffline on") << QStringLiteral("有钱箱打开！打印机脱机！");
    QTest::newRow("everything")
        << QByteArray("drawer-open on\noffline on\ncover-open on\nerror on\ncutter-error on\npaper-out on")
        << QStringLiteral("有钱箱打开！打印机脱机！上盖打开！打印机出错！切刀出错！纸将尽！缺纸！");
}

void EndToEndTest::statusText()
{
    QFETCH(QByteArray, control);
    QFETCH(QString, text);
    Desk desk({});
    QVERIFY(desk.started);
    desk.choosePort(COM2);
    desk.open();
    QVERIFY(desk.printer.control(control.toStdString()));
    QCOMPARE(desk.status(), text);
    // And back: the state is read afresh at every press.
    QVERIFY(desk.printer.control("clear"));
    QCOMPARE(desk.status(), QStringLiteral("一切正常！"));
}

void EndToEndTest::printerVanishesMidPrint()
{
    // A very slow serial printer with a tiny buffer: the status query's own
    // bytes fill it past the XOFF mark, so the Print that follows waits on the line.
    Desk desk({.baud = 50, .buffer = 16});
    QVERIFY(desk.started);
    desk.choosePort(COM1);
    desk.open();
    QVERIFY(desk.form->Button4.isEnabled());
    QCOMPARE(desk.status(), QStringLiteral("一切正常！"));
    // The printer sends its XOFF just after the last status reply; once it has
    // answered a control line, that XOFF is on the line too.
    QVERIFY(desk.printer.control(""));

    constexpr auto killAfter = 1000ms;
    const qint64 pid = desk.printer.pid();
    QVERIFY(pid > 0);
    std::jthread unplug([pid, killAfter] {
        std::this_thread::sleep_for(killAfter);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    QElapsedTimer clock;
    clock.start();
    desk.print();
    const qint64 took = clock.elapsed();
    unplug.join();
    qInfo("Print returned %lld ms after the printer vanished",
          static_cast<long long>(took - killAfter.count()));
    QVERIFY2(took >= killAfter.count(), qPrintable(QStringLiteral("Print was over in %1 ms").arg(took)));
    // A device that has gone fails the write at once; one that takes no byte, after 3 s.
    QVERIFY2(took < killAfter.count() + 3000 + 1000,
             qPrintable(QStringLiteral("Print took %1 ms").arg(took)));

    // The window still answers, and says the printer does not.
    clock.restart();
    QCOMPARE(desk.status(), QStringLiteral("查询状态失败！"));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

    // The printer comes back on the same port: open again, and it prints.
    VirtualPrinter again(QStringLiteral(TIVREN_VPRINTER), desk.folder(), {});
    QVERIFY(again.start());
    desk.open();
    QCOMPARE(desk.status(), QStringLiteral("一切正常！"));
    desk.print();
    const auto path = again.nextReceipt();
    QVERIFY2(path, "no receipt from the restarted printer");
    const Receipt receipt(*path);
    QVERIFY(receipt.valid());
    QCOMPARE(receipt.code128(), std::optional<std::string>("*1234ABCDE*53545556"));
    // The interrupted run set its download flag, so the logos are not sent again.
    QVERIFY(!sendsDownloads(again.dumped()));
    desk.form.reset();
}

void EndToEndTest::flashDownloadThenStatus_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("flow");
    QTest::newRow("serial, XON/XOFF") << 9600 << 1;
    QTest::newRow("serial, no flow control") << 9600 << 0;
    QTest::newRow("line as it is") << 0 << 0;
}

// The printer takes nothing, real-time requests included, while it writes the
// downloaded bitmaps to its flash: the library must wait until it is done
// before it asks for the status, or the question is lost.
void EndToEndTest::flashDownloadThenStatus()
{
    QFETCH(int, baud);
    QFETCH(int, flow);
    tivren::support::TempDir dir("tivren_e2e_flash");
    QVERIFY(dir.valid());
    VirtualPrinter printer(QStringLiteral(TIVREN_VPRINTER), QFile::decodeName(dir.path().c_str()), {});
    QVERIFY(printer.start());
    QCOMPARE(POS_Open(QFile::encodeName(printer.link()).constData(), baud, 8, 0, 0, flow), POS_SUCCESS);
    const char* logos[] = {"Miss you.bmp", "Young.bmp", "Look.bmp", "Ashen.bmp"};
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(POS_PreDownloadBmpsToFlash(logos, 4, 0), POS_SUCCESS);
    const qint64 downloaded = clock.elapsed();
    unsigned char status = 0;
    const int32_t queried = POS_RTQueryStatus(&status);
    // What was written, and how long the printer is busy with it, are in its warnings.
    const QByteArray warnings = printer.standardError();
    qInfo("download returned after %lld ms, status after %lld ms", static_cast<long long>(downloaded),
          static_cast<long long>(clock.elapsed()));
    QCOMPARE(queried, POS_SUCCESS);
    QCOMPARE(int(status), POS_STATUS_DRAWER_CLOSED);
    QVERIFY2(warnings.contains("FS q wrote the flash memory"), warnings.constData());
    QVERIFY2(!warnings.contains("lost while writing flash"), warnings.constData());

    // The images are there to print.
    QCOMPARE(POS_S_PrintBmpInFlash(4, 0, 0), POS_SUCCESS);
    QCOMPARE(POS_CutPaper(0, 0), POS_SUCCESS);
    QVERIFY(printer.nextReceipt());
    QCOMPARE(POS_Close(), POS_SUCCESS);
}

QTEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
