// The demo window against the recording stand-in of the library.
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>

#include "Gbk.h"
#include "Recorder.h"
#include "Samples.h"
#include "TivrenFuncs.h"
#include "main.h"

using Lines = std::vector<std::string>;
Q_DECLARE_METATYPE(Lines)
using Routine = void (*)(LogoDownloadFlags&);
Q_DECLARE_METATYPE(Routine)
using Failures = std::vector<recorder::Failure>;
Q_DECLARE_METATYPE(Failures)

namespace {

Lines Golden(const QString& routine)
{
    QFile file(QStringLiteral(TIVREN_WINDOW_GOLDEN_DIR "/") + routine + QStringLiteral(".trace"));
    Lines lines;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return lines;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n')) line.chop(1);
        lines.push_back(line.toStdString());
    }
    return lines;
}

Lines WithoutDownloads(const Lines& lines)
{
    Lines kept;
    for (const std::string& line : lines)
        if (!line.starts_with("POS_PreDownload")) kept.push_back(line);
    return kept;
}

// Bit i set: flag i (standard 80, standard 56, page 80, page 56) is true.
int FlagBits(const LogoDownloadFlags& flags)
{
    return (flags.DownloadedStandard80 ? 1 : 0) | (flags.DownloadedStandard56 ? 2 : 0) |
           (flags.DownloadedPage80 ? 4 : 0) | (flags.DownloadedPage56 ? 8 : 0);
}

QString ControlName(QWidget* widget)
{
    if (widget != nullptr && qobject_cast<QRadioButton*>(widget) != nullptr) widget = widget->parentWidget();
    return widget != nullptr ? widget->objectName() : QString();
}

// A form whose message box only records what it would have shown.
struct Fixture {
    Fixture()
    {
        form.SetMessageFunction([this](QWidget*, const QString& text) { messages << text; });
    }
    void OpenPort(int32_t result)
    {
        recorder::SetOpenResult(result);
        form.Button3.click();
    }

    TForm1 form;
    QStringList messages;
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() { recorder::Reset(); }

    void initialState();
    void controls_data();
    void controls();
    void tabOrder();
    void initialFocus_data();
    void initialFocus();
    void portChoice_data();
    void portChoice();
    void open_data();
    void open();
    void realMessageBox();
    void printEnabledByOpen_data();
    void printEnabledByOpen();
    void closeButton_data();
    void closeButton();
    void closePaths_data();
    void closePaths();
    void status_data();
    void status();
    void gbkBytes();
    void printRoutes_data();
    void printRoutes();
    void sampleRuns_data();
    void sampleRuns();
    void failedCalls_data();
    void failedCalls();
};

void WindowTest::initialState()
{
    TForm1 form;
    QVERIFY(recorder::Calls().empty());
    QCOMPARE(form.RadioGroup1.ItemIndex(), 0);
    QCOMPARE(form.RadioGroup2.ItemIndex(), 0);
    QCOMPARE(form.ComboBox1.currentIndex(), 0);
    QVERIFY(!form.ComboBox1.isEnabled());
    QCOMPARE(form.ComboBox2.currentIndex(), 0);
    QVERIFY(!form.Button4.isEnabled());
    QVERIFY(form.Label1.text().isEmpty());
    QCOMPARE(FlagBits(form.LogoFlags()), 0);

    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Tivren 演示"));
    QCOMPARE(form.pos(), QPoint(259, 232));
    QCOMPARE(form.size(), QSize(457, 286));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.font().families().value(0), QStringLiteral("宋体"));
    QCOMPARE(form.font().pixelSize(), 13);
    QVERIFY(form.font().bold());
}

