// --strict, through the real program.
#include "input_run.h"

#include <gtest/gtest.h>

namespace {

using namespace vprinter::test;
using vprinter::UniqueFd;

struct StrictCase {
    const char* name;
    std::string stream;
    std::vector<std::string> args;
    int status;
};

TEST(Strict, AnyWarningFailsTheRunWithItsOwnStatus)
{
    const StrictCase cases[] = {
        {"warning, not strict", "a\x1bq\n", {}, 0},
        {"warning, strict", "a\x1bq\n", {"--strict"}, 3},
        {"clean, strict", "a\n", {"--strict"}, 0},
        {"refused barcode, strict",
         std::string("\x1dk\x43\x03"
                     "12x\n",
                     7),
         {"--strict"},
         3},
        {"warning with no receipt at all", "\x1bq", {"--strict"}, 3},
        {"input ended inside a line", "a", {"--strict"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input run(c.stream, c.args);
        EXPECT_EQ(run.result.status, c.status) << run.err;
        if (c.status == 3) {
            EXPECT_NE(run.err.find("--strict"), std::string::npos) << run.err;
        }
    }
}

// Without a mask, a record file whose elements (offsets aside), lines and end
// read as the approved one's needs no JSON object to compare.

}  // namespace
