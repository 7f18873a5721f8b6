#include "debug_log.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tivren {

bool debug_enabled()
{
    const char* v = std::getenv("TIVREN_DEBUG");
    return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

void debug_failure(std::string_view operation, std::string_view target, std::string_view reason)
{
    if (!debug_enabled()) return;
    std::string line = "tivren: ";
    line.append(operation).append(" ").append(target).append(": ").append(reason).append("\n");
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
