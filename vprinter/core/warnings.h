// Passes warnings on, at most a receipt's share of them.
#pragma once

#include "core/warning.h"

#include <functional>
#include <string>
#include <vector>

namespace vprinter {

class Warnings {
public:
    explicit Warnings(const std::function<void(const Warning&)>& sink) : sink_(sink) {}

    void operator()(WarningCode code, std::string text);
    void new_receipt();
    // For what the engine finds while it is built, before anyone can listen:
    // passed on ahead of the next warning or at the next receipt's end
    // (input's end included), outside any receipt's share.
    void hold(WarningCode code, std::string text);
    void pass_held();

private:
    const std::function<void(const Warning&)>& sink_;
    int count_ = 0;
    std::vector<Warning> held_;
};

}  // namespace vprinter
