// Any byte stream, split anywhere, must neither crash nor hang nor grow
// memory without a bound.
#include "core/printer.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const vprinter::PrinterOptions options{};  // no state_dir: nothing written to disk
    vprinter::Printer p(options);
    p.on_receipt = [](const vprinter::Raster& r) { (void)r.dots.size(); };
    p.on_warning = [](const std::string&) {};
    const std::span<const std::uint8_t> all(data, size);
    // The first byte picks where the stream is split, to exercise commands cut across reads.
    const std::size_t cut = size ? data[0] * size / 256 : 0;
    p.feed(all.first(cut));
    p.feed(all.subspan(cut));
    p.finish();
    return 0;
}
