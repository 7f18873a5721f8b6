/*
 * Exposes the compiled-in main page and login form as string views over their byte arrays.
 */
#include "web/web_page.h"

#include "web_page_data.h"

namespace vprinter {

std::string_view web_page() { return {reinterpret_cast<const char*>(web_page_bytes), sizeof web_page_bytes}; }

std::string_view web_login_page()
{
    return {reinterpret_cast<const char*>(web_login_bytes), sizeof web_login_bytes};
}

}  // namespace vprinter
