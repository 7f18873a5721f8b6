// Replies to the status requests receipt software sends (GS r, GS a, GS I,
// ESC u, ESC v, DLE ENQ, DLE DC4), computed from a copy of the printer's
// switches. Pure functions; the engine sends what they return.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vprinter::symbols {

struct StatusSwitches {
    bool offline = false;
    bool cover_open = false;
    bool paper_near_end = false;
    bool paper_out = false;
    bool drawer_open = false;  // reported as drawer kick-out connector pin 3 high
    bool cutter_error = false;
    bool error = false;  // unrecoverable
};

// The one place the engine's state becomes StatusSwitches: any struct with
// the fields of vprinter::PrinterState.
template <class State>
StatusSwitches status_switches(const State& s)
{
    return {.offline = s.offline,
            .cover_open = s.cover_open,
            .paper_near_end = s.paper_near_end,
            .paper_out = s.paper_out,
            .drawer_open = s.drawer_open,
            .cutter_error = s.cutter_error,
            .error = s.error};
}

using Reply = std::vector<std::uint8_t>;

// GS r n: n = 1/49 paper sensor, 2/50 drawer kick-out connector; nullopt
// (no reply) for any other n.
std::optional<Reply> gs_r_reply(std::uint8_t n, const StatusSwitches& s);
// ESC u n (n = 0/48): the drawer connector byte. ESC v: the paper sensor byte.
std::optional<Reply> esc_u_reply(std::uint8_t n, const StatusSwitches& s);
Reply esc_v_reply(const StatusSwitches& s);

// The four bytes of automatic status back, also sent by DLE DC4 7 1.
std::array<std::uint8_t, 4> asb_status(const StatusSwitches& s);

// GS a n and what follows it: the status goes out when enabled and again
// whenever an enabled item changes, until GS a 0.
class AutoStatusBack {
public:
    // GS a n: bit 0 drawer, 1 online/offline, 2 errors, 3 paper sensor.
    Reply enable(std::uint8_t n, const StatusSwitches& now);
    // The status when an enabled item differs from what was last sent.
    Reply update(const StatusSwitches& now);
    bool enabled() const { return items_ != 0; }

private:
    std::array<std::uint8_t, 4> watched(const StatusSwitches& s) const;

    std::uint8_t items_ = 0;
    std::array<std::uint8_t, 4> last_{};
};

// What GS I tells about the printer, and the head it is sold with (the
// program's defaults for the paper, resolution and width). The defaults
// describe an 80 mm, 203 dpi thermal receipt printer with a cutter and
// GB18030 characters.
struct PrinterModel {
    std::string maker = "Tivren";
    std::string name = "TV-80";
    std::string serial = "TV80000001";
    std::string firmware = "1.00";
    std::string multilingual_font = "CHINA GB18030";
    std::uint8_t model_id = 0x20;
    std::uint8_t rom_version_id = 0x01;
    bool multibyte_characters = true;
    bool autocutter = true;
    int paper_mm = 80;
    int dpi = 203;
    int paper_dots = 576;
    // The ESC t pages it has, ascending; empty: every page the engine knows.
    std::vector<int> code_pages;
    bool has_code_page(int page) const;
};

// The models --model can name, the default first: "TV-80" (80 mm, 203 dpi,
// 576 dots, cutter), "TV-58" (58 mm, 203 dpi, 384 dots, no cutter) and
// "TV-72" (80 mm, 180 dpi, 512 dots, cutter), each with every code page.
std::vector<PrinterModel> printer_models();
// One of them by its exact name; nullopt for any other name.
std::optional<PrinterModel> printer_model_named(std::string_view name);

// GS I n: 1/49 model ID, 2/50 type ID, 3/51 ROM version ID (one byte, bits 4
// and 7 off); 65 firmware, 66 maker, 67 model, 68 serial, 69 multilingual
// font, each as '_' text NUL. nullopt (no reply) for any other n.
std::optional<Reply> gs_i_reply(std::uint8_t n, const PrinterModel& model);

struct RealtimeAction {
    enum class Kind { None, Recover, RecoverAndClearBuffers, DrawerPulse, PowerOff, ClearBuffers };
    Kind kind = Kind::None;
    int drawer_pin = 0;  // 2 or 5
    int pulse_ms = 0;    // on time, and as long off
    Reply reply;
};

// DLE ENQ n: 1 recover from a recoverable error, 2 the same after clearing
// the buffers; Kind::None for any other n.
RealtimeAction dle_enq(std::uint8_t n);
// The switches after a recovery: a cutter error is recoverable, an
// unrecoverable error stays.
StatusSwitches after_recovery(StatusSwitches s);

// Bytes of DLE DC4 after fn, by fn; 0 for an unknown fn.
std::size_t dle_dc4_parameter_count(std::uint8_t fn);
// DLE DC4 fn and its parameters (args excludes fn): 1 m t drawer pulse,
// 2 1 8 power-off (notice 3B 30 00), 7 1 basic status (the four ASB bytes),
// 8 1 3 20 1 6 2 8 clear buffers (answer 37 25 00). Parameters out of range
// give Kind::None and no reply, as the printer ignores them.
RealtimeAction dle_dc4(std::uint8_t fn, std::span<const std::uint8_t> args, const StatusSwitches& s);

}  // namespace vprinter::symbols
