// Finding and reading bitmap files; the file system calls are per platform.
#include "bitmap.h"

#include "debug_log.h"

namespace tivren {

std::string locate_bitmap(std::string_view name)
{
    const std::string n(name);
    if (n.find('/') != std::string::npos) return n;
    if (file_exists(n)) return n;
    // An installation moved or made with `cmake --install --prefix` keeps its
    // data where it is relative to the library, wherever it was configured for.
    const std::string lib = library_dir();
    const std::string installed = lib.empty() ? std::string() : lib + "/" + TIVREN_DATADIR_FROM_LIBRARY;
    for (const std::string& dir : {exe_dir(), installed, std::string(TIVREN_DATADIR)}) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + n;
        if (file_exists(candidate)) return candidate;
    }
    return n;
}

Outcome<GrayImage> load_bitmap(std::string_view name)
{
    const std::string path = locate_bitmap(name);
    auto file = read_bitmap_file(path);
    if (!file.ok()) {
        std::string where = "missing, unreadable or not a regular file";
        if (name.find('/') == std::string_view::npos) {
            where += "; looked in the working directory";
            for (const std::string& dir : {exe_dir(), std::string(TIVREN_DATADIR)})
                if (!dir.empty()) where += ", " + dir;
        }
        debug_failure("bitmap", path, where);
        return file.code;
    }
    auto decoded = decode_bmp(file.value);
    if (!decoded.ok())
        debug_failure("bitmap", path, "not a usable BMP (corrupt, truncated, unsupported or too large)");
    return decoded;
}

Outcome<std::vector<MonoImage>> load_mono_images(std::span<const std::string_view> names,
                                                 Conversion conversion)
{
    std::vector<MonoImage> images;
    images.reserve(names.size());
    for (const auto name : names) {
        auto gray = load_bitmap(name);
        if (!gray.ok()) return gray.code;
        images.push_back(to_mono(gray.value, conversion));
    }
    return images;
}

}  // namespace tivren
