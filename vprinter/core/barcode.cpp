#include "core/barcode.h"

#include <escpos/code128.h>

namespace vprinter {

std::optional<Symbol> encode_code128(std::span<const std::uint8_t> data)
{
    auto parsed = escpos::code128::parse(data);
    if (!parsed.ok()) return std::nullopt;
    return Symbol{parsed.symbol.elements(), std::move(parsed.symbol.text)};
}

}  // namespace vprinter
