// The main window: port choice, sample choice, the five buttons and the
// status label, with their handlers.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "RadioGroup.h"
#include "Samples.h"

// The status report for one query result and status byte, as GBK bytes.
std::string BuildStatusReport(int32_t queryResult, unsigned char status);

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Shows `text` modally and returns when the user has dismissed it.
    using MessageFunction = std::function<void(QWidget* parent, const QString& text)>;

    explicit TForm1(QWidget* parent = nullptr);

    const LogoDownloadFlags& LogoFlags() const { return logoFlags_; }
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

public slots:
    void FormCreate();
    void RadioGroup1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormClose();

    LogoDownloadFlags logoFlags_;
    MessageFunction showMessage_;
};
