// The transports of this platform, as the shared code sees them.
#pragma once

#include "fd_transport.h"
