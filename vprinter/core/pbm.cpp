#include "core/pbm.h"
#include "core/raster.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vprinter {

bool save_pbm(const std::filesystem::path& file, const Raster& image)
{
    const auto tmp = std::filesystem::path(file).concat(".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << "P4\n" << image.width << ' ' << image.height << '\n';
        const int stride = (image.width + 7) / 8;
        std::vector<char> row(static_cast<std::size_t>(stride));
        for (int y = 0; y < image.height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < image.width; ++x)
                if (image.ink(x, y))
                    row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
            out.write(row.data(), stride);
        }
        out.flush();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    if (ec) std::filesystem::remove(tmp, ec);
    return !ec;
}

namespace {

// Reads one header number, skipping white space and # comments.
bool read_number(std::istream& in, int& value, int max)
{
    int c = in.get();
    while (c == '#' || std::isspace(c)) {
        if (c == '#')
            while (c != '\n' && c != EOF) c = in.get();
        c = in.get();
    }
    if (!std::isdigit(c)) return false;
    long v = 0;
    while (std::isdigit(c)) {
        v = v * 10 + (c - '0');
        if (v > max) return false;
        c = in.get();
    }
    if (!std::isspace(c)) return false;  // exactly one white space ends the header
    value = static_cast<int>(v);
    return true;
}

}  // namespace

std::optional<Raster> load_pbm(const std::filesystem::path& file, int max_width, int max_height)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    char magic[2] = {};
    if (!in.read(magic, 2) || magic[0] != 'P' || magic[1] != '4') return std::nullopt;
    int w = 0, h = 0;
    if (!read_number(in, w, max_width) || !read_number(in, h, max_height) || w <= 0 || h <= 0)
        return std::nullopt;
    const std::size_t stride = static_cast<std::size_t>((w + 7) / 8);
    std::vector<std::uint8_t> bits(stride * static_cast<std::size_t>(h));
    if (!in.read(reinterpret_cast<char*>(bits.data()), static_cast<std::streamsize>(bits.size())))
        return std::nullopt;
    return from_raster_bits(bits, w, h);
}

}  // namespace vprinter
