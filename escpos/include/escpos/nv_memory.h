// How long writing the non-volatile (flash) memory keeps a printer busy. FS q
// and the NV graphics define and delete functions of GS ( L / GS 8 L write it;
// meanwhile the printer stops receiving, real-time requests included, so a
// host sends nothing until it is done. The manuals give no figure beyond
// "busy"; the model is a flash part's: a fixed cost (erasing and rewriting the
// area's management sector) and a part growing with what is written (sector
// erase and page programming, about 20 ms a KiB at typical figures).
#pragma once

#include "escpos/head.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace escpos::nv {

inline constexpr std::chrono::milliseconds kWriteBase{300};
inline constexpr std::chrono::milliseconds kWritePerKiB{20};

// The printer's busy time for a write of `bytes` (0 for a delete). No printer
// writes more than its NV area holds at once, so neither is the time longer
// than that of the largest definition (20.8 s).
constexpr std::chrono::milliseconds write_time(std::size_t bytes)
{
    const auto kib = static_cast<long long>((std::min(bytes, limits::kMaxNvImagesBytes) + 1023) / 1024);
    return kWriteBase + kWritePerKiB * kib;
}

// What a host allows beyond write_time: the printer takes the command from its
// buffer and starts writing a little after the last byte left the host.
inline constexpr std::chrono::milliseconds kHostMargin{200};

}  // namespace escpos::nv
