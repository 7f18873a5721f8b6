// What the library has told the printer about page mode on the current port,
// so operations whose commands page mode ignores (FS q, FS p) can leave it.
#pragma once

#include <cstdint>

namespace tivren {

class PageMode {
public:
    PageMode() = default;

    // After each successful send.
    void mode_set(std::int32_t mode)
    {
        if (mode == 0) *this = {};
        if (mode == 1 && !active_) *this = {true, false};  // ESC L is ignored in page mode
    }
    void data_placed()
    {
        if (active_) unprinted_ = true;
    }
    // ESC FF prints the buffer (and keeps it); CAN empties it.
    void printed_or_cleared() { unprinted_ = false; }
    void left() { *this = {}; }

    bool active() const { return active_; }
    // Placed since the last ESC FF or CAN: leaving must print it, not discard it.
    bool unprinted() const { return unprinted_; }

private:
    PageMode(bool active, bool unprinted) : active_(active), unprinted_(unprinted) {}

    bool active_ = false;
    bool unprinted_ = false;
};

}  // namespace tivren
