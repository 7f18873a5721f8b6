// Finding and reading bitmap files; the file system calls are per platform.
#include "bitmap.h"

namespace tivren {

std::string locate_bitmap(std::string_view name)
{
    const std::string n(name);
    if (n.find('/') != std::string::npos) return n;
    if (file_exists(n)) return n;
    for (const std::string& dir : {exe_dir(), std::string(TIVREN_DATADIR)}) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + n;
        if (file_exists(candidate)) return candidate;
    }
    return n;
}

Outcome<GrayImage> load_bitmap(std::string_view name)
{
    auto file = read_bitmap_file(locate_bitmap(name));
    if (!file.ok()) return file.code;
    return decode_bmp(file.value);
}

}  // namespace tivren
