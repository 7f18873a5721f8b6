// Drives TivrenDemo.exe from outside, as a user would, in the same
// wineserver: starts it, waits for its window, reads and clicks its controls
// with a sync point after each step, and reports every mismatch.
//   demo_driver SCENARIO PROGRAM [ARGS...]
// Exits 0 when every check held.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "ControlIds.h"
#include "FormLayout.h"

namespace {

using Clock = std::chrono::steady_clock;
// Every message sent to the program uses this limit, so a hung program yields a failure instead of
// hanging the driver.
constexpr UINT kSendTimeoutMs = 10000;
// How long Start looks for the program's visible window before giving up.
constexpr auto kWindowDeadline = std::chrono::seconds(30);

// Count of failed checks; wmain prints it and exits 1 when it is nonzero.
int failures = 0;

// Records a failure and prints it at once; the flush keeps the line visible even if the driver
// later blocks or is killed.
void Check(bool condition, const std::string& what)
{
    if (condition) return;
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
    std::fflush(stdout);
}

// Converts in two passes, first measuring and then filling. The explicit length means no
// terminating NUL is copied, and empty input skips both calls.
std::string Utf8(std::wstring_view wide)
{
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    std::string text(static_cast<std::size_t>(
                         WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), static_cast<int>(text.size()), nullptr,
                        nullptr);
    return text;
}

// Returns once the window's thread has handled everything sent before, or
// runs a modal loop; false when it did neither in time.
bool Sync(HWND window)
{
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &result) != 0;
}

// Reads at most 511 characters into a 512-wide buffer, and uses the returned count as the length.
// A timeout yields "<no answer>", which matches no expected caption, so the caller's check fails.
std::string Text(HWND window)
{
    wchar_t buffer[512] = {};
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL,
                             kSendTimeoutMs, &length))
        return "<no answer>";
    return Utf8(std::wstring_view(buffer, length));
}

// On timeout it records a failure and returns -1, which callers comparing with CB_GETCURSEL or
// BM_GETCHECK results then read as no selection or not checked.
LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kSendTimeoutMs, &result)) {
        Check(false, "message " + std::to_string(message) + " unanswered");
        return -1;
    }
    return static_cast<LRESULT>(result);
}

// Owns the started process's handles; window stays null until Start finds the program's form.
struct Program {
    PROCESS_INFORMATION process{};
    HWND window = nullptr;
    ~Program()
    {
        // A program that is still running at destruction is killed with exit code 99 before both
        // handles are closed.
        if (process.hProcess == nullptr) return;
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 99);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // Item looks up a child of the main window by dialog ID; Control and Radio turn table entries
    // into IDs through control_ids.
    HWND Item(int id) const { return GetDlgItem(window, id); }
    HWND Control(::Control control) const { return Item(control_ids::Of(control)); }
    HWND Radio(::Control group, int item) const { return Item(control_ids::RadioItem(group, item)); }
    bool WaitForExit(DWORD ms) const { return WaitForSingleObject(process.hProcess, ms) == WAIT_OBJECT_0; }
};

// The program inherits no handle of ours: a pipe it held would keep whoever
// reads our output waiting after we are gone.
bool Start(Program& program, const std::wstring& path)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The path is quoted so the program sees it as one argument even with spaces; CreateProcessW
    // needs a writable buffer here.
    std::wstring commandLine = L"\"" + path + L"\"";
    // Keeps everything up to and including the last separator as the working folder. With no
    // separator, npos + 1 wraps to 0, the folder is empty, and the driver's own folder is used.
    std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &program.process)) {
        Check(false, "cannot start the program: error " + std::to_string(GetLastError()));
        return false;
    }
    // Idle may come before the window exists: look for the window itself.
    WaitForInputIdle(program.process.hProcess, 10000);
    // Polls every 20 ms for the first visible window of the form's class owned by the started
    // process, and stops early if the process exits.
    const auto deadline = Clock::now() + kWindowDeadline;
    while (Clock::now() < deadline) {
        for (HWND window = FindWindowW(control_ids::kWindowClass, nullptr); window != nullptr;
             window = FindWindowExW(nullptr, window, control_ids::kWindowClass, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == program.process.dwProcessId && IsWindowVisible(window)) {
                program.window = window;
                // Returns the sync's result, so the window has also handled its startup messages
                // before any check.
                return Sync(window);
            }
        }
        if (WaitForSingleObject(program.process.hProcess, 20) == WAIT_OBJECT_0) break;
    }
    Check(false, "no visible TForm1 window in time");
    return false;
}

