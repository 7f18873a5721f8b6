#include "debug_log.h"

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
    write_debug_line(line);
}

}  // namespace tivren
