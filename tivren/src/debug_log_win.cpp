#include "debug_log.h"

#include <windows.h>

#include <string>

namespace tivren {

void write_debug_line(std::string_view line)
{
    // One write, so lines from several threads do not interleave.
    DWORD wrote = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &wrote,
                nullptr);
}

// `err` is a Win32 or Winsock error code (they share one numbering).
void debug_errno(std::string_view operation, std::string_view target, int err)
{
    if (!debug_enabled()) return;
    if (err == 0) return debug_failure(operation, target, "failed");
    char buf[512];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(err), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), buf,
                               sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ')) --n;
    debug_failure(operation, target, n > 0 ? std::string(buf, n) : "error " + std::to_string(err));
}

}  // namespace tivren
