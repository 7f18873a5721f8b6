// Whatever bytes a client sends, the pieces answer with a symbol, a reply or
// a named refusal, and what they give is self-consistent.
#include "symbols/code_pages.h"
#include "symbols/linear_codes.h"
#include "symbols/matrix_codes.h"

#include <gtest/gtest.h>
#include <random>

using namespace vprinter::symbols;

namespace {

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t max_size,
                                       std::string_view alphabet = {})
{
    std::vector<std::uint8_t> d(rng() % (max_size + 1));
    for (auto& b : d)
        b = alphabet.empty() ? static_cast<std::uint8_t>(rng())
                             : static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]);
    return d;
}

TEST(ArbitraryInput, LinearSymbolsAreWellFormedOrRefused)
{
    std::mt19937 rng(20261214);
    // Mostly characters the symbologies know, so that many inputs get deep.
    const std::string_view near_valid = "0123456789ABCD*{}()1 -$/+%.:abc\x7F";
    for (int i = 0; i < 4000; ++i) {
        const auto m = static_cast<std::uint8_t>(i % 2 ? rng() % 15 + 65 : rng() % 8);
        const auto data = random_bytes(rng, 40, i % 3 ? near_valid : std::string_view{});
        const LinearResult r = encode_linear(m, data);
        if (const auto* s = std::get_if<LinearSymbol>(&r)) {
            ASSERT_FALSE(s->elements.empty());
            ASSERT_EQ(s->elements.size() % 2, 1u);  // starts and ends with a bar
            ASSERT_LE(s->used, data.size());
            for (auto e : s->elements) ASSERT_GE(e, 1);
        }
    }
}

TEST(ArbitraryInput, MatrixFunctionsNeverPrintWiderThanThePaper)
{
    std::mt19937 rng(7);
    MatrixCodes codes(384);
    for (int i = 0; i < 3000; ++i) {
        const auto cn = static_cast<std::uint8_t>(48 + rng() % 8);
        const auto fn = static_cast<std::uint8_t>(rng() % 4 == 0 ? 80 + rng() % 3 : 65 + rng() % 6);
        auto p = random_bytes(rng, fn == 80 ? 300 : 3);
        if (fn >= 80 && !p.empty() && rng() % 2) p[0] = 48;
        if (fn < 80 && !p.empty() && rng() % 2) p[0] = static_cast<std::uint8_t>(rng() % 60);
        const MatrixOutcome o = codes.handle(cn, fn, p);
        if (o.symbol) {
            ASSERT_LE(o.symbol->width_dots(), 384);
            ASSERT_EQ(o.symbol->modules.size(), static_cast<std::size_t>(o.symbol->columns) * o.symbol->rows);
        }
        if (o.kind == MatrixOutcome::Kind::Replied) {
            ASSERT_EQ(o.reply.back(), 0);
        }
    }
}

TEST(ArbitraryInput, Gb18030DecoderAlwaysMovesOn)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        const auto data = random_bytes(rng, 12);
        std::span<const std::uint8_t> rest(data);
        while (!rest.empty()) {
            const auto c = gb18030_next(rest);
            if (c.status == MultiByteChar::Status::NeedMore) break;
            ASSERT_GE(c.length, 1u);
            ASSERT_LE(c.length, rest.size());
            rest = rest.subspan(c.length);
        }
        ASSERT_LT(rest.size(), 4u);  // only a cut-off character can remain
    }
}

}  // namespace
