// Commands accepted but not printed.
#include "core/engine.h"
#include "core/commands/handlers.h"

namespace vprinter::handlers {

void user_double_byte_character(Engine& e, Bytes)
{
    e.warn(WarningCode::NotSupported,
           "user-defined double-byte characters (FS 2) are not supported; skipped");
}

}  // namespace vprinter::handlers