void WindowTest::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QStringList>("captions");  // caption first, then the items

    QTest::newRow("RadioGroup1") << "RadioGroup1" << QRect(24, 9, 113, 169)
                                 << QStringList{"端口选择", "并口1", "串口1", "串口2"};
    QTest::newRow("RadioGroup2") << "RadioGroup2" << QRect(152, 9, 113, 169)
                                 << QStringList{"示例选择", "标准模式", "页模式"};
    QTest::newRow("ComboBox1") << "ComboBox1" << QRect(24, 193, 105, 24)
                               << QStringList{"9600BPS", "19200BPS", "38400BPS"};
    QTest::newRow("ComboBox2") << "ComboBox2" << QRect(160, 193, 105, 24) << QStringList{"80", "56"};
    QTest::newRow("Button2") << "Button2" << QRect(312, 17, 113, 33) << QStringList{"状态测试"};
    QTest::newRow("Button3") << "Button3" << QRect(16, 241, 113, 33) << QStringList{"打开端口"};
    QTest::newRow("Button4") << "Button4" << QRect(165, 241, 113, 33) << QStringList{"打  印"};
    QTest::newRow("Button5") << "Button5" << QRect(312, 185, 113, 33) << QStringList{"关闭端口"};
    QTest::newRow("Button6") << "Button6" << QRect(312, 241, 113, 33) << QStringList{"退出"};
    QTest::newRow("Label1") << "Label1" << QRect(296, 63, 145, 75) << QStringList{""};
}

void WindowTest::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QStringList, captions);

    TForm1 form;
    auto* control = form.findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->font().families().value(0), QStringLiteral("宋体"));
    QCOMPARE(control->font().pixelSize(), 16);
    QVERIFY(control->font().bold());

    QStringList shown;
    if (auto* group = qobject_cast<TRadioGroup*>(control)) {
        shown << group->title();
        for (int i = 0; i < group->ItemCount(); ++i) {
            shown << group->Item(i)->text();
            // Items stand in one column inside the frame.
            QVERIFY(group->rect().contains(group->Item(i)->geometry()));
            if (i > 0) QVERIFY(group->Item(i)->y() > group->Item(i - 1)->geometry().bottom());
        }
    } else if (auto* box = qobject_cast<QComboBox*>(control)) {
        QVERIFY(!box->isEditable());
        for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
        QStyleOptionViewItem option;
        QCOMPARE(box->itemDelegate()->sizeHint(option, box->model()->index(0, 0)).height(), 16);
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        shown << button->text();
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        shown << label->text();
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        QVERIFY(label->wordWrap());
        QCOMPARE(label->minimumSize(), QSize(145, 75));
        QCOMPARE(label->maximumSize(), QSize(145, 75));
        QVERIFY(!label->autoFillBackground());
    }
    QCOMPARE(shown, captions);
}

// With every control usable, Tab visits them in the window's order, each
// radio group once, and wraps around.
void WindowTest::tabOrder()
{
    Fixture f;
    f.form.RadioGroup1.SetItemIndex(1);
    f.OpenPort(0);
    f.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    f.form.RadioGroup1.Item(1)->setFocus(Qt::TabFocusReason);

    QStringList visited{ControlName(QApplication::focusWidget())};
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << ControlName(QApplication::focusWidget());
    }
    const QStringList expected{"RadioGroup1", "RadioGroup2", "ComboBox1", "ComboBox2", "Button2",
                               "Button3",     "Button4",     "Button5",   "Button6",   "RadioGroup1"};
    QCOMPARE(visited, expected);
}

void WindowTest::initialFocus_data()
{
    QTest::addColumn<int>("chosen");  // RadioGroup1's item before the window opens
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("chosenAfterKey");

    QTest::newRow("parallel, down") << 0 << int(Qt::Key_Down) << 1;
    QTest::newRow("serial 1, up") << 1 << int(Qt::Key_Up) << 0;
    QTest::newRow("serial 2, up") << 2 << int(Qt::Key_Up) << 1;
    QTest::newRow("nothing chosen, down") << -1 << int(Qt::Key_Down) << -1;
}

