// The transports of this platform, as the shared code sees them.
#pragma once

#include "fd_transport.h"

namespace tivren {
// cups:QUEUE, one raw job from open to close (cups.cpp).
TransportPtr open_cups(const std::string& queue);
}  // namespace tivren
