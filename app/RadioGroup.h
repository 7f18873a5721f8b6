// A framed group of radio buttons in one column that raises Click whenever
// its selection changes, whether the user or the program changed it.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

#include <memory>
#include <vector>

class TRadioGroup : public QGroupBox {
    Q_OBJECT

public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    void SetItems(const QStringList& items);
    int ItemCount() const { return static_cast<int>(buttons_.size()); }
    QRadioButton* Item(int index) const;

    // -1 when nothing is chosen.
    int ItemIndex() const { return buttons_group_.checkedId(); }
    void SetItemIndex(int index);

signals:
    void Click();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void ArrangeButtons();

    QButtonGroup buttons_group_;
    std::vector<std::unique_ptr<QRadioButton>> buttons_;
};
