// A captured byte stream from a file or standard input.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vprinter {

enum class StreamEnd { done, stopped, failed };

struct StreamResult {
    StreamEnd end = StreamEnd::done;
    std::string error;  // for failed
};

// Reads path ("-": standard input) to its end, handing each chunk to
// on_chunk. Stops early, between chunks, once stop_fd (if not -1) is readable.
StreamResult read_stream(const std::string& path,
                         const std::function<void(std::span<const std::uint8_t>)>& on_chunk,
                         int stop_fd = -1);

}  // namespace vprinter
