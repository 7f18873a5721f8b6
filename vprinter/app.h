// Runs tivren-vprinter as its options say: the composition root of the program.
#pragma once

#include "options.h"

namespace vprinter {

// Runs the printer as the options say; returns the exit status.
int run_printer(const Options& options, int& argc, char** argv);

}  // namespace vprinter
