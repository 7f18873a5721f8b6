#include "symbols/zint_encoder.h"

#include <memory>
#include <zint.h>

namespace vprinter::symbols {

namespace {

struct ZintDelete {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

}  // namespace

ZintModules zint_encode(const ZintRequest& request, std::span<const std::uint8_t> data)
{
    ZintModules out;
    std::unique_ptr<zint_symbol, ZintDelete> symbol(ZBarcode_Create());
    if (!symbol) {
        out.error = "out of memory";
        return out;
    }
    symbol->symbology = request.symbology;
    symbol->option_1 = request.option_1;
    symbol->option_2 = request.option_2;
    symbol->option_3 = request.option_3;
    // Bytes as they came, no UTF-8 reading.
    symbol->input_mode = request.gs1 ? GS1_MODE | GS1NOCHECK_MODE : DATA_MODE;
    symbol->show_hrt = 0;
    const int status = ZBarcode_Encode(symbol.get(), data.data(), static_cast<int>(data.size()));
    if (status >= ZINT_ERROR || symbol->rows <= 0 || symbol->width <= 0) {
        out.error = symbol->errtxt;
        return out;
    }
    out.ok = true;
    out.width = symbol->width;
    out.height = symbol->rows;
    out.modules.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int r = 0; r < out.height; ++r)
        for (int c = 0; c < out.width; ++c)
            out.modules[static_cast<std::size_t>(r) * out.width + c] =
                (symbol->encoded_data[r][c >> 3] >> (c & 7)) & 1;
    return out;
}

}  // namespace vprinter::symbols
