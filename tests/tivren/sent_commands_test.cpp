// Where a drop cuts the stream a port took: the command it falls in may have
// come with an earlier call than the last.
#include "bitmap.h"
#include "encoder.h"
#include "sent_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tivren;

namespace {

Bytes ram_image(int width, int height)
{
    MonoImage picture;
    picture.width = width;
    picture.height = height;
    picture.dots.assign(static_cast<std::size_t>(width * height), 1);
    return enc::ram_image(1, picture).value;
}

const Bytes kImage = ram_image(64, 8);  // GS v 0 and 64 bytes of raster
const Bytes kText = enc::text_standard("ab", 0, enc::TextStyle{}).value;
const Bytes kCut = enc::cut_paper(1, 40).value;  // GS V B n
const Bytes kUnknown = {0x1B, 0xFE, 1, 2, 3};    // no command known here
// GS v with a function other than 0: a known command in a form no rule reads.
const Bytes kUnknownForm = {0x1D, 'v', '1', 0, 2, 0, 3, 0, 1, 2, 3, 4, 5, 6};

struct Call {
    const Bytes* bytes;
    std::size_t taken = SIZE_MAX;  // all of it
};

struct DropCase {
    std::string name;
    friend void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }
    std::vector<Call> calls;
    std::size_t dropped;
    std::optional<std::size_t> missing;
};

class DroppedTail : public ::testing::TestWithParam<DropCase> {};

TEST_P(DroppedTail, NeedsTheRestOfTheCommandItCut)
{
    SentCommands sent;
    for (const Call& call : GetParam().calls)
        sent.sent(*call.bytes, std::min(call.taken, call.bytes->size()));
    EXPECT_EQ(sent.missing(GetParam().dropped), GetParam().missing);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DroppedTail,
    ::testing::Values(
        DropCase{"NothingDropped", {{&kImage}, {&kText}}, 0, 0},
        DropCase{"InsideTheLastCall", {{&kText}, {&kImage}}, 10, 10},
        // The later calls all dropped, and 10 bytes of the image before them.
        DropCase{"InsideAnEarlierCall", {{&kImage}, {&kText}, {&kCut}}, kText.size() + kCut.size() + 10, 10},
        DropCase{"AtACallsBoundary", {{&kImage}, {&kText}}, kText.size(), 0},
        DropCase{"InsideTextBytes", {{&kImage}, {&kText}}, 1, 0},
        DropCase{"AllDropped", {{&kImage}, {&kText}}, kImage.size() + kText.size(), 0},
        DropCase{"MoreThanWasSent", {{&kText}}, kText.size() + 1, std::nullopt},
        // A write that failed after 5 bytes of the image, nothing dropped after.
        DropCase{"HeadOfAFailedWrite", {{&kText}, {&kImage, 5}}, 0, kImage.size() - 5},
        DropCase{"HeadOfAFailedWriteAndMore", {{&kText}, {&kImage, 5}}, 3, kImage.size() - 2},
        DropCase{"InsideAnUnknownCommand", {{&kUnknown}, {&kText}}, kText.size() + 2, std::nullopt},
        DropCase{"AfterAnUnknownCommand", {{&kUnknown}, {&kImage}}, 10, 10},
        DropCase{"InsideAnUnknownForm", {{&kUnknownForm}, {&kText}}, kText.size() + 2, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Commands long gone from any queue are forgotten: memory stays bounded, and
// a cut among them is not guessed at.
TEST(DroppedTailMemory, OldCommandsAreForgotten)
{
    SentCommands sent;
    sent.sent(kImage, kImage.size());
    for (std::size_t i = 0; i < SentCommands::kMaxCommands; ++i) sent.sent(kCut, kCut.size());
    const std::size_t after = SentCommands::kMaxCommands * kCut.size();
    EXPECT_EQ(sent.missing(after + 10), std::nullopt);
    EXPECT_EQ(sent.missing(2), std::optional<std::size_t>(2));
    sent.clear();
    EXPECT_EQ(sent.missing(0), std::optional<std::size_t>(0));
}

}  // namespace
