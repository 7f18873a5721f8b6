// What opening a source gives: the source, or why there is none.
#pragma once

#include <memory>
#include <string>

namespace vprinter {

template <class T>
struct Opened {
    std::unique_ptr<T> source;
    std::string error;
};

}  // namespace vprinter
