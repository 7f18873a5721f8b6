#include "main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

#include <array>
#include <memory>

namespace {

QString Text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QStringList Texts(std::span<const std::string_view> items)
{
    QStringList texts;
    for (std::string_view item : items) texts << Text(item);
    return texts;
}

// "宋体" where it exists, else the Song-style faces Debian ships.
QFont SongFont(int pixelSize)
{
    QFont font;
    font.setFamilies({Text(form_layout::kFontFace), QStringLiteral("SimSun"),
                      QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("WenQuanYi Zen Hei")});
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
    box.setItemDelegate(std::make_unique<FixedHeightDelegate>(form_layout::kListItemHeight, &box).release());
    box.setCurrentIndex(-1);
}

void ShowMessageBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      RadioGroup1(this), RadioGroup2(this), ComboBox1(this), ComboBox2(this), Button2(this), Button3(this),
      Button4(this), Button5(this), Button6(this), Label1(this), showMessage_(ShowMessageBox), form_(*this)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Text(form_layout::kCaption));
    move(form_layout::kLeft, form_layout::kTop);
    resize(form_layout::kClientWidth, form_layout::kClientHeight);
    setFont(SongFont(form_layout::kFormFontPixels));
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);

    std::array<QWidget*, form_layout::kControls.size()> tabOrder{};
    std::size_t tabStops = 0;
    for (const ControlRow& row : form_layout::kControls) {
        QWidget& control = Widget(row.id);
        control.setObjectName(Text(row.name));
        control.setFont(SongFont(form_layout::kControlFontPixels));
        control.setGeometry(row.bounds.left, row.bounds.top, row.bounds.width, row.bounds.height);
        control.setEnabled(row.enabledAtStart);
        if (row.tabOrder >= 0) {
            tabOrder[static_cast<std::size_t>(row.tabOrder)] = &control;
            ++tabStops;
        }
        switch (row.kind) {
        case ControlKind::RadioGroup: {
            auto& group = static_cast<TRadioGroup&>(control);
            group.setTitle(Text(row.caption));
            group.SetItems(Texts(row.items));
            break;
        }
        case ControlKind::DropDownList:
            MakeDropDownList(static_cast<QComboBox&>(control), Texts(row.items));
            break;
        case ControlKind::PushButton: {
            auto& button = static_cast<QPushButton&>(control);
            button.setText(Text(row.caption));
            button.setAutoDefault(false);
            break;
        }
        case ControlKind::Label: {
            auto& label = static_cast<QLabel&>(control);
            label.setText(Text(row.caption));
            label.setAlignment(Qt::AlignCenter);
            label.setWordWrap(true);
            label.setFixedSize(row.bounds.width, row.bounds.height);
            label.setAutoFillBackground(false);
            break;
        }
        }
    }
    // Each radio group is one stop, at its chosen item.
    for (std::size_t i = 0; i + 1 < tabStops; ++i) QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);

    connect(&RadioGroup1, &TRadioGroup::Click, this, [this] { form_.RadioGroup1Click(); });
    connect(&Button2, &QPushButton::clicked, this, [this] { form_.Button2Click(); });
    connect(&Button3, &QPushButton::clicked, this, [this] { form_.Button3Click(); });
    connect(&Button4, &QPushButton::clicked, this, [this] { form_.Button4Click(); });
    connect(&Button5, &QPushButton::clicked, this, [this] { form_.Button5Click(); });
    connect(&Button6, &QPushButton::clicked, this, [this] { form_.Button6Click(); });

    form_.FormCreate();
    // The first control in tab order starts with the focus, not the first
    // one the toolkit finds enabled.
    RadioGroup1.setFocus(Qt::OtherFocusReason);
}

QWidget& TForm1::Widget(Control control)
{
    switch (control) {
    case Control::RadioGroup1:
        return RadioGroup1;
    case Control::RadioGroup2:
        return RadioGroup2;
    case Control::ComboBox1:
        return ComboBox1;
    case Control::ComboBox2:
        return ComboBox2;
    case Control::Button2:
        return Button2;
    case Control::Button3:
        return Button3;
    case Control::Button4:
        return Button4;
    case Control::Button5:
        return Button5;
    case Control::Button6:
        return Button6;
    case Control::Label1:
        return Label1;
    }
    return Label1;
}

int TForm1::Selection(Control control) const
{
    switch (control) {
    case Control::RadioGroup1:
        return RadioGroup1.ItemIndex();
    case Control::RadioGroup2:
        return RadioGroup2.ItemIndex();
    case Control::ComboBox1:
        return ComboBox1.currentIndex();
    case Control::ComboBox2:
        return ComboBox2.currentIndex();
    default:
        return -1;
    }
}

void TForm1::Select(Control control, int index)
{
    QWidget& widget = Widget(control);
    const QSignalBlocker quiet(widget);
    if (auto* group = qobject_cast<TRadioGroup*>(&widget))
        group->SetItemIndex(index);
    else if (auto* box = qobject_cast<QComboBox*>(&widget))
        box->setCurrentIndex(index);
}

void TForm1::SetEnabled(Control control, bool enabled) { Widget(control).setEnabled(enabled); }

void TForm1::SetLabelText(std::string_view text) { Label1.setText(Text(text)); }

void TForm1::ShowModalMessage(std::string_view text) { showMessage_(this, Text(text)); }

void TForm1::Close() { close(); }

void TForm1::closeEvent(QCloseEvent* event)
{
    form_.FormClose();
    event->accept();
}

// Esc presses the cancel button like a dialog's; an open drop-down list
// takes the key first and only closes.
void TForm1::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        static_cast<QPushButton&>(Widget(form_layout::kCancelButton)).click();
        return;
    }
    QWidget::keyPressEvent(event);
}
