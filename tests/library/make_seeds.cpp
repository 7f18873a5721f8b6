// Writes the fuzz target's seed corpus: a small picture at every depth and order.
#include "support.h"

#include <string>

using namespace tivren::testing;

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
    return 0;
}
