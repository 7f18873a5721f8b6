// Bitmap files on Windows; names are in the ANSI code page, as callers pass them.
#include "bitmap.h"
#include "handle_transport_win.h"

#include <filesystem>

namespace tivren {

bool file_exists(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string exe_dir()
{
    char path[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return {};
    const std::string exe(path, n);
    const auto slash = exe.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string library_dir()
{
    HMODULE self = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(&library_dir), &self))
        return {};
    char path[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameA(self, path, sizeof path);
    if (n == 0 || n >= sizeof path) return {};
    const std::string dll(path, n);
    const auto slash = dll.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : dll.substr(0, slash);
}

Outcome<Bytes> read_bitmap_file(const std::string& path)
{
    UniqueHandle h(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h || ::GetFileType(h.get()) != FILE_TYPE_DISK) return Code::File;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h.get(), &size)) return Code::File;
    if (size.QuadPart <= 0 || static_cast<std::uint64_t>(size.QuadPart) > kMaxBitmapFileBytes)
        return Code::Bitmap;
    Bytes data(static_cast<std::size_t>(size.QuadPart));
    std::size_t got = 0;
    while (got < data.size()) {
        DWORD r = 0;
        if (!::ReadFile(h.get(), data.data() + got, static_cast<DWORD>(data.size() - got), &r, nullptr))
            return Code::File;
        if (r == 0) break;  // shrank under us: decode what is there
        got += r;
    }
    data.resize(got);
    return data;
}

}  // namespace tivren
