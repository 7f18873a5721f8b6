// Writes the fuzz target's seed corpus: a small picture at every depth and
// order, and in the 12-byte core header with its 3-byte palette entries.
#include "support.h"

#include <string>

using namespace tivren::testing;

namespace {

void le(std::string& s, unsigned v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string core_bmp(const Picture& p, int bpp)
{
    const unsigned entries = 1u << bpp, stride = (p.width * bpp + 31) / 32 * 4;
    const unsigned offset = 14 + 12 + 3 * entries;
    std::string s = "BM";
    le(s, offset + stride * p.height, 4);
    le(s, 0, 4);
    le(s, offset, 4);
    for (unsigned v : {12u, unsigned(p.width), unsigned(p.height), 1u, unsigned(bpp)})
        le(s, v, v == 12u ? 4 : 2);
    for (unsigned i = 0; i < entries; ++i) s.append(3, static_cast<char>(i == 0 ? 0 : 255));
    for (int y = p.height - 1; y >= 0; --y) {
        std::string row(stride, '\0');
        for (int x = 0; x < p.width; ++x)
            if (!p.at(x, y)) row[x * bpp / 8] |= static_cast<char>(1 << (8 - bpp - x * bpp % 8));
        s += row;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const Picture p = Picture::art({"#..#.", ".##..", "#...#"});
    for (int bpp : {1, 4, 8, 24, 32})
        for (auto order : {RowOrder::BottomUp, RowOrder::TopDown})
            write_file(
                dir / ("seed-" + std::to_string(bpp) + (order == RowOrder::TopDown ? "-td" : "-bu") + ".bmp"),
                bmp(p, bpp, order));
    for (int bpp : {1, 4, 8})
        write_file(dir / ("seed-core-" + std::to_string(bpp) + ".bmp"), core_bmp(p, bpp));
    return 0;
}
