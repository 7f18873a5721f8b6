// With TIVREN_DEBUG set (and not "0"), one line on standard error for each failure.
#pragma once

#include <string_view>

namespace tivren {

bool debug_enabled();
// "tivren: <operation> <target>: <reason>"
void debug_failure(std::string_view operation, std::string_view target, std::string_view reason);
// The same, with strerror(err) as the reason.
void debug_errno(std::string_view operation, std::string_view target, int err);

}  // namespace tivren
