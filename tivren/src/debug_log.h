// With TIVREN_DEBUG set (and not "0"), one line on standard error for each failure.
#pragma once

#include <string_view>

namespace tivren {

bool debug_enabled();
// "tivren: <operation> <target>: <reason>"
void debug_failure(std::string_view operation, std::string_view target, std::string_view reason);
// The same, with the system's text for error number `err` (errno; on Windows
// GetLastError or WSAGetLastError) as the reason.
void debug_errno(std::string_view operation, std::string_view target, int err);

// Per platform: one line to standard error in a single write.
void write_debug_line(std::string_view line);

}  // namespace tivren
