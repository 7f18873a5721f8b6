// Status requests answered in order as the engine reaches them: GS r, GS a,
// GS I, ESC u, ESC v. (DLE EOT and DLE DC4 are answered from the raw stream:
// RealtimeScanner.)
#include "core/engine.h"
#include "core/commands/handlers.h"

#include <symbols/status_replies.h>

namespace vprinter::handlers {

namespace {

void send(Engine& e, const std::optional<symbols::Reply>& reply)
{
    if (reply) e.reply(*reply);
}

symbols::StatusSwitches switches(const Engine& e) { return symbols::status_switches(e.state); }

}  // namespace

void transmit_status(Engine& e, Bytes b) { send(e, symbols::gs_r_reply(b[2], switches(e))); }

void automatic_status_back(Engine& e, Bytes b) { e.reply(e.asb.enable(b[2], switches(e))); }

void transmit_printer_id(Engine& e, Bytes b) { send(e, symbols::gs_i_reply(b[2], e.model)); }

void transmit_peripheral_status(Engine& e, Bytes b) { send(e, symbols::esc_u_reply(b[2], switches(e))); }

void transmit_paper_status(Engine& e, Bytes) { e.reply(symbols::esc_v_reply(switches(e))); }

}  // namespace vprinter::handlers
