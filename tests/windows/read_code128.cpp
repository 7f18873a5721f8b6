// Prints the Code 128 text of each receipt image given, one line each
// ("-" when none reads), for the shell tests of the Windows build.
#include "Receipt.h"

#include <cstdio>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const e2e::Receipt receipt(QString::fromLocal8Bit(argv[i]));
        const auto text = receipt.valid() ? receipt.code128() : std::nullopt;
        std::printf("%s\n", text ? text->c_str() : "-");
    }
    return 0;
}
