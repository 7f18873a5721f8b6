// The main window as Qt widgets, built from the control table; the handlers
// are DemoForm's.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string_view>

#include "DemoForm.h"
#include "RadioGroup.h"

class TForm1 : public QWidget, private FormView {
    Q_OBJECT

public:
    // Shows `text` modally and returns when the user has dismissed it.
    using MessageFunction = std::function<void(QWidget* parent, const QString& text)>;

    explicit TForm1(QWidget* parent = nullptr);

    const LogoDownloadFlags& LogoFlags() const { return form_.LogoFlags(); }
    // Replaces the message box, for tests that cannot click one away.
    void SetMessageFunction(MessageFunction show) { showMessage_ = std::move(show); }

    TRadioGroup RadioGroup1;
    TRadioGroup RadioGroup2;
    QComboBox ComboBox1;
    QComboBox ComboBox2;
    QPushButton Button2;
    QPushButton Button3;
    QPushButton Button4;
    QPushButton Button5;
    QPushButton Button6;
    QLabel Label1;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget& Widget(Control control);

    int Selection(Control control) const override;
    void Select(Control control, int index) override;
    void SetEnabled(Control control, bool enabled) override;
    void SetLabelText(std::string_view text) override;
    void ShowModalMessage(std::string_view text) override;
    void Close() override;

    MessageFunction showMessage_;
    DemoForm form_;
};
