// Finding and reading bitmap files; the file system calls are per platform.
#include "bitmap.h"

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
    auto file = read_bitmap_file(locate_bitmap(name));
    if (!file.ok()) return file.code;
    return decode_bmp(file.value);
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
