#include "Win32Form.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "ControlIds.h"

namespace {

constexpr wchar_t kMessageCaption[] = L"TivrenDemo";

std::wstring Wide(std::string_view utf8)
{
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

int CALLBACK NoteFaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool FaceInstalled(const std::wstring& face)
{
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    face.copy(wanted.lfFaceName, LF_FACESIZE - 1);
    bool found = false;
    const HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &wanted, NoteFaceFound, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

// "宋体" where it exists, else a CJK face that does; with none of them the
// font mapper picks one for the Chinese character set.
std::wstring SongFace()
{
    const std::array<std::wstring, 6> candidates{
        Wide(form_layout::kFontFace), L"SimSun",         L"NSimSun", L"AR PL UMing CN",
        L"WenQuanYi Zen Hei",         L"Microsoft YaHei"};
    for (const std::wstring& face : candidates)
        if (FaceInstalled(face)) return face;
    return candidates.front();
}

FontHandle SongFont(const std::wstring& face, int pixels)
{
    // A negative height asks for the character height, without internal leading.
    return FontHandle(CreateFontW(-pixels, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, GB2312_CHARSET,
                                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                  DEFAULT_PITCH | FF_DONTCARE, face.c_str()));
}

HWND CreateChild(HWND parent, const wchar_t* windowClass, const std::wstring& text, DWORD style,
                 const RECT& bounds, int id, HFONT font)
{
    const HWND child =
        CreateWindowExW(0, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, bounds.left, bounds.top,
                        bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return child;
}

RECT Bounds(const ControlBounds& b) { return {b.left, b.top, b.left + b.width, b.top + b.height}; }

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;

}  // namespace

Win32Form::Win32Form(HINSTANCE instance) : form_(*this)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = control_ids::kWindowClass;
    RegisterClassExW(&windowClass);

    RECT frame{0, 0, form_layout::kClientWidth, form_layout::kClientHeight};
    AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
    window_ = CreateWindowExW(0, control_ids::kWindowClass, Wide(form_layout::kCaption).c_str(), kWindowStyle,
                              form_layout::kLeft, form_layout::kTop, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (window_ == nullptr) return;
    const std::wstring face = SongFace();
    formFont_ = SongFont(face, form_layout::kFormFontPixels);
    controlFont_ = SongFont(face, form_layout::kControlFontPixels);
    SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_.get()), FALSE);
    CreateControls();
    form_.FormCreate();
}

Win32Form::~Win32Form()
{
    if (window_ != nullptr) DestroyWindow(window_);
}

void Win32Form::Show(int showCommand)
{
    ShowWindow(window_, showCommand);
    UpdateWindow(window_);
}

// Children are created in tab order, each radio group's items right after
// its frame, so the dialog manager's Tab and arrow keys walk them as the
// table says.
void Win32Form::CreateControls()
{
    std::vector<const ControlRow*> ordered;
    for (const ControlRow& row : form_layout::kControls) ordered.push_back(&row);
    std::ranges::stable_sort(ordered, {}, [](const ControlRow* row) {
        return row->tabOrder < 0 ? std::numeric_limits<int>::max() : row->tabOrder;
    });

    const HFONT font = controlFont_.get();
    for (const ControlRow* control : ordered) {
        const ControlRow& row = *control;
        const RECT bounds = Bounds(row.bounds);
        const int id = control_ids::Of(row.id);
        const DWORD disabled = row.enabledAtStart ? 0 : WS_DISABLED;
        switch (row.kind) {
        case ControlKind::RadioGroup: {
            CreateChild(window_, L"BUTTON", Wide(row.caption), BS_GROUPBOX | WS_GROUP | disabled, bounds, id,
                        font);
            // Items share the space below the caption evenly, one row each.
            const int top = bounds.top + form_layout::kControlFontPixels + 6;
            const int rows = static_cast<int>(row.items.size());
            const int rowHeight = (bounds.bottom - 4 - top) / rows;
            for (int index = 0; index < rows; ++index) {
                const RECT item{bounds.left + 8, top + index * rowHeight, bounds.right - 8,
                                top + (index + 1) * rowHeight};
                const DWORD first = index == 0 ? WS_GROUP | WS_TABSTOP : 0;
                CreateChild(window_, L"BUTTON", Wide(row.items[static_cast<std::size_t>(index)]),
                            BS_AUTORADIOBUTTON | first | disabled, item,
                            control_ids::RadioItem(row.id, index), font);
            }
            break;
        }
        case ControlKind::DropDownList: {
            // The height given is the closed box's; the list drops below it.
            RECT dropped = bounds;
            dropped.bottom += form_layout::kListItemHeight * (static_cast<int>(row.items.size()) + 1);
            const HWND box = CreateChild(window_, L"COMBOBOX", L"",
                                         CBS_DROPDOWNLIST | WS_VSCROLL | WS_GROUP | WS_TABSTOP | disabled,
                                         dropped, id, font);
            for (std::string_view item : row.items)
                SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
            SendMessageW(box, CB_SETITEMHEIGHT, 0, form_layout::kListItemHeight);
            RECT closed{};
            GetWindowRect(box, &closed);
            const int field =
                static_cast<int>(SendMessageW(box, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
            const int borders = (closed.bottom - closed.top) - field;
            SendMessageW(box, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), row.bounds.height - borders);
            GetWindowRect(box, &closed);
            // Some implementations read back more than was set; correct by what the box really measures.
            const int excess = (closed.bottom - closed.top) - row.bounds.height;
            if (excess != 0)
                SendMessageW(box, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                             row.bounds.height - borders - excess);
            break;
        }
        case ControlKind::PushButton:
            CreateChild(window_, L"BUTTON", Wide(row.caption),
                        BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP | disabled, bounds, id, font);
            break;
        case ControlKind::Label:
            CreateChild(window_, L"STATIC", Wide(row.caption), SS_OWNERDRAW | WS_GROUP | disabled, bounds, id,
                        font);
            break;
        }
    }
}

HWND Win32Form::Child(Control control) const { return GetDlgItem(window_, control_ids::Of(control)); }

HWND Win32Form::RadioItem(Control group, int item) const
{
    return GetDlgItem(window_, control_ids::RadioItem(group, item));
}

int Win32Form::Selection(Control control) const
{
    const ControlRow& row = form_layout::Row(control);
    switch (row.kind) {
    case ControlKind::RadioGroup:
        for (int item = 0; item < static_cast<int>(row.items.size()); ++item)
            if (SendMessageW(RadioItem(control, item), BM_GETCHECK, 0, 0) == BST_CHECKED) return item;
        return -1;
    case ControlKind::DropDownList:
        return static_cast<int>(SendMessageW(Child(control), CB_GETCURSEL, 0, 0));
    default:
        return -1;
    }
}

void Win32Form::Select(Control control, int index)
{
    const ControlRow& row = form_layout::Row(control);
    if (row.kind == ControlKind::RadioGroup) {
        for (int item = 0; item < static_cast<int>(row.items.size()); ++item)
            SendMessageW(RadioItem(control, item), BM_SETCHECK, item == index ? BST_CHECKED : BST_UNCHECKED,
                         0);
    } else if (row.kind == ControlKind::DropDownList) {
        SendMessageW(Child(control), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
}

void Win32Form::SetEnabled(Control control, bool enabled)
{
    EnableWindow(Child(control), enabled ? TRUE : FALSE);
}

void Win32Form::SetLabelText(std::string_view text)
{
    const HWND label = Child(Control::Label1);
    SetWindowTextW(label, Wide(text).c_str());
    InvalidateRect(label, nullptr, TRUE);
}

void Win32Form::ShowModalMessage(std::string_view text)
{
    MessageBoxW(window_, Wide(text).c_str(), kMessageCaption, MB_OK | MB_APPLMODAL);
}

void Win32Form::Close() { SendMessageW(window_, WM_CLOSE, 0, 0); }

// Centred both ways while the text fits; a text taller than the fixed label
// starts at its top, so what is cut off is the end, never the beginning.
void Win32Form::DrawLabel(const DRAWITEMSTRUCT& item) const
{
    const int length = GetWindowTextLengthW(item.hwndItem);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(item.hwndItem, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));

    const HDC dc = item.hDC;
    FillRect(dc, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
    const HGDIOBJ previousFont = SelectObject(dc, controlFont_.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(IsWindowEnabled(item.hwndItem) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    constexpr UINT format = DT_CENTER | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;
    RECT measured = item.rcItem;
    DrawTextW(dc, text.c_str(), length, &measured, format | DT_CALCRECT);
    RECT target = item.rcItem;
    const int spare = (item.rcItem.bottom - item.rcItem.top) - (measured.bottom - measured.top);
    if (spare > 0) target.top += spare / 2;
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom);
    DrawTextW(dc, text.c_str(), length, &target, format);
    RestoreDC(dc, saved);
    SelectObject(dc, previousFont);
}

void Win32Form::OnCommand(int id, int notification)
{
    if (notification != BN_CLICKED) return;
    if (id >= control_ids::RadioItem(Control::RadioGroup1, 0) &&
        id < control_ids::RadioItem(Control::RadioGroup1, 10)) {
        form_.RadioGroup1Click();
        return;
    }
    if (id == control_ids::Of(Control::Button2))
        form_.Button2Click();
    else if (id == control_ids::Of(Control::Button3))
        form_.Button3Click();
    else if (id == control_ids::Of(Control::Button4))
        form_.Button4Click();
    else if (id == control_ids::Of(Control::Button5))
        form_.Button5Click();
    else if (id == control_ids::Of(Control::Button6))
        form_.Button6Click();
}

LRESULT CALLBACK Win32Form::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<Win32Form*>(create->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(window, message, wParam, lParam);
}

LRESULT Win32Form::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // IDCANCEL without a control is Esc through the dialog manager.
        if (LOWORD(wParam) == control_ids::kCancel && lParam == 0) {
            form_.Button6Click();
            return 0;
        }
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_DRAWITEM:
        if (wParam == static_cast<WPARAM>(control_ids::Of(Control::Label1))) {
            DrawLabel(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        break;
    case WM_ACTIVATE:
        // The focus leaves with the window and comes back to the same control.
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus != nullptr && IsChild(window_, focus)) lastFocus_ = focus;
        } else {
            SetFocus(lastFocus_ != nullptr && IsWindow(lastFocus_)
                         ? lastFocus_
                         : RadioItem(Control::RadioGroup1, std::max(0, Selection(Control::RadioGroup1))));
        }
        return 0;
    case WM_CLOSE:
        form_.FormClose();
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        window_ = nullptr;
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int RunMessageLoop(HWND dialog)
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsWindow(dialog) && IsDialogMessageW(dialog, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
