#include "page_geometry.h"

namespace tivren {

std::optional<std::int64_t> code128_modules(std::string_view data)
{
    if (data.size() < 2 || data[0] != '{' || (data[1] != 'A' && data[1] != 'B' && data[1] != 'C'))
        return std::nullopt;
    // Every "{X" pair (set switch, shift, FNC, "{{") is one symbol and so is
    // every other byte, in set C too, where a byte carries two digits.
    std::int64_t symbols = 0;
    for (std::size_t i = 2; i < data.size(); ++i) {
        if (data[i] == '{' && i + 1 < data.size()) ++i;
        ++symbols;
    }
    constexpr std::int64_t kStart = 11, kSymbol = 11, kCheck = 11, kStop = 13;
    return kStart + kSymbol * symbols + kCheck + kStop;
}

void PageGeometry::set_area(std::int32_t width, std::int32_t direction)
{
    width_ = width;
    width_scale_ = scale();
    if (direction != 0) horizontal_ = direction == 1 || direction == 3;
}

PageGeometry::Scale PageGeometry::scale() const
{
    if (per_inch_ <= 0) return {};
    return {kHeadDotsPerInch, per_inch_};
}

std::int32_t PageGeometry::barcode_module_width(std::string_view data, std::int32_t x,
                                                std::int32_t asked) const
{
    // Rotated pages run barcodes along the area's height, which is not tracked.
    if (!width_ || !horizontal_) return asked;
    const auto modules = code128_modules(data);
    if (!modules) return asked;
    // modules * w <= width * a.num / a.den - x * b.num / b.den, times a.den * b.den.
    const Scale a = width_scale_, b = scale();
    const std::int64_t room = *width_ * a.num * b.den - std::int64_t{x} * b.num * a.den;
    const std::int64_t per_width = *modules * a.den * b.den;
    for (std::int32_t w = asked; w >= 1; --w)
        if (per_width * w <= room) return w;
    return asked;  // not even one dot a module fits: the printer clips it
}

}  // namespace tivren
