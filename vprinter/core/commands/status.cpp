// Status requests answered in order as the engine reaches them: GS r, GS a,
// GS I, ESC u, ESC v. (DLE EOT and DLE DC4 are answered from the raw stream:
// RealtimeScanner; here they are only told apart from what this printer
// ignores.)
#include "core/engine.h"
#include "core/commands/handlers.h"

#include <escpos/status.h>
#include <symbols/status_replies.h>

#include <algorithm>
#include <string>

namespace vprinter::handlers {

namespace {

symbols::StatusSwitches switches(const Engine& e) { return symbols::status_switches(e.state); }

// A request this printer has no answer to gets none, as a printer gives none,
// and a warning, so that a host waiting for it knows why.
void send(Engine& e, const char* name, Bytes b, const std::optional<symbols::Reply>& reply)
{
    if (reply) return e.reply(*reply);
    e.warn(WarningCode::NotSupported, std::string(name) + " " + std::to_string(b[2]) +
                                          ": no such request on this printer; not answered");
}

}  // namespace

void transmit_status(Engine& e, Bytes b) { send(e, "GS r", b, symbols::gs_r_reply(b[2], switches(e))); }

void automatic_status_back(Engine& e, Bytes b) { e.reply(e.asb.enable(b[2], switches(e))); }

void transmit_printer_id(Engine& e, Bytes b) { send(e, "GS I", b, symbols::gs_i_reply(b[2], e.model)); }

void transmit_peripheral_status(Engine& e, Bytes b)
{
    send(e, "ESC u", b, symbols::esc_u_reply(b[2], switches(e)));
}

void transmit_paper_status(Engine& e, Bytes) { e.reply(symbols::esc_v_reply(switches(e))); }

void realtime_status(Engine& e, Bytes b)
{
    using escpos::status::kRequests;
    const auto n = static_cast<escpos::status::Request>(b[2]);
    if (std::find(kRequests.begin(), kRequests.end(), n) == kRequests.end())
        e.warn(WarningCode::NotSupported,
               "DLE EOT " + std::to_string(b[2]) + ": no such status on this printer; not answered");
}

void realtime_request(Engine& e, Bytes b)
{
    if (symbols::dle_enq(b[2]).kind == symbols::RealtimeAction::Kind::None)
        e.warn(WarningCode::NotSupported,
               "DLE ENQ " + std::to_string(b[2]) + ": no such request on this printer; ignored");
}

void realtime_command(Engine& e, Bytes b)
{
    constexpr std::uint8_t kBuzzer = 3;  // a n r t1 t2: sounds, no effect on paper
    if (b[2] == kBuzzer) return e.ignored(escpos::cmd::kRealTimeCommand);
    const std::string name = "DLE DC4 " + std::to_string(b[2]);
    if (symbols::dle_dc4_parameter_count(b[2]) == 0)
        return e.warn(WarningCode::NotSupported, name + ": no such function on this printer; ignored");
    const auto action = symbols::dle_dc4(b[2], b.subspan(3), switches(e));
    if (action.kind == symbols::RealtimeAction::Kind::None && action.reply.empty())
        e.warn(WarningCode::InvalidParameters, name + " with parameters out of range; ignored");
}

}  // namespace vprinter::handlers
