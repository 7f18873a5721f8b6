// Bitmap files on Linux.
#include "bitmap.h"

#include "unique_fd_posix.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace tivren {

bool file_exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string exe_dir()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string library_dir()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&library_dir), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::error_code ec;
    // dli_fname is the path the loader was given, maybe relative to the start-up folder.
    const auto path = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string() : path.parent_path().string();
}

Outcome<Bytes> read_bitmap_file(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return Code::File;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Code::File;
    if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > kMaxBitmapFileBytes) return Code::Bitmap;
    Bytes data(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t r = ::read(fd.get(), data.data() + got, data.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Code::File;
        if (r == 0) break;  // shrank under us: decode what is there
        got += static_cast<std::size_t>(r);
    }
    data.resize(got);
    return data;
}

}  // namespace tivren
