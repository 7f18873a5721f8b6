// Small text helpers shared by the library and the virtual printer.
#pragma once

#include <string_view>

namespace tivren::common {

// Without the blanks (spaces, tabs, carriage returns) at either end.
constexpr std::string_view trim(std::string_view s)
{
    constexpr std::string_view blank = " \t\r";
    const auto first = s.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

}  // namespace tivren::common
