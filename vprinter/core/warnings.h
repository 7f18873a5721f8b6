// Passes warnings on, at most a receipt's share of them.
#pragma once

#include "core/warning.h"

#include <functional>
#include <string>

namespace vprinter {

class Warnings {
public:
    explicit Warnings(const std::function<void(const Warning&)>& sink) : sink_(sink) {}

    void operator()(WarningCode code, std::string text);
    void new_receipt() { count_ = 0; }

private:
    const std::function<void(const Warning&)>& sink_;
    int count_ = 0;
};

}  // namespace vprinter
