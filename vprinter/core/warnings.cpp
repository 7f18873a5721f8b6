#include "core/warnings.h"

#include "core/caps.h"

#include <utility>

namespace vprinter {

void Warnings::operator()(WarningCode code, std::string text)
{
    if (!sink_) return;
    pass_held();
    ++count_;
    if (count_ < limits::kWarningsPerReceipt)
        sink_(Warning{code, std::move(text)});
    else if (count_ == limits::kWarningsPerReceipt)
        sink_(Warning{WarningCode::TooManyWarnings,
                      "too many warnings; the rest are suppressed until the next cut"});
}

void Warnings::new_receipt()
{
    count_ = 0;
    if (sink_) pass_held();
}

void Warnings::hold(WarningCode code, std::string text) { held_.push_back(Warning{code, std::move(text)}); }

void Warnings::pass_held()
{
    if (!sink_) return;
    for (const Warning& w : std::exchange(held_, {})) sink_(w);
}

}  // namespace vprinter
