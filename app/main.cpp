#include "main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QStyledItemDelegate>

#include <array>
#include <memory>
#include <string_view>

#include "Gbk.h"
#include "TivrenFuncs.h"

namespace {

// "宋体" where it exists, else the Song-style faces Debian ships.
QFont SongFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(pixelSize);
    font.setBold(true);
    // Hinting the Ming faces runs their large bytecode programs and costs
    // about 3 MB at start-up; antialiased outlines stay legible at 13-16 px.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

void MakeDropDownList(QComboBox& box, const QStringList& items)
{
    box.setEditable(false);
    box.addItems(items);
    // The delegate is owned by the combo box through its parent.
    box.setItemDelegate(std::make_unique<FixedHeightDelegate>(16, &box).release());
}

void ShowModalMessage(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

QString ScreenText(std::string_view gbk) { return QString::fromStdString(FromGbk(gbk).bytes); }

}  // namespace

std::string BuildStatusReport(int32_t queryResult, unsigned char status)
{
    if (queryResult != POS_SUCCESS) return ToGbk("查询状态失败！").bytes;
    // Exactly the drawer bit: everything is in order.
    if (status == POS_STATUS_DRAWER_CLOSED) return ToGbk("一切正常！").bytes;

    struct Condition {
        unsigned char bit;
        bool whenSet;
        std::string_view text;
    };
    // The drawer's text goes with a clear bit: the bit is set while it is closed.
    constexpr std::array<Condition, 7> conditions{{
        {POS_STATUS_DRAWER_CLOSED, false, "有钱箱打开！"},
        {POS_STATUS_OFFLINE, true, "打印机脱机！"},
        {POS_STATUS_COVER_OPEN, true, "上盖打开！"},
        {POS_STATUS_PRINTER_ERROR, true, "打印机出错！"},
        {POS_STATUS_CUTTER_ERROR, true, "切刀出错！"},
        {POS_STATUS_PAPER_NEAR_END, true, "纸将尽！"},
        {POS_STATUS_PAPER_OUT, true, "缺纸！"},
    }};
    std::string report;
    for (const Condition& condition : conditions) {
        if (((status & condition.bit) != 0) == condition.whenSet) report += ToGbk(condition.text).bytes;
    }
    if (report.empty()) report = ToGbk("一切正常!").bytes;
    return report;
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      RadioGroup1(this), RadioGroup2(this), ComboBox1(this), ComboBox2(this), Button2(this), Button3(this),
      Button4(this), Button5(this), Button6(this), Label1(this), showMessage_(ShowModalMessage)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tivren 演示"));
    move(259, 232);
    resize(457, 286);
    setFont(SongFont(13));
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);

    struct Placement {
        QWidget& control;
        const char* name;
        QRect geometry;
    };
    const std::array<Placement, 10> placements{{
        {RadioGroup1, "RadioGroup1", {24, 9, 113, 169}},
        {RadioGroup2, "RadioGroup2", {152, 9, 113, 169}},
        {ComboBox1, "ComboBox1", {24, 193, 105, 24}},
        {ComboBox2, "ComboBox2", {160, 193, 105, 24}},
        {Button2, "Button2", {312, 17, 113, 33}},
        {Button3, "Button3", {16, 241, 113, 33}},
        {Button4, "Button4", {165, 241, 113, 33}},
        {Button5, "Button5", {312, 185, 113, 33}},
        {Button6, "Button6", {312, 241, 113, 33}},
        {Label1, "Label1", {296, 63, 145, 75}},
    }};
    for (const Placement& placement : placements) {
        placement.control.setObjectName(QString::fromLatin1(placement.name));
        placement.control.setFont(SongFont(16));
        placement.control.setGeometry(placement.geometry);
    }