// The window opens with the focus in the first control of the tab order, on
// its chosen item, so the first arrow key moves the port choice and never
// the paper width.
void WindowTest::initialFocus()
{
    QFETCH(int, chosen);
    QFETCH(int, key);
    QFETCH(int, chosenAfterKey);

    TForm1 form;
    form.RadioGroup1.SetItemIndex(chosen);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QWidget* expected =
        chosen >= 0 ? static_cast<QWidget*>(form.RadioGroup1.Item(chosen)) : &form.RadioGroup1;
    QCOMPARE(QApplication::focusWidget(), expected);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(form.RadioGroup1.ItemIndex(), chosenAfterKey);
    QCOMPARE(ControlName(QApplication::focusWidget()), QStringLiteral("RadioGroup1"));
    QCOMPARE(form.ComboBox2.currentIndex(), 0);
    QCOMPARE(form.RadioGroup2.ItemIndex(), 0);
    QVERIFY(recorder::Calls().empty());
}

void WindowTest::portChoice_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("byUser");
    QTest::addColumn<bool>("baudListEnabled");

    QTest::newRow("serial 1, clicked") << 1 << true << true;
    QTest::newRow("serial 2, clicked") << 2 << true << true;
    QTest::newRow("serial 2, from code") << 2 << false << true;
    QTest::newRow("back to parallel, clicked") << 0 << true << false;
    QTest::newRow("back to parallel, from code") << 0 << false << false;
}

void WindowTest::portChoice()
{
    QFETCH(int, port);
    QFETCH(bool, byUser);
    QFETCH(bool, baudListEnabled);

    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Start from the other state so the change is visible.
    form.RadioGroup1.SetItemIndex(port == 0 ? 1 : 0);
    QCOMPARE(form.ComboBox1.isEnabled(), port == 0);
    form.ComboBox1.setCurrentIndex(2);

    if (byUser)
        QTest::mouseClick(form.RadioGroup1.Item(port), Qt::LeftButton);
    else
        form.RadioGroup1.SetItemIndex(port);

    QCOMPARE(form.RadioGroup1.ItemIndex(), port);
    QCOMPARE(form.ComboBox1.isEnabled(), baudListEnabled);
    QCOMPARE(form.ComboBox1.currentIndex(), 2);
    QVERIFY(recorder::Calls().empty());
}

void WindowTest::open_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("call");  // empty: the message box instead

    QTest::newRow("parallel, 9600 chosen") << 0 << 0 << "POS_Open(\"LPT1\", 0, 0, 0, 0, 0)";
    QTest::newRow("parallel, 38400 chosen") << 0 << 2 << "POS_Open(\"LPT1\", 0, 0, 0, 0, 0)";
    QTest::newRow("parallel, no rate") << 0 << -1 << "POS_Open(\"LPT1\", 0, 0, 0, 0, 0)";
    QTest::newRow("serial 1, 9600") << 1 << 0 << "POS_Open(\"COM1\", 9600, 8, 0, 0, 1)";
    QTest::newRow("serial 1, 19200") << 1 << 1 << "POS_Open(\"COM1\", 19200, 8, 0, 0, 1)";
    QTest::newRow("serial 1, 38400") << 1 << 2 << "POS_Open(\"COM1\", 38400, 8, 0, 0, 1)";
    QTest::newRow("serial 2, 9600") << 2 << 0 << "POS_Open(\"COM2\", 9600, 8, 0, 0, 1)";
    QTest::newRow("serial 2, 38400") << 2 << 2 << "POS_Open(\"COM2\", 38400, 8, 0, 0, 1)";
    QTest::newRow("serial 1, no rate") << 1 << -1 << "";
    QTest::newRow("serial 2, no rate") << 2 << -1 << "";
    QTest::newRow("no port, no rate") << -1 << -1 << "";
    QTest::newRow("no port, 9600") << -1 << 0 << "-";
}

