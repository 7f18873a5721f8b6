#include "support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tivren::testing {
namespace {

struct Rgba {
    std::uint8_t r, g, b, a;
};

void le16(std::string& s, unsigned v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void le32(std::string& s, std::uint32_t v)
{
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
}

}  // namespace

Picture Picture::art(std::initializer_list<std::string_view> rows)
{
    Picture p;
    p.height = static_cast<int>(rows.size());
    p.width = p.height ? static_cast<int>(rows.begin()->size()) : 0;
    for (auto row : rows) {
        if (static_cast<int>(row.size()) != p.width) throw std::invalid_argument("ragged art");
        for (char c : row) p.dark.push_back(c == '#');
    }
    return p;
}

Picture Picture::filled(int width, int height, bool dark)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.dark.assign(static_cast<std::size_t>(width) * height, dark);
    return p;
}

std::string bmp(const Picture& p, int bpp, RowOrder order)
{
    // Dark and light differ per depth so luminance, palettes and alpha all count.
    std::vector<Rgba> palette;
    std::uint32_t dark_index = 0, light_index = 0;
    Rgba dark{0, 0, 0, 255}, light{255, 255, 255, 255};
    switch (bpp) {
    case 1:  // index 0 is the dark one
        palette = {{20, 20, 20, 0}, {250, 250, 250, 0}};
        dark_index = 0, light_index = 1;
        break;
    case 4:
        palette.assign(16, {128, 0, 128, 0});
        palette[5] = {120, 0, 0, 0};      // dark red: luminance 36
        palette[9] = {200, 255, 200, 0};  // pale green
        dark_index = 5, light_index = 9;
        break;
    case 8:
        palette.assign(256, {0, 0, 0, 0});
        palette[200] = {0, 0, 200, 0};   // blue: luminance 23
        palette[17] = {255, 255, 0, 0};  // yellow: luminance 226
        dark_index = 200, light_index = 17;
        break;
    case 24:
        dark = {10, 90, 10, 255}, light = {230, 230, 255, 255};
        break;
    case 32:
        dark = {30, 0, 60, 255}, light = {0, 0, 0, 0};  // transparent black: white paper
        break;
    default:
        throw std::invalid_argument("depth");
    }
    const std::uint32_t stride = ((static_cast<std::uint32_t>(p.width) * bpp + 31) / 32) * 4;
    const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size()) * 4;
    const std::uint32_t size = offset + stride * p.height;

    std::string s;
    s += "BM";
    le32(s, size);
    le32(s, 0);
    le32(s, offset);
    le32(s, 40);
    le32(s, static_cast<std::uint32_t>(p.width));
    le32(s, static_cast<std::uint32_t>(order == RowOrder::TopDown ? -p.height : p.height));
    le16(s, 1);
    le16(s, bpp);
    le32(s, 0);  // BI_RGB
    le32(s, stride * p.height);
    le32(s, 2835);
    le32(s, 2835);
    le32(s, static_cast<std::uint32_t>(palette.size()));
    le32(s, 0);
    for (const auto& c : palette) {
        s.push_back(static_cast<char>(c.b));
        s.push_back(static_cast<char>(c.g));
        s.push_back(static_cast<char>(c.r));
        s.push_back(0);
    }
    for (int i = 0; i < p.height; ++i) {
        const int y = order == RowOrder::TopDown ? i : p.height - 1 - i;
        std::string row(stride, '\0');
        for (int x = 0; x < p.width; ++x) {
            const bool d = p.at(x, y);
            if (bpp <= 8) {
                const std::uint32_t index = d ? dark_index : light_index;
                const int bit = x * bpp;
                row[bit / 8] = static_cast<char>(row[bit / 8] | (index << (8 - bpp - bit % 8)));
            } else {
                const Rgba& c = d ? dark : light;
                const std::size_t at = static_cast<std::size_t>(x) * (bpp / 8);
                row[at] = static_cast<char>(c.b);
                row[at + 1] = static_cast<char>(c.g);
                row[at + 2] = static_cast<char>(c.r);
                if (bpp == 32) row[at + 3] = static_cast<char>(c.a);
            }
        }
        s += row;
    }
    return s;
}

std::string hex(std::string_view spaced)
{
    std::string out;
    std::istringstream in{std::string(spaced)};
    std::string word;
    while (in >> word) out.push_back(static_cast<char>(std::stoul(word, nullptr, 16)));
    return out;
}

std::string to_hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "tivren-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tivren::testing
