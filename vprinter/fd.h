// The tree's one owned file descriptor, under the virtual printer's namespace.
#pragma once

#include "common/unique_fd.h"

namespace vprinter {

using tivren::common::UniqueFd;

}  // namespace vprinter