void WindowTest::open()
{
    QFETCH(int, port);
    QFETCH(int, rate);
    QFETCH(QString, call);

    Fixture f;
    f.form.RadioGroup1.SetItemIndex(port);
    f.form.ComboBox1.setCurrentIndex(rate);
    f.OpenPort(0);

    if (call.isEmpty()) {
        QCOMPARE(f.messages, QStringList{QStringLiteral("请选择串口波特率")});
        QVERIFY(recorder::Calls().empty());
        QVERIFY(!f.form.Button4.isEnabled());
    } else if (call == QStringLiteral("-")) {
        // Nothing is chosen to open: no call, and Print stays greyed.
        QVERIFY(f.messages.isEmpty());
        QVERIFY(recorder::Calls().empty());
        QVERIFY(!f.form.Button4.isEnabled());
    } else {
        QVERIFY(f.messages.isEmpty());
        QCOMPARE(recorder::Lines(), Lines{call.toStdString()});
        QCOMPARE(recorder::Calls()[0].texts, std::vector<std::string>{call.mid(10, 4).toStdString()});
        QVERIFY(f.form.Button4.isEnabled());
    }
}

// The real box: modal, one OK button, the message, and no library call.
void WindowTest::realMessageBox()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.RadioGroup1.SetItemIndex(2);
    form.ComboBox1.setCurrentIndex(-1);

    QString text;
    QList<QAbstractButton*> buttons;
    QMessageBox::StandardButtons standard;
    bool modal = false;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &form, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) continue;
            text = box->text();
            buttons = box->buttons();
            standard = box->standardButtons();
            modal = box->isModal() && QApplication::activeModalWidget() == box;
            box->done(QMessageBox::Ok);
        }
    });
    timer.start(50);
    form.Button3.click();

    QCOMPARE(text, QStringLiteral("请选择串口波特率"));
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(standard, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(modal);
    QVERIFY(recorder::Calls().empty());
    QVERIFY(!form.Button4.isEnabled());
}

void WindowTest::printEnabledByOpen_data()
{
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QList<bool>>("enabledAfter");

    QTest::newRow("failed") << QList<int>{-1} << QList<bool>{false};
    QTest::newRow("opened") << QList<int>{0} << QList<bool>{true};
    QTest::newRow("other negative counts as opened") << QList<int>{-2} << QList<bool>{true};
    QTest::newRow("failed, then opened") << QList<int>{-1, 3} << QList<bool>{false, true};
    QTest::newRow("opened, then failed") << QList<int>{0, -1} << QList<bool>{true, true};
    QTest::newRow("opened twice") << QList<int>{0, 0} << QList<bool>{true, true};
}

void WindowTest::printEnabledByOpen()
{
    QFETCH(QList<int>, results);
    QFETCH(QList<bool>, enabledAfter);

    Fixture f;
    for (qsizetype i = 0; i < results.size(); ++i) {
        f.OpenPort(results[i]);
        QCOMPARE(f.form.Button4.isEnabled(), enabledAfter[i]);
    }
    // Each press opens again, with no close in between.
    QCOMPARE(recorder::Count("POS_Open"), static_cast<int>(results.size()));
    QCOMPARE(static_cast<qsizetype>(recorder::Calls().size()), results.size());
}

void WindowTest::closeButton_data()
{
    QTest::addColumn<int>("openResult");  // 1: no open before
    QTest::newRow("never opened") << 1;
    QTest::newRow("after a failed open") << -1;
    QTest::newRow("after an open") << 0;
}

void WindowTest::closeButton()
{
    QFETCH(int, openResult);

    Fixture f;
    if (openResult != 1) f.OpenPort(openResult);
    const bool printEnabled = f.form.Button4.isEnabled();
    recorder::Reset();
    f.form.Button5.click();
    QCOMPARE(recorder::Lines(), Lines{"POS_Close()"});
    QCOMPARE(f.form.Button4.isEnabled(), printEnabled);
}

