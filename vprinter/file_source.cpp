#include "file_source.h"
#include "fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vprinter {

std::string read_stream(const std::string& path,
                        const std::function<void(std::span<const std::uint8_t>)>& on_chunk)
{
    UniqueFd owned;
    int fd = STDIN_FILENO;
    if (path != "-") {
        owned.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!owned.valid()) return "cannot open " + path + ": " + std::strerror(errno);
        fd = owned.get();
    }
    std::vector<std::uint8_t> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return "cannot read " + path + ": " + std::strerror(errno);
        }
        on_chunk(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
}

}  // namespace vprinter