// SendNotifyMessageW does not wait for a window on another thread, so a click that opens a modal
// box cannot block the driver; the sync then waits for the loop.
void Click(const Program& program, HWND control)
{
    SendNotifyMessageW(control, BM_CLICK, 0, 0);
    Check(Sync(program.window), "the window answers after a click");
}

// A click that ends the program has no answer to wait for but the exit.
void ClickToExit(const Program& program, HWND control)
{
    SendNotifyMessageW(control, BM_CLICK, 0, 0);
    Check(program.WaitForExit(20000), "the click ends the program");
}

// Asks for the focus on the program's primary thread; the result is null when nothing has focus or
// the call fails, since info starts zeroed.
HWND Focus(const Program& program)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(program.process.dwThreadId, &info);
    return info.hwndFocus;
}

// A posted key reaches the window's loop after anything sent before it; the
// second sync returns only once the loop has come back for more.
void PressKey(const Program& program, WORD key)
{
    // Keys go to the focused control, or to the main window when nothing has focus.
    const HWND target = Focus(program) != nullptr ? Focus(program) : program.window;
    const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    // lParam carries a repeat count of 1 and the scan code in bits 16 to 23. The key-up message
    // also sets bits 30 and 31, the previous-state and transition flags.
    PostMessageW(target, WM_KEYDOWN, key, 1 | (scan << 16));
    PostMessageW(target, WM_KEYUP, key, 1 | (scan << 16) | (3u << 30));
    Sync(program.window);
    Sync(program.window);
    Sync(program.window);
}

// Converts the control's screen rectangle to the main window's client coordinates, treating the
// RECT as two POINTs.
RECT ClientBounds(const Program& program, HWND control)
{
    RECT bounds{};
    GetWindowRect(control, &bounds);
    MapWindowPoints(nullptr, program.window, reinterpret_cast<POINT*>(&bounds), 2);
    return bounds;
}

// Formats as "left,top WxH", so a rectangle from 10,20 to 110,50 reads "10,20 100x30".
std::string Describe(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
           "x" + std::to_string(r.bottom - r.top);
}

// For a drop-down list this is CB_GETCURSEL (-1 when nothing is chosen); for a radio group it is
// the index of the first checked item, or -1.
int Selection(const Program& program, Control control)
{
    const ControlRow& row = form_layout::Row(control);
    if (row.kind == ControlKind::DropDownList)
        return static_cast<int>(Send(program.Control(control), CB_GETCURSEL));
    for (int item = 0; item < static_cast<int>(row.items.size()); ++item)
        if (Send(program.Radio(control, item), BM_GETCHECK) == BST_CHECKED) return item;
    return -1;
}

// Maps a handle back to its table name, with radio items as name.index such as "RadioGroup1.0", so
// focus checks can compare names.
std::string Name(const Program& program, HWND window)
{
    for (const ControlRow& row : form_layout::kControls) {
        if (window == program.Control(row.id)) return std::string(row.name);
        for (int item = 0; item < static_cast<int>(row.items.size()); ++item)
            if (window == program.Radio(row.id, item))
                return std::string(row.name) + "." + std::to_string(item);
    }
    return window == nullptr ? "nothing" : "another window";
}

struct BoxSearch {
    HWND owner;
    HWND found;
};

// EnumThreadWindows callback. It matches a visible dialog-class window ("#32770", the class
// message boxes use) owned by the main window, and returning FALSE stops at the first match.
BOOL CALLBACK NoteMessageBox(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<BoxSearch*>(data);
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    if (std::wcscmp(name, L"#32770") != 0 || GetWindow(window, GW_OWNER) != search->owner ||
        !IsWindowVisible(window))
        return TRUE;
    search->found = window;
    return FALSE;
}