void WindowTest::closePaths_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("closes");

    for (bool opened : {false, true}) {
        const char* state = opened ? "opened" : "never opened";
        QTest::addRow("Esc in a radio group, %s", state) << "esc-radio" << opened << 2;
        QTest::addRow("Esc in a drop-down list, %s", state) << "esc-list" << opened << 2;
        QTest::addRow("Exit button, %s", state) << "exit" << opened << 2;
        QTest::addRow("title bar close, %s", state) << "close" << opened << 1;
    }
}

void WindowTest::closePaths()
{
    QFETCH(QString, how);
    QFETCH(bool, opened);
    QFETCH(int, closes);

    Fixture f;
    f.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    if (opened) f.OpenPort(0);
    recorder::Reset();

    if (how == QStringLiteral("esc-radio"))
        QTest::keyClick(f.form.RadioGroup1.Item(0), Qt::Key_Escape);
    else if (how == QStringLiteral("esc-list"))
        QTest::keyClick(&f.form.ComboBox2, Qt::Key_Escape);
    else if (how == QStringLiteral("exit"))
        QTest::mouseClick(&f.form.Button6, Qt::LeftButton);
    else
        f.form.close();

    QCOMPARE(recorder::Lines(), Lines(static_cast<std::size_t>(closes), "POS_Close()"));
    QVERIFY(!f.form.isVisible());
}

void WindowTest::status_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("bytes");  // length of the GBK report

    QTest::newRow("exactly 01: full-width mark") << 1001 << 0x01 << "一切正常！" << 10;
    QTest::newRow("09: ASCII mark") << 1001 << 0x09 << "一切正常!" << 9;
    QTest::newRow("00: drawer open") << 1001 << 0x00 << "有钱箱打开！" << 12;
    QTest::newRow("08: bit 3 not examined") << 1001 << 0x08 << "有钱箱打开！" << 12;
    QTest::newRow("02") << 1001 << 0x02 << "有钱箱打开！打印机脱机！" << 24;
    QTest::newRow("05: cover") << 1001 << 0x05 << "上盖打开！" << 10;
    QTest::newRow("11: printer error") << 1001 << 0x11 << "打印机出错！" << 12;
    QTest::newRow("21: cutter error") << 1001 << 0x21 << "切刀出错！" << 10;
    QTest::newRow("41: paper near end") << 1001 << 0x41 << "纸将尽！" << 8;
    QTest::newRow("81: paper out") << 1001 << 0x81 << "缺纸！" << 6;
    QTest::newRow("FF: six texts, no drawer")
        << 1001 << 0xFF << "打印机脱机！上盖打开！打印机出错！切刀出错！纸将尽！缺纸！" << 58;
    QTest::newRow("FE: all seven") << 1001 << 0xFE
                                   << "有钱箱打开！打印机脱机！上盖打开！打印机出错！切刀出错！纸将尽！缺纸！"
                                   << 70;
    QTest::newRow("no answer") << POS_ERR_NO_ANSWER << 0x01 << "查询状态失败！" << 14;
    QTest::newRow("not open") << POS_ERR_NOT_OPEN << 0x00 << "查询状态失败！" << 14;
    QTest::newRow("zero") << 0 << 0x01 << "查询状态失败！" << 14;
    QTest::newRow("minus one") << -1 << 0x01 << "查询状态失败！" << 14;
}

void WindowTest::status()
{
    QFETCH(int, result);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(int, bytes);

    const std::string report = BuildStatusReport(result, static_cast<unsigned char>(status));
    QCOMPARE(static_cast<int>(report.size()), bytes);
    QCOMPARE(recorder::DecodeGbk(report), std::optional(text.toStdString()));

    Fixture f;
    f.form.Label1.setText(QStringLiteral("earlier text"));
    recorder::SetQueryResult(result, static_cast<unsigned char>(status));
    f.form.Button2.click();
    QCOMPARE(recorder::Lines(), Lines{"POS_RTQueryStatus()"});
    QCOMPARE(f.form.Label1.text(), text);
}

