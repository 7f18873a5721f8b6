#include "core/warnings.h"

#include "core/caps.h"

#include <utility>

namespace vprinter {

void Warnings::operator()(WarningCode code, std::string text)
{
    if (!sink_) return;
    ++count_;
    if (count_ < limits::kWarningsPerReceipt)
        sink_(Warning{code, std::move(text)});
    else if (count_ == limits::kWarningsPerReceipt)
        sink_(Warning{WarningCode::TooManyWarnings,
                      "too many warnings; the rest are suppressed until the next cut"});
}

}  // namespace vprinter