// Only windows of the program's primary thread are searched.
HWND MessageBoxOf(const Program& program)
{
    BoxSearch search{program.window, nullptr};
    EnumThreadWindows(program.process.dwThreadId, NoteMessageBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void CheckInitialState(const Program& program)
{
    Check(Selection(program, Control::RadioGroup1) == 0, "parallel port chosen at start");
    Check(Selection(program, Control::RadioGroup2) == 0, "standard mode chosen at start");
    Check(Selection(program, Control::ComboBox1) == 0, "9600BPS chosen at start");
    Check(Selection(program, Control::ComboBox2) == 0, "80 chosen at start");
    // The baud list starts greyed because the parallel port is chosen.
    Check(!IsWindowEnabled(program.Control(Control::ComboBox1)), "baud list greyed at start");
    Check(!IsWindowEnabled(program.Control(Control::Button4)), "print greyed at start");
    Check(Text(program.Control(Control::Label1)).empty(), "label empty at start");
}

void CheckLayout(const Program& program)
{
    wchar_t className[32] = {};
    GetClassNameW(program.window, className, 32);
    Check(std::wstring(className) == control_ids::kWindowClass, "window class TForm1");
    Check(Text(program.window) == form_layout::kCaption, "caption, got " + Text(program.window));
    RECT frame{}, client{};
    GetWindowRect(program.window, &frame);
    GetClientRect(program.window, &client);
    Check(frame.left == form_layout::kLeft && frame.top == form_layout::kTop,
          "window at 259,232, got " + Describe(frame));
    Check(client.right == form_layout::kClientWidth && client.bottom == form_layout::kClientHeight,
          "client area 457x286, got " + Describe(client));
    // Style bits decide which title-bar buttons and frame the window has.
    const LONG style = GetWindowLongW(program.window, GWL_STYLE);
    Check((style & WS_MAXIMIZEBOX) == 0, "no maximize box");
    Check((style & WS_MINIMIZEBOX) != 0 && (style & WS_SYSMENU) != 0 && (style & WS_THICKFRAME) != 0,
          "system menu, minimize box, sizeable frame");
    Check((style & (WS_HSCROLL | WS_VSCROLL)) == 0, "no scroll bars");

    for (const ControlRow& row : form_layout::kControls) {
        const std::string name(row.name);
        const HWND control = program.Control(row.id);
        Check(control != nullptr, name + " exists");
        if (control == nullptr) continue;
        // Table bounds are left, top, width and height; this converts them to a RECT's right and
        // bottom edges.
        const RECT want{row.bounds.left, row.bounds.top, row.bounds.left + row.bounds.width,
                        row.bounds.top + row.bounds.height};
        const RECT got = ClientBounds(program, control);
        Check(EqualRect(&want, &got) != 0, name + " at " + Describe(want) + ", got " + Describe(got));
        std::vector<std::string> items;
        if (row.kind == ControlKind::DropDownList) {
            // The low two bits of a combo box style give its type, and CBS_DROPDOWNLIST (3) allows
            // no typed text.
            Check((GetWindowLongW(control, GWL_STYLE) & 3) == CBS_DROPDOWNLIST, name + " takes no typing");
            const int count = static_cast<int>(Send(control, CB_GETCOUNT));
            for (int i = 0; i < count; ++i) {
                wchar_t item[64] = {};
                // An item is read only if it fits the 64-wide buffer with its NUL; otherwise an
                // empty string is recorded and the items check fails.
                if (Send(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(i)) < 64)
                    Send(control, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
                items.push_back(Utf8(item));
            }
            Check(Send(control, CB_GETITEMHEIGHT, 0) == form_layout::kListItemHeight,
                  name + " item height 16");
        } else {
            Check(Text(control) == row.caption, name + " caption, got " + Text(control));
            for (int item = 0; item < static_cast<int>(row.items.size()); ++item) {
                const HWND radio = program.Radio(row.id, item);
                const RECT bounds = ClientBounds(program, radio);
                // Each radio item must lie inside its group's frame, strictly below the frame's
                // top edge.
                Check(bounds.left >= want.left && bounds.right <= want.right && bounds.top > want.top &&
                          bounds.bottom <= want.bottom,
                      name + " item inside its frame");
                items.push_back(Text(radio));
            }
        }
        // Both kinds of control are compared with the table's item list in order.
        const std::vector<std::string> wantItems(row.items.begin(), row.items.end());
        Check(items == wantItems, name + " items");
    }
}

// With every control usable, Tab goes round them in the table's order, each
// radio group once at its chosen item.
void CheckFocusAndKeys(const Program& program)
{
    Check(Name(program, Focus(program)) == "RadioGroup1.0",
          "focus starts on the chosen port, got " + Name(program, Focus(program)));
    // Down on the focused radio moves the choice to item 1, a serial port.
    PressKey(program, VK_DOWN);
    Check(Selection(program, Control::RadioGroup1) == 1, "Down chooses the next port");
    Check(IsWindowEnabled(program.Control(Control::ComboBox1)), "a serial port enables the baud list");
    Check(Selection(program, Control::ComboBox2) == 0, "the arrow key leaves the paper width alone");
    // Opening the port enables print and leaves focus on Button3, the first name expected below.
    Click(program, program.Control(Control::Button3));
    Check(IsWindowEnabled(program.Control(Control::Button4)), "open enables print");

    // The current focus plus nine Tab presses gives ten names. The list ends back on Button3,
    // showing that Tab goes round, and visits RadioGroup1 only at item 1, its chosen item.
    std::vector<std::string> visited{Name(program, Focus(program))};
    for (int i = 0; i < 9; ++i) {
        PressKey(program, VK_TAB);
        visited.push_back(Name(program, Focus(program)));
    }
    const std::vector<std::string> expected{"Button3",       "Button4",       "Button5",   "Button6",
                                            "RadioGroup1.1", "RadioGroup2.0", "ComboBox1", "ComboBox2",
                                            "Button2",       "Button3"};
    std::string seen;
    for (const std::string& name : visited) seen += name + " ";
    Check(visited == expected, "tab order, got " + seen);
}

void CheckMessageBox(const Program& program)
{
    // Port item 2 with the baud choice cleared (CB_SETCURSEL with -1 empties it), so opening
    // should raise the error box.
    Click(program, program.Radio(Control::RadioGroup1, 2));
    Send(program.Control(Control::ComboBox1), CB_SETCURSEL, static_cast<WPARAM>(-1));
    Click(program, program.Control(Control::Button3));
    const HWND box = MessageBoxOf(program);
    Check(box != nullptr, "a message box owned by the window");
    if (box == nullptr) return;
    // Dialog item 0xFFFF is the message box's text control.
    Check(Text(GetDlgItem(box, 0xFFFF)) == "请选择串口波特率",
          "message text, got " + Text(GetDlgItem(box, 0xFFFF)));
    // The owner stays disabled while the modal box is up.
    Check(!IsWindowEnabled(program.window), "the window waits while the box is up");
    const HWND ok = GetDlgItem(box, IDOK);
    Check(ok != nullptr && GetDlgItem(box, IDNO) == nullptr && GetDlgItem(box, IDRETRY) == nullptr,
          "one OK button");
    // Click OK without waiting; the sync returns once the modal loop has ended.
    SendNotifyMessageW(ok, BM_CLICK, 0, 0);
    Sync(program.window);
    Check(MessageBoxOf(program) == nullptr, "OK dismisses the box");
    Check(IsWindowEnabled(program.window), "the window takes input again");
}

// Reads the file named by TIVREN_RECORD_FILE, one call per line with trailing CR/LF removed. The
// list is empty when the variable is unset, the path does not fit MAX_PATH, or the file will not
// open. Lines over 127 bytes split into several entries.
std::vector<std::string> RecordedCalls()
{
    std::vector<std::string> calls;
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"TIVREN_RECORD_FILE", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return calls;
    FILE* file = _wfopen(path, L"rb");
    if (file == nullptr) return calls;
    char line[128];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string call(line);
        while (!call.empty() && (call.back() == '\n' || call.back() == '\r')) call.pop_back();
        calls.push_back(call);
    }
    std::fclose(file);
    return calls;
}

// Rereads the file on every call and counts exact line matches.
int CountCalls(std::string_view name)
{
    int count = 0;
    for (const std::string& call : RecordedCalls()) count += call == name ? 1 : 0;
    return count;
}

// Empty when the value is missing or zero-length; the text is copied out of the block before
// returning.
std::wstring ValueOf(const std::vector<BYTE>& block, const std::wstring& path)
{
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return L"";
    return static_cast<const wchar_t*>(value);
}

void CheckVersionBlock(const std::wstring& file, bool program)
{
    const std::string name = Utf8(file);
    // Filed under Chinese (PRC), 2052.
    const HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    Check(module != nullptr, name + " loads as data");
    if (module != nullptr) {
        // Resource type 16 is RT_VERSION, ID 1, under language 0x0804.
        Check(FindResourceExW(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),
                              MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)) != nullptr,
              name + ": version block under language 2052");
        FreeLibrary(module);
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    // A size of 0 means there is no version block; the check fails and the function returns below.
    std::vector<BYTE> block(size);
    Check(size > 0 && GetFileVersionInfoW(file.c_str(), 0, size, block.data()),
          name + " has a version block");
    if (size == 0) return;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // MAKELONG puts its first argument in the low word, so MAKELONG(22, 1) is 1.22 and MAKELONG(7,
    // 0) is 0.7, giving 1.22.0.7.
    Check(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
              fixed != nullptr && fixed->dwFileVersionMS == MAKELONG(22, 1) &&
              fixed->dwFileVersionLS == MAKELONG(7, 0) && fixed->dwProductVersionMS == MAKELONG(22, 1) &&
              fixed->dwProductVersionLS == MAKELONG(7, 0),
          name + ": file and product version 1.22.0.7");
    WORD* translation = nullptr;
    Check(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                         &length) &&
              length >= 4 && translation[0] == 0x0804 && translation[1] == 936,
          name + ": translation 0804, code page 936");
    // The key is language 0804 followed by code page 03A8 in hex, which is 936, matching the
    // translation checked above.
    const std::wstring strings = L"\\StringFileInfo\\080403A8\\";
    Check(ValueOf(block, strings + L"FileVersion") == L"1.22.0.7", name + ": FileVersion string");
    // Only the program is checked for product name and comment; the library gets the common
    // checks.
    if (program) {
        Check(ValueOf(block, strings + L"ProductName") == L"TIVREN Demo", name + ": product name");
        Check(ValueOf(block, strings + L"Comments") == L"Demo for TIVREN Function Library",
              name + ": comment");
    }
    Check(!ValueOf(block, strings + L"CompanyName").empty() &&
              !ValueOf(block, strings + L"LegalCopyright").empty(),
          name + ": company and legal notice");
}

