// The transports of this platform, as the shared code sees them.
#pragma once

#include "handle_transport_win.h"
