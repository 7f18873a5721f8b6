// The bytes of the commands the engine decodes.
#pragma once

#include <cstdint>

namespace vprinter::bytes {

inline constexpr std::uint8_t HT = 0x09, LF = 0x0A, FF = 0x0C, CR = 0x0D, CAN = 0x18, SP = 0x20;
inline constexpr std::uint8_t DLE = 0x10, ESC = 0x1B, FS = 0x1C, GS = 0x1D;
inline constexpr std::uint8_t EOT = 0x04, ENQ = 0x05, DC4 = 0x14;
inline constexpr int kDpi = 203;

}  // namespace vprinter::bytes
