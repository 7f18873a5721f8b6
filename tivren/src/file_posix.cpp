// file:PATH — the bytes are appended to a file; nothing can be read back.
#include "fd_transport_posix.h"

#include "debug_log.h"

#include <fcntl.h>

#include <cerrno>

namespace tivren {
namespace {

class FileTransport final : public FdTransport {
public:
    explicit FileTransport(UniqueFd fd) : FdTransport(std::move(fd), false) {}
    // No printer reads the file as it is written.
    void wait_while_busy(milliseconds) override {}
};

}  // namespace

TransportPtr open_file(const std::string& path)
{
    UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd) {
        debug_errno("open", "file:" + path, errno);
        return nullptr;
    }
    return std::make_unique<FileTransport>(std::move(fd));
}

}  // namespace tivren
