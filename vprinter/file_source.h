// A captured byte stream from a file or standard input.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vprinter {

// Reads path ("-": standard input) to its end, handing each chunk to
// on_chunk. Returns an empty string, or what went wrong.
std::string read_stream(const std::string& path,
                        const std::function<void(std::span<const std::uint8_t>)>& on_chunk);

}  // namespace vprinter
