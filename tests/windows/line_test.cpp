// A Windows program on a real line to the virtual printer: the 80 mm sample
// receipt, then the status byte for each printer state, which it sets itself
// through the printer's control FIFO. Run under Wine by wine_line_test.sh.
//   tivren_win_line PORT CONTROL_FILE
#include "Samples.h"
#include "TivrenFuncs.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct State {
    const char* control;  // lines for the printer's control channel
    unsigned char expected;
};

// What POS_RTQueryStatus makes of each state's four replies (see the README's status table).
constexpr State kStates[] = {
    {"clear\n", 0x01},
    {"clear\noffline on\n", 0x03},
    {"clear\ncover-open on\n", 0x07},
    {"clear\npaper-near-end on\n", 0x41},
    {"clear\npaper-out on\n", 0xC3},
    {"clear\ndrawer-open on\n", 0x00},
    {"clear\ncutter-error on\n", 0x21},
    {"clear\nerror on\n", 0x11},
    {"clear\n", 0x01},
};

bool tell(const std::string& control, const char* lines)
{
    const HANDLE h = ::CreateFileA(control.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD wrote = 0;
    const std::string text(lines);
    const bool ok =
        ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) && wrote == text.size();
    ::CloseHandle(h);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tivren_win_line PORT CONTROL_FILE\n");
        return 2;
    }
    const std::string port = argv[1], control = argv[2];
    int failures = 0;
    if (POS_Open(port.c_str(), 9600, 8, 0, 0, 0) != POS_SUCCESS) {
        std::fprintf(stderr, "POS_Open(%s) failed\n", port.c_str());
        return 1;
    }
    LogoDownloadFlags flags;
    PrintStandardSample80(flags);
    // A sample call that had failed would leave the port failed.
    if (POS_FeedLine() != POS_SUCCESS) {
        std::fprintf(stderr, "the port failed while printing the sample\n");
        ++failures;
    }
    for (const State& s : kStates) {
        if (!tell(control, s.control)) {
            std::fprintf(stderr, "cannot write to %s\n", control.c_str());
            return 1;
        }
        // The printer applies control lines on its own time: the state has
        // come when the status shows it (for at most 5 s).
        unsigned char status = 0xEE;
        int32_t r = POS_ERR_NO_ANSWER;
        const DWORD start = ::GetTickCount();
        do {
            status = 0xEE;
            r = POS_RTQueryStatus(&status);
        } while ((r != POS_SUCCESS || status != s.expected) && ::GetTickCount() - start < 5000);
        const bool ok = r == POS_SUCCESS && status == s.expected;
        std::string name(s.control);
        for (auto& c : name)
            if (c == '\n') c = ' ';
        std::printf("%-28s result %ld status 0x%02X want 0x%02X %s\n", name.c_str(), static_cast<long>(r),
                    status, s.expected, ok ? "ok" : "WRONG");
        failures += ok ? 0 : 1;
    }
    if (POS_Close() != POS_SUCCESS) {
        std::fprintf(stderr, "POS_Close failed\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
