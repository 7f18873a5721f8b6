// What --http decides from a request's text alone: a receipt's number, a
// loopback name, a secret.
#include "common/address.h"
#include "options.h"
#include "web/web_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vprinter {
namespace {

// Each row pairs the text after the receipt prefix with the number it must yield, or none for a
// rejection. Accepted numbers run from 1 to 999999999 with at most nine digits, leading zeros
// included, so "000000012" passes while the ten-character "0000000001" and zero fail. Only the
// lowercase endings .png, .json and .diff.png are known.
TEST(ReceiptPathParse, OnlyDigitsAndAKnownEnding)
{
    struct Case {
        std::string rest;
        std::optional<std::uint64_t> number;
        // Defaults to png, so accepting rows that name no kind expect a plain image; rejecting
        // rows never reach the kind check.
        ReceiptPath::Kind kind = ReceiptPath::Kind::png;
    };
    // The last row is built with an explicit length of 6 so the string keeps its trailing NUL,
    // which a plain literal would drop.
    const std::vector<Case> cases{
        {"1.png", 1},
        {"000000012.json", 12, ReceiptPath::Kind::json},
        {"999999999.diff.png", 999999999, ReceiptPath::Kind::diff},
        {"0.png", std::nullopt},
        {"1000000000.png", std::nullopt},
        {"0000000001.png", std::nullopt},
        {"18446744073709551617.png", std::nullopt},
        {"-1.png", std::nullopt},
        {"+1.png", std::nullopt},
        {" 1.png", std::nullopt},
        {"1a.png", std::nullopt},
        {"1.png/", std::nullopt},
        {"1.png/../../etc/passwd", std::nullopt},
        {"../1.png", std::nullopt},
        {"1.PNG", std::nullopt},
        {"1.png.json", std::nullopt},
        {"1.diff", std::nullopt},
        {"1", std::nullopt},
        {".png", std::nullopt},
        {"", std::nullopt},
        {std::string("1.png\0", 6), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        const auto parsed = parse_receipt_path(c.rest);
        // ASSERT rather than EXPECT, because dereferencing c.number below is valid only when both
        // sides agree on acceptance.
        ASSERT_EQ(parsed.has_value(), c.number.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->number, *c.number);
        EXPECT_EQ(parsed->kind, c.kind);
    }
}

TEST(LoopbackHost, OnlyThisMachinesOwnNames)
{
    for (const char* host : {"127.0.0.1", "127.1.2.3", "127.255.255.255", "::1", "[::1]", "localhost"})
        EXPECT_TRUE(tivren::common::loopback_host(host)) << host;
    for (const char* host :
         {"", "0.0.0.0", "::", "128.0.0.1", "127.0.0", "127.0.0.1.", "127.0.0.256", "127.0.0.1.evil.example",
          "127.0.0.01a", "localhost.evil.example", "LOCALHOST.", "10.0.0.1", "example.org", "127..0.1"})
        EXPECT_FALSE(tivren::common::loopback_host(host)) << host;
}

// The rejected values differ from the secret by being empty, one character short, one character
// long, different in the first character, or different in the case of the last.
TEST(SameSecret, EqualOnlyWhenEqual)
{
    EXPECT_TRUE(same_secret("0123456789abcdef", "0123456789abcdef"));
    for (const char* other :
         {"", "0123456789abcde", "0123456789abcdef0", "1123456789abcdef", "0123456789abcdeF"})
        EXPECT_FALSE(same_secret("0123456789abcdef", other)) << other;
}

TEST(HttpOptions, AddressAndToken)
{
    // The lambda lets each braced argument list convert to a vector of string_view at the call.
    auto parse = [](std::vector<std::string_view> args) { return parse_options(args); };
    auto r = parse({"--tcp", "0", "--http", "8080"});
    ASSERT_EQ(r.status, ParseStatus::run) << r.error;
    EXPECT_TRUE(r.options.http);
    EXPECT_EQ(r.options.http_host, "127.0.0.1");
    EXPECT_EQ(r.options.http_port, 8080);
    r = parse({"--pty", "--http", "[::1]:0"});
    ASSERT_EQ(r.status, ParseStatus::run) << r.error;
    EXPECT_EQ(r.options.http_host, "::1");
    r = parse({"--tcp", "0", "--http", "0.0.0.0:80", "--http-token-file", "/t"});
    ASSERT_EQ(r.status, ParseStatus::run) << r.error;
    EXPECT_EQ(r.options.http_token_file, "/t");
    // Each bad row is labelled in the failure output by its last argument.
    for (const auto& bad : std::vector<std::vector<std::string_view>>{
             {"--tcp", "0", "--http", "0.0.0.0:80"},
             {"--tcp", "0", "--http"},
             {"--tcp", "0", "--http", "x"},
             {"--input", "f", "--http", "80"},
             {"--tcp", "0", "--http-token-file", "/t"},
         })
        EXPECT_EQ(parse(bad).status, ParseStatus::bad_usage) << bad.back();
}

}  // namespace
}  // namespace vprinter
