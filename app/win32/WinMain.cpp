// TivrenDemo for Windows: one window that drives a receipt printer through tivren.dll.
#include <windows.h>

#include "Win32Form.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    Win32Form form(instance);
    if (form.Handle() == nullptr) return 1;
    const HWND window = form.Handle();
    form.Show(showCommand);
    return RunMessageLoop(window);
}
