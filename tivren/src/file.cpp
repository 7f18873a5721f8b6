// file:PATH — the bytes are appended to a file; nothing can be read back.
#include "fd_transport.h"

#include "debug_log.h"

#include <fcntl.h>

#include <cerrno>

namespace tivren {

TransportPtr open_file(const std::string& path)
{
    UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd) {
        debug_errno("open", "file:" + path, errno);
        return nullptr;
    }
    return std::make_unique<FdTransport>(std::move(fd), false);
}

}  // namespace tivren
