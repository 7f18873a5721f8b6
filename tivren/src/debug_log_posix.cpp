#include "debug_log.h"

#include <unistd.h>

#include <cstring>

namespace tivren {

void write_debug_line(std::string_view line)
{
    // One write, so lines from several threads or processes do not interleave.
    [[maybe_unused]] const ssize_t r = ::write(STDERR_FILENO, line.data(), line.size());
}

void debug_errno(std::string_view operation, std::string_view target, int err)
{
    if (!debug_enabled()) return;
    if (err == 0) return debug_failure(operation, target, "failed");
    char buf[256];
    debug_failure(operation, target, ::strerror_r(err, buf, sizeof buf));
}

}  // namespace tivren