void WaitForExit(const Program& program, const std::string& how)
{
    Check(program.WaitForExit(20000), how + " ends the program");
}

// The recording stand-in counts the closes of each way out.
void CheckClose(const std::wstring& path, const std::string& how, int closes)
{
    // Each way of closing starts its own copy of the program.
    Program program;
    if (!Start(program, path)) return;
    // Any other value of how does nothing, so the exit wait times out and fails.
    if (how == "esc") {
        PressKey(program, VK_ESCAPE);
    } else if (how == "exit") {
        ClickToExit(program, program.Control(Control::Button6));
    } else if (how == "title-bar") {
        // SC_CLOSE arrives as the title bar's close button would send it.
        SendNotifyMessageW(program.window, WM_SYSCOMMAND, SC_CLOSE, 0);
        Sync(program.window);
    }
    WaitForExit(program, how);
    // The count is read from the record file after exit; wmain expects 2 for Esc and the exit
    // button, and 1 for the title bar.
    Check(CountCalls("POS_Close") == closes,
          how + ": " + std::to_string(closes) + " POS_Close, got " + std::to_string(CountCalls("POS_Close")));
}

// The window as the screen shows it, frame included, as a 24-bit BMP.
bool SaveScreenshot(const Program& program, const std::wstring& file)
{
    // Painting waits for an idle queue; have it done before the copy.
    RedrawWindow(program.window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // The sync lets the program's thread finish any painting still queued.
    Sync(program.window);
    RECT frame{};
    GetWindowRect(program.window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    // A positive height makes the rows bottom-up, the order a BMP file stores, so the bits are
    // written unchanged.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    // Rows are padded to a multiple of 4 bytes: a width of 473 gives 1419 bytes, rounded up to
    // 1420.
    const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    header.biSizeImage = rowBytes * static_cast<DWORD>(height);
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    const HBITMAP bitmap =
        CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    // Copies from the screen at the frame's position, so anything covering the window is captured
    // too.
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY) != 0;
    // Ensures the blit has finished before the DIB's bits are read.
    GdiFlush();
    bool written = false;
    if (copied) {
        BITMAPFILEHEADER fileHeader{};
        // The BMP signature, "BM" in little-endian order.
        fileHeader.bfType = 0x4D42;
        // A 24-bit image has no palette, so the pixels follow the two headers directly.
        fileHeader.bfOffBits = sizeof fileHeader + sizeof header;
        fileHeader.bfSize = fileHeader.bfOffBits + header.biSizeImage;
        if (FILE* out = _wfopen(file.c_str(), L"wb")) {
            written = std::fwrite(&fileHeader, sizeof fileHeader, 1, out) == 1 &&
                      std::fwrite(&header, sizeof header, 1, out) == 1 &&
                      std::fwrite(bits, header.biSizeImage, 1, out) == 1;
            // A failed close, such as a flush that could not be written, also counts as not
            // written.
            written = std::fclose(out) == 0 && written;
        }
    }
    // Restores the DC's previous object before deleting the bitmap, then releases the DCs.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return written;
}

// Replaces the program's file name with file in the same folder, so "dir\TivrenDemo.exe" gives
// "dir\tivren.dll"; a path without a separator gives just file.
std::wstring Beside(const std::wstring& program, const wchar_t* file)
{
    return program.substr(0, program.find_last_of(L"\\/") + 1) + file;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Exit code 2 marks bad usage, apart from 1 for failed checks.
    if (argc < 3) {
        std::printf("usage: demo_driver layout|close-esc|close-exit|close-title-bar|print|version|screenshot "
                    "PROGRAM [...]\n");
        return 2;
    }
    const std::string scenario = Utf8(argv[1]);
    const std::wstring path = argv[2];
    if (scenario == "layout") {
        Program program;
        if (Start(program, path)) {
            // Order matters: the key checks leave serial port 1 open, and the message-box check
            // changes the port before the status click.
            CheckLayout(program);
            CheckInitialState(program);
            CheckFocusAndKeys(program);
            CheckMessageBox(program);
            Click(program, program.Control(Control::Button2));
            Check(Text(program.Control(Control::Label1)) == "一切正常！",
                  "status 01 shows all normal, got " + Text(program.Control(Control::Label1)));
            ClickToExit(program, program.Control(Control::Button6));
        }
    } else if (scenario.starts_with("close-")) {
        // Drops the "close-" prefix, leaving esc, exit or title-bar.
        const std::string how = scenario.substr(6);
        CheckClose(path, how, how == "title-bar" ? 1 : 2);
    } else if (scenario == "screenshot") {
        // screenshot PROGRAM FILE.bmp: serial port 1 opened and its status shown.
        Program program;
        // Without an output file the program is started but left to the destructor.
        if (Start(program, path) && argc > 3) {
            Click(program, program.Radio(Control::RadioGroup1, 1));
            Click(program, program.Control(Control::Button3));
            Click(program, program.Control(Control::Button2));
            Check(SaveScreenshot(program, argv[3]), "the screenshot is written");
            ClickToExit(program, program.Control(Control::Button6));
        }
    } else if (scenario == "version") {
        CheckVersionBlock(path, true);
        CheckVersionBlock(Beside(path, L"tivren.dll"), false);
    } else if (scenario == "print") {
        // print PROGRAM PORT STATUS-TEXT: the port's item, the label the status test must show.
        const int port = argc > 3 ? _wtoi(argv[3]) : 0;
        const std::string statusText = argc > 4 ? Utf8(argv[4]) : "";
        Program program;
        if (Start(program, path)) {
            // Asked with no port open, the status must report failure.
            Click(program, program.Control(Control::Button2));
            Check(Text(program.Control(Control::Label1)) == "查询状态失败！",
                  "status with no port open, got " + Text(program.Control(Control::Label1)));
            Click(program, program.Radio(Control::RadioGroup1, port));
            Click(program, program.Control(Control::Button3));
            Check(IsWindowEnabled(program.Control(Control::Button4)), "the port opens and print is enabled");
            Click(program, program.Control(Control::Button2));
            Check(Text(program.Control(Control::Label1)) == statusText,
                  "status text " + statusText + ", got " + Text(program.Control(Control::Label1)));
            // Each pair selects a print mode item and a paper width item and prints once; the last
            // pair returns both to item 0.
            const std::pair<int, int> receipts[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 0}};
            for (const auto& [sample, width] : receipts) {
                Click(program, program.Radio(Control::RadioGroup2, sample));
                Send(program.Control(Control::ComboBox2), CB_SETCURSEL, static_cast<WPARAM>(width));
                Click(program, program.Control(Control::Button4));
            }
            Click(program, program.Control(Control::Button2));
            Check(Text(program.Control(Control::Label1)) == statusText, "status text after printing");
            Click(program, program.Control(Control::Button5));
            ClickToExit(program, program.Control(Control::Button6));
        }
    } else {
        std::printf("unknown scenario\n");
        return 2;
    }
    // The summary line is printed even when all checks passed.
    std::printf("%s: %d failed\n", scenario.c_str(), failures);
    return failures == 0 ? 0 : 1;
}
