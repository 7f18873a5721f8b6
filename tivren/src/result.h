// Result codes as a C++ type, and the byte buffer every encoder produces.
#pragma once

#include "TivrenFuncs.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tivren {

enum class Code : std::int32_t {
    OpenFailed = POS_OPEN_FAILED,
    Success = POS_SUCCESS,
    // POS_Open only: opened, but the port open before could not end its job.
    OpenedPreviousJobCut = POS_OPENED_PREVIOUS_JOB_CUT,
    NotOpen = POS_ERR_NOT_OPEN,
    BadArgument = POS_ERR_BAD_ARGUMENT,
    WriteFailed = POS_ERR_WRITE,
    Timeout = POS_ERR_TIMEOUT,
    File = POS_ERR_FILE,
    Bitmap = POS_ERR_BITMAP,
    NoAnswer = POS_ERR_NO_ANSWER,
    Internal = POS_ERR_INTERNAL,
};

using Bytes = std::vector<std::uint8_t>;

// A value or the code saying why there is none.
template <class T>
struct Outcome {
    Code code = Code::Success;
    T value{};

    Outcome(T v) : value(std::move(v)) {}  // NOLINT: implicit on purpose
    Outcome(Code c) : code(c) {}           // NOLINT
    bool ok() const { return code == Code::Success; }
};

}  // namespace tivren
