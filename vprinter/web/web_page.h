// The web page of --http and its login form, compiled into the program
// from vprinter/web/*.html (no build step, nothing fetched from outside).
#pragma once

#include <string_view>

namespace vprinter {

std::string_view web_page();
std::string_view web_login_page();

}  // namespace vprinter
