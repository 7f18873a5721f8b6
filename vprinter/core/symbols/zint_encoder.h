// A thin owner of a zint symbol: the encoder behind the linear and
// two-dimensional symbols, kept out of their headers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vprinter::symbols {

struct ZintRequest {
    int symbology = 0;  // a zint BARCODE_ number
    int option_1 = 0;
    int option_2 = 0;
    int option_3 = 0;
    bool gs1 = false;  // data with [AI] brackets, checked for printable ASCII only
    bool operator==(const ZintRequest&) const = default;
};

struct ZintModules {
    bool ok = false;
    int width = 0;                      // modules
    int height = 0;                     // rows of modules
    std::vector<std::uint8_t> modules;  // row-major, 1 = dark
    std::string error;                  // zint's message when !ok
};

ZintModules zint_encode(const ZintRequest& request, std::span<const std::uint8_t> data);

}  // namespace vprinter::symbols
