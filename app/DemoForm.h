// The main window's behaviour, apart from any window toolkit: the handlers
// over an abstract view, and the logo flags they share for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "FormLayout.h"
#include "Samples.h"

// What the handlers need of a window. Texts are UTF-8; a selection is a
// 0-based item index, -1 when nothing is chosen.
class FormView {
public:
    virtual ~FormView() = default;
    virtual int Selection(Control control) const = 0;
    // Selects without raising the control's click event.
    virtual void Select(Control control, int index) = 0;
    virtual void SetEnabled(Control control, bool enabled) = 0;
    virtual void SetLabelText(std::string_view text) = 0;
    // Returns when the user has dismissed the message.
    virtual void ShowModalMessage(std::string_view text) = 0;
    // Asks the window to close; the close raises FormClose.
    virtual void Close() = 0;
};

// The status report for one query result and status byte, as GBK bytes.
std::string BuildStatusReport(int32_t queryResult, unsigned char status);

class DemoForm {
public:
    explicit DemoForm(FormView& view) : view_(view) {}
    DemoForm(const DemoForm&) = delete;
    DemoForm& operator=(const DemoForm&) = delete;

    const LogoDownloadFlags& LogoFlags() const { return logoFlags_; }

    void FormCreate();
    void FormClose();
    void RadioGroup1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();

private:
    FormView& view_;
    LogoDownloadFlags logoFlags_;
};
