// Shared base of the transports that sit on a Windows handle, and the Windows
// ways of opening the ports that have no counterpart elsewhere.
#pragma once

#include "port_open.h"
#include "transport.h"

#include <windows.h>

#include <string>
#include <utility>

namespace tivren {

// Owns one kernel handle; both null and INVALID_HANDLE_VALUE mean none.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept
    {
        if (this != &o) reset(std::exchange(o.h_, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    void reset(HANDLE h = nullptr)
    {
        if (valid()) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

// A device opened for overlapped I/O: every transfer is waited for with a
// bound and cancelled when the bound passes.
class HandleTransport : public Transport {
public:
    HandleTransport(UniqueHandle handle, bool readable, std::size_t chunk);

    Written write(std::span<const std::uint8_t> bytes, milliseconds stall_bound) override;
    bool readable() const override { return readable_; }
    void discard_input() override;
    Outcome<std::uint8_t> read_byte(Clock::time_point deadline) override;
    Code drain(milliseconds) override { return Code::Success; }

protected:
    struct Transfer {
        DWORD bytes = 0;
        DWORD error = 0;  // ERROR_SUCCESS when it finished in time
        bool timed_out = false;
    };
    // One ReadFile or WriteFile, waited for at most `bound`, then cancelled.
    Transfer transfer(bool write, std::uint8_t* data, DWORD size, milliseconds bound);
    HANDLE handle() const { return handle_.get(); }

private:
    UniqueHandle handle_;
    UniqueHandle event_;
    bool readable_;
    std::size_t chunk_;  // most bytes in flight at once, so a stall is seen within the bound
};

// Serial line on a handle opened for overlapped I/O (serial_win.cpp).
TransportPtr make_serial(UniqueHandle handle, const SerialSettings& settings, const std::string& path);

}  // namespace tivren
