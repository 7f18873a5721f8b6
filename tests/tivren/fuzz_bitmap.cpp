// libFuzzer target: any bytes as a bitmap file, through every conversion and
// both download encodings.
#include "bitmap.h"
#include "encoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto gray = tivren::decode_bmp({data, size});
    if (!gray.ok()) return 0;
    for (auto c :
         {tivren::Conversion::Threshold, tivren::Conversion::Ordered, tivren::Conversion::Diffusion}) {
        const auto mono = tivren::to_mono(gray.value, c);
        if (mono.dots.size() != gray.value.luma.size()) __builtin_trap();
        (void)tivren::enc::nv_images({&mono, 1});
        (void)tivren::enc::ram_image(42, mono);
    }
    return 0;
}
