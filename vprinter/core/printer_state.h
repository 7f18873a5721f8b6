// The printer's switches that status requests report.
#pragma once

namespace vprinter {

// What DLE EOT reports; set from the command line or while running.
struct PrinterState {
    bool offline = false;
    bool cover_open = false;
    bool paper_near_end = false;
    bool paper_out = false;
    bool drawer_open = false;
    bool cutter_error = false;
    bool error = false;  // an unrecoverable error
};

// Whether a printer in this state stops printing (goes offline): paper out,
// cover open, an error, or offline as such. Near-end alone does not stop it.
constexpr bool stops_printing(const PrinterState& s)
{
    return s.offline || s.cover_open || s.paper_out || s.cutter_error || s.error;
}

}  // namespace vprinter
