// Helpers shared by the library tests: BMP fixtures, hex, temporary folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tivren::testing {

// A 1-bit picture drawn as ASCII art: '#' dark, anything else light.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<bool> dark;  // row-major, top row first

    static Picture art(std::initializer_list<std::string_view> rows);
    static Picture filled(int width, int height, bool dark);
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * width + x]; }
};

enum class RowOrder { BottomUp, TopDown };

// A BMP of `bpp` bits (1, 4, 8, 24, 32) whose pixels decode to `p`; each depth
// uses different colours (and 32 bpp uses transparency) for dark and light.
std::string bmp(const Picture& p, int bpp, RowOrder order);

// "1B 40" -> the two bytes.
std::string hex(std::string_view spaced_hex);
std::string to_hex(std::string_view bytes);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view data);

// A fresh folder under /tmp, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace tivren::testing
