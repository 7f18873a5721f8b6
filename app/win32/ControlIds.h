// The control identifiers of the Win32 window, shared with the programs that
// drive it from outside.
#pragma once

#include "FormLayout.h"

namespace control_ids {

// The dialog manager presses the control numbered IDCANCEL (2) on Esc.
inline constexpr int kCancel = 2;

constexpr int Of(Control control)
{
    return control == form_layout::kCancelButton ? kCancel : 100 + static_cast<int>(control);
}

constexpr int RadioItem(Control group, int item) { return 200 + 10 * static_cast<int>(group) + item; }

inline constexpr const wchar_t* kWindowClass = L"TForm1";

}  // namespace control_ids
