// tivren-vprinter: a virtual ESC/POS receipt printer.
#include "app.h"
#include "options.h"

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto parsed = vprinter::parse_options(args);
    switch (parsed.status) {
    case vprinter::ParseStatus::help:
        std::fputs(vprinter::usage_text().c_str(), stdout);
        return 0;
    case vprinter::ParseStatus::list_models:
        std::fputs(vprinter::model_list().c_str(), stdout);
        return 0;
    case vprinter::ParseStatus::bad_usage:
        std::fprintf(stderr, "tivren-vprinter: %s\n%sTry 'tivren-vprinter --help' for more information.\n",
                     parsed.error.c_str(), vprinter::usage_line().c_str());
        return 2;
    case vprinter::ParseStatus::run:
        break;
    }
    return vprinter::run_printer(parsed.options, argc, argv);
}
