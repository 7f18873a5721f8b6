// ESC t and ESC R: which characters the bytes of text print as.
#include "core/engine.h"
#include "core/commands/handlers.h"

#include <symbols/code_pages.h>

#include <string>

namespace vprinter::handlers {

void code_page(Engine& e, Bytes b)
{
    if (!symbols::code_page_known(b[2]))
        return e.warn(WarningCode::NotSupported,
                      "ESC t: code page " + std::to_string(b[2]) + " is not available; the page stays");
    e.s.code_page = b[2];
}

void international_set(Engine& e, Bytes b)
{
    if (!symbols::international_set_known(b[2]))
        return e.warn(WarningCode::NotSupported,
                      "ESC R: character set " + std::to_string(b[2]) + " is not available; the set stays");
    e.s.international_set = b[2];
}

}  // namespace vprinter::handlers
