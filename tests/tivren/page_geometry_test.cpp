// Counting the modules of a Code 128 symbol from GS k 73 data; data a printer
// would refuse has no width.
#include "page_geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tivren;

namespace {

struct Count {
    std::string name;
    friend void PrintTo(const Count& c, std::ostream* os) { *os << c.name; }
    std::string data;
    std::optional<std::int64_t> symbols;  // data symbols; start, check and stop come on top
};

class Code128Modules : public ::testing::TestWithParam<Count> {};

TEST_P(Code128Modules, ElevenASymbolPlusStartCheckAndStop)
{
    const auto& c = GetParam();
    const auto got = code128_modules(c.data);
    if (!c.symbols) {
        EXPECT_FALSE(got.has_value());
        return;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 11 + 11 * *c.symbols + 11 + 13);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Code128Modules,
    ::testing::Values(Count{"PageSample", "{A*123ABC*{C34567890", 17}, Count{"StartOnly", "{B", std::nullopt},
                      Count{"SetCByteIsOneSymbol", std::string("{C\x0c\x22\x38", 5), 3},
                      Count{"SetCDigitsAreBytes", "{C1234", 4}, Count{"LiteralBrace", "{B{{", 1},
                      Count{"ShiftIsOneSymbol", "{Ba{SBc", 4}, Count{"FunctionCodes", "{B{1{2{3{4", 4},
                      Count{"OnlyFnc1InSetC", "{C{1{2", std::nullopt},
                      Count{"TrailingBrace", "{Bab{", std::nullopt},
                      Count{"ShiftToACharacterNotInA", "{BA{SbC", std::nullopt},
                      Count{"NoSelector", "*123ABC*", std::nullopt},
                      Count{"UnknownSelector", "{D12", std::nullopt}, Count{"LoneBrace", "{", std::nullopt},
                      Count{"LowerCaseSelector", "{a12", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
