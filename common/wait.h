// Waiting on one descriptor until a deadline.
#pragma once

#include <chrono>

namespace tivren::common {

using Clock = std::chrono::steady_clock;

enum class Waited { Ready, TimedOut, Failed };

struct WaitResult {
    Waited waited = Waited::TimedOut;
    short revents = 0;  // when Ready
};

// poll(2) for `events` until `deadline`, resumed after signals; Failed only
// when poll itself fails. Readiness includes POLLERR/POLLHUP in revents.
WaitResult wait_for(int fd, short events, Clock::time_point deadline);

}  // namespace tivren::common
