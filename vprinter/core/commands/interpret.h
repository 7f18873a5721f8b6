// Reading the stream: which command the bytes start with, and acting on it.
#pragma once

#include "core/framer.h"

namespace vprinter {

struct Engine;

// Interprets the command at the start of b: finds it in the command table,
// measures it by its rule in escpos/command_length.h and, once whole, hands
// it to its handler.
Step interpret(Engine& e, Bytes b);

}  // namespace vprinter
