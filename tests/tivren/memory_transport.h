// An in-memory transport: the tests' stand-in for a device under the printer object.
#pragma once

#include "transport.h"

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace tivren {

class MemoryTransport final : public Transport {
public:
    struct Shared {
        std::mutex m;
        std::vector<Bytes> writes;             // one entry a write() call
        std::deque<std::uint8_t> replies;      // read by read_byte
        Code next_write = Code::Success;       // what write() reports (and keeps reporting)
        std::size_t taken_before_failing = 0;  // bytes a failing write reports as taken
        int output_discards = 0;
        bool readable = true;
        int discards = 0;
        std::vector<milliseconds> busy_waits;  // wait_while_busy calls; nothing is waited
        Code drain = Code::Success;            // what drain() reports
        std::optional<std::size_t> dropped_by_drain;
    };

    explicit MemoryTransport(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

    Written write(std::span<const std::uint8_t> bytes, milliseconds stall_bound) override;
    std::size_t discard_output() override;
    bool readable() const override;
    void discard_input() override;
    Outcome<std::uint8_t> read_byte(Clock::time_point deadline) override;
    Code drain(milliseconds) override;
    std::optional<std::size_t> dropped_by_drain() const override;
    void wait_while_busy(milliseconds busy) override;

private:
    std::shared_ptr<Shared> s_;
};

}  // namespace tivren