void WindowTest::gbkBytes()
{
    const GbkText normal = ToGbk("一切正常！");
    QCOMPARE(normal.error, GbkError::None);
    QCOMPARE(normal.bytes, std::string("\xD2\xBB\xC7\xD0\xD5\xFD\xB3\xA3\xA3\xA1"));
    QCOMPARE(ToGbk("一切正常!").bytes, std::string("\xD2\xBB\xC7\xD0\xD5\xFD\xB3\xA3!"));
    QCOMPARE(FromGbk(normal.bytes).bytes, std::string("一切正常！"));

    const GbkText emoji = ToGbk("A\xF0\x9F\x98\x80Z");
    QCOMPARE(emoji.error, GbkError::Unconvertible);
    QCOMPARE(emoji.bytes, std::string("A?Z"));
    const GbkText broken = FromGbk("\xFF"
                                   "A");
    QCOMPARE(broken.error, GbkError::Unconvertible);
    QCOMPARE(broken.bytes, std::string("?A"));
    // Any GBK character converts, not only the program's own; a cut-off one does not.
    const GbkText other = ToGbk("打印机\xE4\xB8\xAD");  // 中
    QCOMPARE(other.error, GbkError::None);
    QCOMPARE(other.bytes, std::string("\xB4\xF2\xD3\xA1\xBB\xFA\xD6\xD0"));
    QCOMPARE(FromGbk("\xD6\xD0!").bytes, std::string("中!"));
    const GbkText cut = FromGbk("\xB4\xF2\xD3");
    QCOMPARE(cut.error, GbkError::Unconvertible);
    QCOMPARE(cut.bytes, std::string("打?"));
    const GbkText huge = ToGbk(std::string(kMaxGbkText + 1, 'x'));
    QCOMPARE(huge.error, GbkError::TooLong);
    QVERIFY(huge.bytes.empty());
}

void WindowTest::printRoutes_data()
{
    QTest::addColumn<int>("sample");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("routine");
    QTest::addColumn<int>("flag");

    QTest::newRow("standard, 80") << 0 << 0 << "PrintStandardSample80" << 1;
    QTest::newRow("standard, 56") << 0 << 1 << "PrintStandardSample56" << 2;
    QTest::newRow("standard, no width") << 0 << -1 << "PrintStandardSample56" << 2;
    QTest::newRow("page, 80") << 1 << 0 << "PrintPageSample80" << 4;
    QTest::newRow("page, 56") << 1 << 1 << "PrintPageSample56" << 8;
    QTest::newRow("no sample, 80") << -1 << 0 << "PrintPageSample80" << 4;
    QTest::newRow("no sample, no width") << -1 << -1 << "PrintPageSample56" << 8;
}

void WindowTest::printRoutes()
{
    QFETCH(int, sample);
    QFETCH(int, width);
    QFETCH(QString, routine);
    QFETCH(int, flag);

    Fixture f;
    f.OpenPort(0);
    f.form.RadioGroup2.SetItemIndex(sample);
    f.form.ComboBox2.setCurrentIndex(width);
    recorder::Reset();
    recorder::SetOpenResult(POS_OPEN_FAILED);
    f.form.Button4.click();

    QCOMPARE(recorder::Lines(), Golden(routine));
    QCOMPARE(FlagBits(f.form.LogoFlags()), flag);
    QVERIFY(f.form.Label1.text().isEmpty());
    QVERIFY(f.messages.isEmpty());
}

void WindowTest::sampleRuns_data()
{
    QTest::addColumn<Routine>("routine");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("firstCalls");
    QTest::addColumn<int>("laterCalls");
    QTest::addColumn<int>("flag");

    QTest::newRow("standard 80") << &PrintStandardSample80 << "PrintStandardSample80" << 69 << 68 << 1;
    QTest::newRow("standard 56") << &PrintStandardSample56 << "PrintStandardSample56" << 67 << 66 << 2;
    QTest::newRow("page 80") << &PrintPageSample80 << "PrintPageSample80" << 28 << 26 << 4;
    QTest::newRow("page 56") << &PrintPageSample56 << "PrintPageSample56" << 29 << 27 << 8;
}

