// Any byte stream, split anywhere, must neither crash nor hang nor grow
// memory without a bound, and must print the same as when read whole.
#include "fuzz_heads.h"

#include "core/printer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The receipts as hashes: keeping the rasters of thousands of cuts would cost
// more than printing them.
std::vector<std::uint64_t> render(std::span<const std::uint8_t> all, std::uint32_t split_seed,
                                  const vprinter::PrinterOptions& options)
{
    std::vector<std::uint64_t> out;
    vprinter::Printer p(options);
    p.on_receipt = [&](const vprinter::Raster& r) {
        // The standard library's hash runs optimized and outside the coverage instrumentation.
        const std::string_view dots(reinterpret_cast<const char*>(r.dots.data()), r.dots.size());
        out.push_back(std::hash<std::string_view>{}(dots) ^
                      (static_cast<std::uint64_t>(r.width) << 32 | r.height));
    };
    p.on_warning = [](const std::string&) {};
    if (split_seed == 0) {
        p.feed(all);
    } else {
        // Reads of 1 to 2^k bytes, k from the seed's low bits.
        const std::uint32_t mask = (2u << (split_seed & 7)) - 1;
        std::uint32_t x = split_seed;
        for (std::size_t pos = 0; pos < all.size();) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const std::size_t n = std::min<std::size_t>(1 + (x & mask), all.size() - pos);
            p.feed(all.subspan(pos, n));
            pos += n;
        }
    }
    p.finish();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> all(data, size);
    // The first byte, also part of the stream, picks how the reads split it
    // and, by its top bits, the head.
    const std::uint32_t seed = size ? 0x9E3779B9u ^ data[0] : 1;
    const auto& options = vptest::fuzz_heads()[size ? data[0] >> 5 : 0];
    if (render(all, 0, options) != render(all, seed, options)) __builtin_trap();
    return 0;
}
