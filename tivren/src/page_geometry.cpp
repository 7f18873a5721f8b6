#include "page_geometry.h"

#include "escpos/code128.h"
#include "escpos/head.h"

namespace tivren {

std::optional<std::int64_t> code128_modules(std::string_view data)
{
    const auto parsed = escpos::code128::parse(data);
    if (!parsed.ok()) return std::nullopt;
    return parsed.symbol.modules();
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
    return {escpos::head::kDotsPerInch, per_inch_};
}

std::optional<std::int32_t> PageGeometry::barcode_module_width(std::string_view data, std::int32_t x,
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
    for (std::int32_t w = asked; w >= escpos::limits::kMinBarcodeModule; --w)
        if (per_width * w <= room) return w;
    // Clipped at the area's edge the symbol would not scan, so it is not sent.
    return std::nullopt;
}

}  // namespace tivren
