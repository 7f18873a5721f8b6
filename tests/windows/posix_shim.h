// The few POSIX calls the library's tests make, on the Windows C runtime.
// Force-included into those tests' sources when they are built for Windows.
#pragma once

#include <cerrno>
#include <concepts>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <direct.h>
#include <io.h>
#include <string>
#include <sys/types.h>

#include "TivrenFuncs.h"

inline int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && std::getenv(name) != nullptr) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes the variable from the C runtime's environment.
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

inline char* mkdtemp(char* tmpl)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = tmpl;
        if (_mktemp_s(name.data(), name.size() + 1) != 0) return nullptr;
        if (_mkdir(name.c_str()) == 0) {
            std::memcpy(tmpl, name.data(), name.size());
            return tmpl;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// Paths are wide here; the library takes names in the ANSI code page.
// A template, so a null pointer still reaches the library's own function.
template <typename Wide>
requires std::same_as<Wide, wchar_t> int32_t POS_PreDownloadBmpToRAM(const Wide* file, int32_t image)
{
    std::string narrow(std::wcslen(file) * 2 + 1, '\0');
    const std::size_t n = std::wcstombs(narrow.data(), file, narrow.size());
    if (n == static_cast<std::size_t>(-1)) return POS_ERR_FILE;
    narrow.resize(n);
    return POS_PreDownloadBmpToRAM(narrow.c_str(), image);
}

// Named pipes and signal masks have no counterpart here; the one test that
// needs them is filtered out of the Windows run.
#define O_CLOEXEC 0
#define O_NONBLOCK 0
using sigset_t = _sigset_t;
inline int mkfifo(const wchar_t*, int)
{
    errno = ENOSYS;
    return -1;
}
inline int open(const wchar_t*, int)
{
    errno = ENOSYS;
    return -1;
}
inline int sigpending(sigset_t* set)
{
    *set = 0;
    return 0;
}
inline int sigismember(const sigset_t*, int) { return 0; }
#define SIGPIPE 13
