// How tivren-vprinter ends: the one table of exit statuses (README.md, "Exit status").
#pragma once

#include <array>
#include <string_view>

namespace vprinter {

enum class ExitStatus : int {
    ok = 0,
    failed = 1,     // could not start, or a receipt or its files could not be written
    bad_usage = 2,  // the command line, a mask file or a fault script is wrong
    warning = 3,    // --strict: the engine warned
    different = 4,  // --expect: a receipt differs from its approved one
    missing = 5,    // --expect: an approved receipt was not printed
    extra = 6,      // --expect: a receipt has no approved one
};

struct ExitStatusRow {
    ExitStatus status;
    std::string_view meaning;
};

// When several apply, the first in this order is the exit status.
inline constexpr std::array<ExitStatusRow, 7> exit_statuses{{
    {ExitStatus::failed, "could not start, or a receipt or one of its files could not be written"},
    {ExitStatus::bad_usage, "bad usage: the command line, a mask file or a fault script"},
    {ExitStatus::different, "--expect: a receipt differs from its approved one"},
    {ExitStatus::missing, "--expect: an approved receipt was not printed"},
    {ExitStatus::extra, "--expect: a receipt was printed that has no approved one"},
    {ExitStatus::warning, "--strict: the printer warned"},
    {ExitStatus::ok, "done"},
}};

// The status of a run to which all of `seen` applied.
template <class Seen>
constexpr int exit_status_of(Seen seen)
{
    for (const auto& row : exit_statuses)
        if (seen(row.status)) return static_cast<int>(row.status);
    return 0;
}

}  // namespace vprinter
