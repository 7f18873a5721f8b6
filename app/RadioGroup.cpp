#include "RadioGroup.h"

#include <QEvent>
#include <QFocusEvent>

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent)
{
    buttons_group_.setExclusive(true);
    connect(&buttons_group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) emit Click();
    });
}

void TRadioGroup::SetItems(const QStringList& items)
{
    SetItemIndex(-1);
    for (auto& button : buttons_) buttons_group_.removeButton(button.get());
    buttons_.clear();
    for (const QString& text : items) {
        auto button = std::make_unique<QRadioButton>(text, this);
        buttons_group_.addButton(button.get(), static_cast<int>(buttons_.size()));
        button->show();
        buttons_.push_back(std::move(button));
    }
    ArrangeButtons();
}

QRadioButton* TRadioGroup::Item(int index) const
{
    if (index < 0 || index >= ItemCount()) return nullptr;
    return buttons_[static_cast<std::size_t>(index)].get();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (QRadioButton* button = Item(index)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its last button.
    if (QAbstractButton* checked = buttons_group_.checkedButton()) {
        buttons_group_.setExclusive(false);
        checked->setChecked(false);
        buttons_group_.setExclusive(true);
    }
}

void TRadioGroup::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

void TRadioGroup::changeEvent(QEvent* event)
{
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) ArrangeButtons();
}

// Focus given to the group goes on to its chosen item, where the arrow keys
// move the choice; with nothing chosen the group keeps it.
void TRadioGroup::focusInEvent(QFocusEvent* event)
{
    if (QRadioButton* chosen = Item(ItemIndex()))
        chosen->setFocus(event->reason());
    else
        QWidget::focusInEvent(event);
}

// Items share the space below the caption evenly, one row each.
void TRadioGroup::ArrangeButtons()
{
    if (buttons_.empty()) return;
    const int top = fontMetrics().height() + 2;
    const int rows = static_cast<int>(buttons_.size());
    const int rowHeight = std::max(1, (height() - top - 4) / rows);
    const int width = std::max(1, this->width() - 16);
    for (int row = 0; row < rows; ++row)
        buttons_[static_cast<std::size_t>(row)]->setGeometry(8, top + row * rowHeight, width, rowHeight);
}
