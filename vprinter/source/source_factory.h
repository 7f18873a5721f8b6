// The served source the command line names: a pseudo-terminal or a TCP port.
#pragma once

#include "opened.h"
#include "options.h"
#include "source/source.h"

namespace vprinter {

class Session;

// The source the options name (--pty or --tcp), serving into session.
Opened<Source> open_source(const Options& options, Session& session);

}  // namespace vprinter
