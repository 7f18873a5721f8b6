#include "source/file_source.h"
#include "fd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vprinter {

StreamResult read_stream(const std::string& path,
                         const std::function<void(std::span<const std::uint8_t>)>& on_chunk, int stop_fd)
{
    UniqueFd owned;
    int fd = STDIN_FILENO;
    if (path != "-") {
        owned.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!owned.valid()) return {StreamEnd::failed, "cannot open " + path + ": " + std::strerror(errno)};
        fd = owned.get();
    }
    std::vector<std::uint8_t> buffer(256 * 1024);
    for (;;) {
        // A terminal or a pipe may stay silent for ever; a signal still ends the wait.
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(p, stop_fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return {StreamEnd::failed, "cannot read " + path + ": " + std::strerror(errno)};
        }
        if (stop_fd >= 0 && (p[1].revents & POLLIN)) return {StreamEnd::stopped, {}};
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return {StreamEnd::failed, "cannot read " + path + ": " + std::strerror(errno)};
        }
        on_chunk(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
}

}  // namespace vprinter
