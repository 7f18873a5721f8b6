// The tree's one owned file descriptor, under the library's namespace.
#pragma once

#include "common/unique_fd.h"

namespace tivren {

using common::UniqueFd;

}  // namespace tivren
