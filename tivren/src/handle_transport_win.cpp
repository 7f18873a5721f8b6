#include "handle_transport_win.h"

#include <algorithm>

namespace tivren {
namespace {

DWORD wait_ms(milliseconds bound)
{
    return static_cast<DWORD>(std::clamp<long long>(bound.count(), 0, 24LL * 3600 * 1000));
}

}  // namespace

HandleTransport::HandleTransport(UniqueHandle handle, bool readable, std::size_t chunk)
    : handle_(std::move(handle)), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), readable_(readable),
      chunk_(std::max<std::size_t>(chunk, 1))
{}

HandleTransport::Transfer HandleTransport::transfer(bool write, std::uint8_t* data, DWORD size,
                                                    milliseconds bound)
{
    Transfer t;
    if (!event_) {
        t.error = ERROR_NOT_ENOUGH_MEMORY;
        return t;
    }
    OVERLAPPED ov{};
    ov.hEvent = event_.get();
    ::ResetEvent(ov.hEvent);
    const BOOL started = write ? ::WriteFile(handle(), data, size, nullptr, &ov)
                               : ::ReadFile(handle(), data, size, nullptr, &ov);
    if (!started && ::GetLastError() != ERROR_IO_PENDING) {
        t.error = ::GetLastError();
        return t;
    }
    if (::WaitForSingleObject(ov.hEvent, wait_ms(bound)) != WAIT_OBJECT_0) {
        ::CancelIoEx(handle(), &ov);
        t.timed_out = true;
    }
    // Waits for the cancelled transfer too: `ov` and `data` must outlive it.
    if (!::GetOverlappedResult(handle(), &ov, &t.bytes, TRUE)) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_OPERATION_ABORTED)
            t.timed_out = true;
        else
            t.error = e;
    }
    return t;
}

Written HandleTransport::write(std::span<const std::uint8_t> bytes, milliseconds stall_bound)
{
    std::size_t done = 0;
    auto deadline = Clock::now() + stall_bound;
    while (done < bytes.size()) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (left <= milliseconds::zero()) return {Code::Timeout, done};
        const auto n = static_cast<DWORD>(std::min(chunk_, bytes.size() - done));
        // WriteFile takes a non-const buffer but only reads it.
        const auto t = transfer(true, const_cast<std::uint8_t*>(bytes.data() + done), n, left);
        done += t.bytes;
        if (t.bytes > 0) deadline = Clock::now() + stall_bound;
        if (t.error != ERROR_SUCCESS) return {Code::WriteFailed, done, static_cast<int>(t.error)};
        if (!t.timed_out && t.bytes == 0) return {Code::WriteFailed, done, ERROR_WRITE_FAULT};
    }
    return {Code::Success, done};
}

void HandleTransport::discard_input()
{
    if (!readable_) return;
    std::uint8_t sink[512];
    for (int i = 0; i < 128; ++i) {  // at most 64 KiB of stale bytes
        const auto t = transfer(false, sink, sizeof sink, milliseconds::zero());
        if (t.bytes == 0 || t.error != ERROR_SUCCESS) return;
    }
}

Outcome<std::uint8_t> HandleTransport::read_byte(Clock::time_point deadline)
{
    if (!readable_) return Code::NoAnswer;
    for (;;) {
        const auto left =
            std::max(milliseconds::zero(), std::chrono::ceil<milliseconds>(deadline - Clock::now()));
        std::uint8_t b = 0;
        const auto t = transfer(false, &b, 1, left);
        if (t.bytes == 1) return b;
        if (t.error != ERROR_SUCCESS || t.timed_out || Clock::now() >= deadline) return Code::NoAnswer;
        ::Sleep(5);  // a device that completes reads at once with nothing
    }
}

}  // namespace tivren