// First run downloads, later runs do not; the routine's own flag, and only
// it, turns true.
void WindowTest::sampleRuns()
{
    QFETCH(Routine, routine);
    QFETCH(QString, name);
    QFETCH(int, firstCalls);
    QFETCH(int, laterCalls);
    QFETCH(int, flag);

    const Lines golden = Golden(name);
    QCOMPARE(static_cast<int>(golden.size()), firstCalls);

    LogoDownloadFlags flags;
    routine(flags);
    QCOMPARE(recorder::Lines(), golden);
    QCOMPARE(FlagBits(flags), flag);

    for (int run = 0; run < 2; ++run) {
        recorder::Reset();
        routine(flags);
        QCOMPARE(static_cast<int>(recorder::Calls().size()), laterCalls);
        QCOMPARE(recorder::Lines(), WithoutDownloads(golden));
        QCOMPARE(FlagBits(flags), flag);
    }
}

void WindowTest::failedCalls_data()
{
    QTest::addColumn<Routine>("routine");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("flag");
    QTest::addColumn<Failures>("failures");  // an empty name: every operation the routine calls

    struct Sample {
        const char* name;
        Routine routine;
        int flag;
        const char* textOut;
    };
    const Sample samples[] = {
        {"PrintStandardSample80", &PrintStandardSample80, 1, "POS_S_TextOut"},
        {"PrintStandardSample56", &PrintStandardSample56, 2, "POS_S_TextOut"},
        {"PrintPageSample80", &PrintPageSample80, 4, "POS_PL_TextOut"},
        {"PrintPageSample56", &PrintPageSample56, 8, "POS_PL_TextOut"},
    };
    for (const Sample& sample : samples) {
        auto row = [&](const char* what, Failures failures) {
            QTest::addRow("%s, %s", sample.name, what)
                << sample.routine << sample.name << sample.flag << std::move(failures);
        };
        row("downloads fail",
            {{"POS_PreDownloadBmpsToFlash", 0, POS_ERR_FILE}, {"POS_PreDownloadBmpToRAM", 0, POS_ERR_FILE}});
        row("first RAM image unreadable", {{"POS_PreDownloadBmpToRAM", 1, POS_ERR_BITMAP}});
        row("first setting after the download fails", {{"POS_SetMotionUnit", 1, POS_ERR_WRITE}});
        row("first text refused", {{sample.textOut, 1, POS_ERR_BAD_ARGUMENT}});
        row("the cut times out", {{"POS_CutPaper", 1, POS_ERR_TIMEOUT}});
        row("no port open", {{"", 0, POS_ERR_NOT_OPEN}});
    }
}

// Results are not looked at: a failing call stops nothing, and the routine's
// flag is set whatever its downloads returned, so a later run does not
// download again.
void WindowTest::failedCalls()
{
    QFETCH(Routine, routine);
    QFETCH(QString, name);
    QFETCH(int, flag);
    QFETCH(Failures, failures);

    const Lines golden = Golden(name);
    QVERIFY(!golden.empty());
    auto scriptFailures = [&] {
        for (const recorder::Failure& failure : failures) {
            if (!failure.name.empty()) {
                recorder::Fail(failure);
                continue;
            }
            for (const std::string& line : golden)
                recorder::Fail({line.substr(0, line.find('(')), failure.occurrence, failure.result});
        }
    };

    LogoDownloadFlags flags;
    scriptFailures();
    routine(flags);
    QCOMPARE(recorder::Lines(), golden);
    QCOMPARE(FlagBits(flags), flag);

    recorder::Reset();
    scriptFailures();
    routine(flags);
    QCOMPARE(recorder::Lines(), WithoutDownloads(golden));
    QCOMPARE(FlagBits(flags), flag);
}

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
