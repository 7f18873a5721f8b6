#include "escpos/code128.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace escpos::code128;
using namespace std::string_literals;

// The elements drawn 2 px a module with a 10-module quiet zone each side,
// read by a decoder written elsewhere.
std::string decoded(const Symbol& s)
{
    constexpr int kScale = 2, kQuiet = 10, kHeight = 40;
    std::vector<std::uint8_t> row(kQuiet * kScale, 255);
    bool bar = true;
    for (const auto e : s.elements()) {
        row.insert(row.end(), static_cast<std::size_t>(e) * kScale, bar ? 0 : 255);
        bar = !bar;
    }
    row.insert(row.end(), kQuiet * kScale, 255);
    std::vector<std::uint8_t> image;
    for (int y = 0; y < kHeight; ++y) image.insert(image.end(), row.begin(), row.end());
    const auto result = ZXing::ReadBarcode(
        ZXing::ImageView(image.data(), static_cast<int>(row.size()), kHeight, ZXing::ImageFormat::Lum),
        ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::Code128));
    return result.isValid() ? result.text() : "<none>";
}

struct GoodCase {
    const char* name;
    std::string data;
    std::vector<std::uint8_t> values;  // start and data characters
    std::string text;
    std::string decoded;  // empty: the decoder's reading of FNCs is its own
};

class Code128Good : public ::testing::TestWithParam<GoodCase> {};

TEST_P(Code128Good, ParsesToTheSymbolADecoderReads)
{
    const auto& c = GetParam();
    const auto p = parse(c.data);
    ASSERT_TRUE(p.ok()) << to_string(p.error);
    EXPECT_EQ(p.symbol.values, c.values);
    EXPECT_EQ(p.symbol.text, c.text);
    EXPECT_EQ(p.symbol.modules(), 11 * static_cast<std::int64_t>(c.values.size() + 1) + 13);
    std::int64_t sum = 0;
    for (auto e : p.symbol.elements()) sum += e;
    EXPECT_EQ(sum, p.symbol.modules());
    if (!c.decoded.empty()) {
        EXPECT_EQ(decoded(p.symbol), c.decoded);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Data, Code128Good,
    ::testing::Values(
        GoodCase{"SetB", "{BNo.", {104, 46, 79, 14}, "No.", "No."},
        GoodCase{
            "SetBThenC", "{BNo.{C\x0c\x22\x38", {104, 46, 79, 14, 99, 12, 34, 56}, "No.123456", "No.123456"},
        GoodCase{"SetCStartsWithZero", "{C\x00\x09"s, {105, 0, 9}, "0009", "0009"},
        GoodCase{"SetAControlAsSpace", "{AA\x09Z", {103, 33, 73, 58}, "A Z", "A\tZ"},
        GoodCase{"ShiftAToB", "{AAB{Sc", {103, 33, 34, 98, 67}, "ABc", "ABc"},
        GoodCase{"ShiftBToA", "{Bab{S\x0d", {104, 65, 66, 98, 77}, "ab ", "ab\r"},
        GoodCase{"BraceInB", "{B{{x", {104, 91, 88}, "{x", "{x"},
        GoodCase{"BraceAfterShiftFromA", "{AX{S{{", {103, 56, 98, 91}, "X{", "X{"},
        GoodCase{"DelInB", "{Bz\x7f", {104, 90, 95}, "z ", ""},
        GoodCase{"SwitchBack", "{C\x01{BA{C\x02", {105, 1, 100, 33, 99, 2}, "01A02", "01A02"},
        GoodCase{"Fnc1InC", "{C{1\x01\x17", {105, 102, 1, 23}, "0123", ""},
        GoodCase{"Fnc4InA", "{A{4A", {103, 101, 33}, "A", ""},
        GoodCase{"Fnc4InB", "{B{4A", {104, 100, 33}, "A", ""},
        GoodCase{"Fnc2Fnc3", "{B{2{3x", {104, 97, 96, 88}, "x", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    std::string data;
    Error error;
};

class Code128Bad : public ::testing::TestWithParam<BadCase> {};

TEST_P(Code128Bad, IsRefusedWithItsReason)
{
    const auto p = parse(GetParam().data);
    EXPECT_EQ(p.error, GetParam().error) << to_string(p.error);
    EXPECT_TRUE(p.symbol.values.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Data, Code128Bad,
    ::testing::Values(
        BadCase{"NothingAtAll", "", Error::NoStartSet}, BadCase{"NoSelector", "AB", Error::NoStartSet},
        BadCase{"LowerCaseSelector", "{b12", Error::NoStartSet}, BadCase{"SetD", "{D12", Error::NoStartSet},
        BadCase{"OnlyASelector", "{B", Error::Empty},
        BadCase{"TooLong", "{B" + std::string(254, 'x'), Error::TooLong},
        BadCase{"UnknownEscape", "{Bx{X", Error::UnknownEscape},
        BadCase{"BraceAtTheEnd", "{Bab{", Error::DanglingEscape},
        BadCase{"SameSetA", "{AX{A", Error::SameSet}, BadCase{"SameSetB", "{B{B", Error::SameSet},
        BadCase{"SameSetC", "{C\x01{C", Error::SameSet}, BadCase{"LowerCaseInA", "{Aab", Error::NotInSet},
        BadCase{"ControlInB", "{Bx\x09", Error::NotInSet}, BadCase{"HighByteInB", "{B\x80", Error::NotInSet},
        BadCase{"BraceInA", "{A{{", Error::NotInSet},
        BadCase{"BraceAfterShiftFromB", "{Bx{S{{", Error::NotInSet},
        BadCase{"HundredInC", "{C\x64", Error::NotInSet}, BadCase{"BraceInC", "{C{{", Error::NotInSetC},
        BadCase{"ShiftInC", "{C{S1", Error::NotInSetC}, BadCase{"Fnc2InC", "{C{2", Error::NotInSetC},
        BadCase{"Fnc4InC", "{C{4", Error::NotInSetC},
        BadCase{"ShiftAtTheEnd", "{Bx{S", Error::ShiftNotFollowed},
        BadCase{"ShiftThenFnc", "{Bx{S{1a", Error::ShiftNotFollowed},
        BadCase{"ShiftThenSelector", "{AX{S{Ba", Error::ShiftNotFollowed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Code128Limit, TakesAllTheBytesGsKCarries)
{
    const auto p = parse("{B" + std::string(253, 'x'));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.symbol.values.size(), 254u);
}

TEST(Code128Pattern, CoversEveryValueAndNothingElse)
{
    for (int v = 0; v < 106; ++v) {
        const auto p = pattern(static_cast<std::uint8_t>(v));
        ASSERT_EQ(p.size(), 6u) << v;
        int modules = 0;
        for (char c : p) modules += c - '0';
        EXPECT_EQ(modules, 11) << v;
    }
    EXPECT_EQ(pattern(kStop), "2331112");
    EXPECT_TRUE(pattern(107).empty());
}

}  // namespace