    RadioGroup1.setTitle(QStringLiteral("端口选择"));
    RadioGroup1.SetItems({QStringLiteral("并口1"), QStringLiteral("串口1"), QStringLiteral("串口2")});
    RadioGroup2.setTitle(QStringLiteral("示例选择"));
    RadioGroup2.SetItems({QStringLiteral("标准模式"), QStringLiteral("页模式")});
    MakeDropDownList(ComboBox1,
                     {QStringLiteral("9600BPS"), QStringLiteral("19200BPS"), QStringLiteral("38400BPS")});
    MakeDropDownList(ComboBox2, {QStringLiteral("80"), QStringLiteral("56")});
    ComboBox1.setCurrentIndex(-1);
    ComboBox2.setCurrentIndex(-1);
    Button2.setText(QStringLiteral("状态测试"));
    Button3.setText(QStringLiteral("打开端口"));
    Button4.setText(QStringLiteral("打  印"));
    Button4.setEnabled(false);
    Button5.setText(QStringLiteral("关闭端口"));
    Button6.setText(QStringLiteral("退出"));
    for (QPushButton* button : {&Button2, &Button3, &Button4, &Button5, &Button6})
        button->setAutoDefault(false);
    Label1.setAlignment(Qt::AlignCenter);
    Label1.setWordWrap(true);
    Label1.setFixedSize(145, 75);
    Label1.setAutoFillBackground(false);

    // Tab order: the two groups (each one stop at its chosen item), the two
    // lists, then the buttons by number.
    const std::array<QWidget*, 9> tabOrder{&RadioGroup1, &RadioGroup2, &ComboBox1, &ComboBox2, &Button2,
                                           &Button3,     &Button4,     &Button5,   &Button6};
    for (std::size_t i = 0; i + 1 < tabOrder.size(); ++i) QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);

    connect(&RadioGroup1, &TRadioGroup::Click, this, &TForm1::RadioGroup1Click);
    connect(&Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(&Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(&Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(&Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(&Button6, &QPushButton::clicked, this, &TForm1::Button6Click);

    FormCreate();
    // The first control in tab order starts with the focus, not the first
    // one the toolkit finds enabled.
    RadioGroup1.setFocus(Qt::OtherFocusReason);
}

void TForm1::FormCreate()
{
    RadioGroup1.SetItemIndex(0);
    RadioGroup2.SetItemIndex(0);
    ComboBox1.setCurrentIndex(0);
    ComboBox1.setEnabled(false);
    ComboBox2.setCurrentIndex(0);
    logoFlags_ = LogoDownloadFlags{};
}

void TForm1::FormClose() { POS_Close(); }

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

// Esc presses "退出" like a dialog's cancel button; an open drop-down list
// takes the key first and only closes.
void TForm1::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Button6.click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::RadioGroup1Click() { ComboBox1.setEnabled(RadioGroup1.ItemIndex() != 0); }

void TForm1::Button2Click()
{
    // Zeroed so that a library that fails without writing leaves no garbage.
    unsigned char status = 0;
    const int32_t result = POS_RTQueryStatus(&status);
    Label1.setText(ScreenText(BuildStatusReport(result, status)));
}

void TForm1::Button3Click()
{
    const int port = RadioGroup1.ItemIndex();
    const int rate = ComboBox1.currentIndex();
    if (rate == -1 && port != 0) {
        showMessage_(this, QStringLiteral("请选择串口波特率"));
        return;
    }

    constexpr std::array<int32_t, 3> baudRates{9600, 19200, 38400};
    const int32_t baud = rate >= 0 && rate < static_cast<int>(baudRates.size())
                             ? baudRates[static_cast<std::size_t>(rate)]
                             : 9600;
    int32_t opened = POS_OPEN_FAILED;
    switch (port) {
    case 0:
        opened = POS_Open("LPT1", 0, 0, 0, 0, 0);
        break;
    case 1:
        opened = POS_Open("COM1", baud, 8, 0, 0, 1);
        break;
    case 2:
        opened = POS_Open("COM2", baud, 8, 0, 0, 1);
        break;
    default:
        // No port chosen: there is nothing to open.
        return;
    }
    if (opened != POS_OPEN_FAILED) Button4.setEnabled(true);
}

void TForm1::Button4Click()
{
    const bool standard = RadioGroup2.ItemIndex() == 0;
    const bool wide = ComboBox2.currentIndex() == 0;
    if (standard && wide)
        PrintStandardSample80(logoFlags_);
    else if (standard)
        PrintStandardSample56(logoFlags_);
    else if (wide)
        PrintPageSample80(logoFlags_);
    else
        PrintPageSample56(logoFlags_);
}

void TForm1::Button5Click() { POS_Close(); }

void TForm1::Button6Click()
{
    POS_Close();
    close();
}
