#include "common/wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace tivren::common {

WaitResult wait_for(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Slices of at most a second, so a clock that jumps cannot stretch the wait.
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1000)));
        if (r > 0) return {Waited::Ready, p.revents};
        if (r < 0 && errno != EINTR) return {Waited::Failed, 0};
        if (Clock::now() >= deadline) return {Waited::TimedOut, 0};
    }
}

}  // namespace tivren::common
