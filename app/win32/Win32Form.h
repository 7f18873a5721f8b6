// The main window as native Win32 controls, built from the control table;
// the handlers are DemoForm's.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "DemoForm.h"

struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter>;

class Win32Form : private FormView {
public:
    // Creates the window hidden and runs FormCreate; Show puts it on screen.
    explicit Win32Form(HINSTANCE instance);
    ~Win32Form() override;
    Win32Form(const Win32Form&) = delete;
    Win32Form& operator=(const Win32Form&) = delete;

    HWND Handle() const { return window_; }
    void Show(int showCommand);
    const LogoDownloadFlags& LogoFlags() const { return form_.LogoFlags(); }

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void OnCommand(int id, int notification);
    void DrawLabel(const DRAWITEMSTRUCT& item) const;
    HWND Child(Control control) const;
    HWND RadioItem(Control group, int item) const;

    int Selection(Control control) const override;
    void Select(Control control, int index) override;
    void SetEnabled(Control control, bool enabled) override;
    void SetLabelText(std::string_view text) override;
    void ShowModalMessage(std::string_view text) override;
    void Close() override;

    HWND window_ = nullptr;
    HWND lastFocus_ = nullptr;
    FontHandle formFont_;
    FontHandle controlFont_;
    DemoForm form_;
};

// Runs the message loop, the dialog manager's keys included, until the
// window is gone.
int RunMessageLoop(HWND dialog);
