#include "escpos/status.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace escpos::status;

TEST(StatusRequest, IsDleEotN)
{
    for (const Request n : kRequests) {
        const auto bytes = request(n);
        EXPECT_EQ(bytes[0], 0x10);
        EXPECT_EQ(bytes[1], 0x04);
        EXPECT_EQ(bytes[2], static_cast<std::uint8_t>(n));
    }
    EXPECT_EQ(request(Request::RollPaper)[2], 4);
}

struct ReplyCase {
    std::uint8_t byte;
    bool reply;
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << std::hex << int(c.byte); }
};

class StatusReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(StatusReply, FixedBitsTellAReply)
{
    EXPECT_EQ(is_reply(GetParam().byte), GetParam().reply) << int(GetParam().byte);
}

INSTANTIATE_TEST_SUITE_P(Bytes, StatusReply,
                         ::testing::Values(ReplyCase{0x12, true}, ReplyCase{0x16, true},
                                           ReplyCase{0x7E, true}, ReplyCase{0x72, true},
                                           ReplyCase{0x00, false}, ReplyCase{0x02, false},
                                           ReplyCase{0x10, false}, ReplyCase{0x13, false},
                                           ReplyCase{0x92, false}, ReplyCase{0xFF, false},
                                           ReplyCase{0x06, false}));

TEST(StatusBits, StayOffTheFixedBitsAndApart)
{
    std::map<Request, std::uint8_t> seen;
    for (const Bit& b : bits()) {
        EXPECT_EQ(b.mask & kFixedMask, 0) << b.meaning;
        EXPECT_EQ(seen[b.request] & b.mask, 0) << b.meaning;
        seen[b.request] |= b.mask;
        EXPECT_TRUE(is_reply(kFixedBits | b.mask)) << b.meaning;
    }
    EXPECT_EQ(seen.size(), kRequests.size());
}

}  // namespace
