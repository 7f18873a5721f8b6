#include "symbols/status_replies.h"

#include "symbols/code_pages.h"

#include <escpos/command_length.h>

#include <algorithm>

namespace vprinter::symbols {

namespace {

// A printer stops (goes offline) while its cover is open or its paper is out.
bool is_offline(const StatusSwitches& s) { return s.offline || s.cover_open || s.paper_out; }

std::uint8_t paper_sensor_byte(const StatusSwitches& s)
{
    std::uint8_t b = 0;
    if (s.paper_near_end || s.paper_out) b |= 0x03;
    if (s.paper_out) b |= 0x0C;
    return b;
}

std::uint8_t drawer_byte(const StatusSwitches& s) { return s.drawer_open ? 0x01 : 0x00; }

// '_' text NUL, with the text kept to printable ASCII so it cannot end early.
Reply information_reply(const std::string& text)
{
    constexpr std::size_t kMaxText = 80;
    Reply r{0x5F};
    for (char c : text) {
        if (r.size() > kMaxText) break;
        if (c >= 0x20 && c < 0x7F) r.push_back(static_cast<std::uint8_t>(c));
    }
    r.push_back(0x00);
    return r;
}

}  // namespace

std::optional<Reply> gs_r_reply(std::uint8_t n, const StatusSwitches& s)
{
    if (n == 1 || n == 49) return Reply{paper_sensor_byte(s)};
    if (n == 2 || n == 50) return Reply{drawer_byte(s)};
    return std::nullopt;
}

std::optional<Reply> esc_u_reply(std::uint8_t n, const StatusSwitches& s)
{
    if (n == 0 || n == 48) return Reply{drawer_byte(s)};
    return std::nullopt;
}

Reply esc_v_reply(const StatusSwitches& s) { return Reply{paper_sensor_byte(s)}; }

std::array<std::uint8_t, 4> asb_status(const StatusSwitches& s)
{
    std::array<std::uint8_t, 4> b{0x10, 0x00, 0x00, 0x00};  // bit 4 of the first byte is always on
    if (s.drawer_open) b[0] |= 0x04;
    if (is_offline(s)) b[0] |= 0x08;
    if (s.cover_open) b[0] |= 0x20;
    if (s.cutter_error) b[1] |= 0x08;
    if (s.error) b[1] |= 0x20;
    b[2] = paper_sensor_byte(s);
    return b;
}

std::array<std::uint8_t, 4> AutoStatusBack::watched(const StatusSwitches& s) const
{
    const auto b = asb_status(s);
    std::array<std::uint8_t, 4> mask{};
    if (items_ & 0x01) mask[0] |= 0x04;
    if (items_ & 0x02) mask[0] |= 0x68;
    if (items_ & 0x04) mask[1] |= 0x6F;
    if (items_ & 0x08) mask[2] |= 0x0F;
    for (std::size_t i = 0; i < 4; ++i) mask[i] &= b[i];
    return mask;
}

Reply AutoStatusBack::enable(std::uint8_t n, const StatusSwitches& now)
{
    items_ = n & 0x0F;
    if (!enabled()) return {};
    last_ = watched(now);
    const auto b = asb_status(now);
    return Reply(b.begin(), b.end());
}

Reply AutoStatusBack::update(const StatusSwitches& now)
{
    if (!enabled()) return {};
    const auto w = watched(now);
    if (w == last_) return {};
    last_ = w;
    const auto b = asb_status(now);
    return Reply(b.begin(), b.end());
}

std::optional<Reply> gs_i_reply(std::uint8_t n, const PrinterModel& m)
{
    constexpr std::uint8_t kIdBits = 0x6F;  // bits 4 and 7 stay off in a one-byte ID
    switch (n) {
    case 1:
    case 49:
        return Reply{static_cast<std::uint8_t>(m.model_id & kIdBits)};
    case 2:
    case 50:
        return Reply{
            static_cast<std::uint8_t>((m.multibyte_characters ? 0x01 : 0) | (m.autocutter ? 0x02 : 0))};
    case 3:
    case 51:
        return Reply{static_cast<std::uint8_t>(m.rom_version_id & kIdBits)};
    case 65:
        return information_reply(m.firmware);
    case 66:
        return information_reply(m.maker);
    case 67:
        return information_reply(m.name);
    case 68:
        return information_reply(m.serial);
    case 69:
        return information_reply(m.multilingual_font);
    default:
        return std::nullopt;
    }
}

bool PrinterModel::has_code_page(int page) const
{
    if (!code_page_known(page)) return false;
    return code_pages.empty() || std::binary_search(code_pages.begin(), code_pages.end(), page);
}

std::vector<PrinterModel> printer_models()
{
    const PrinterModel wide;
    PrinterModel narrow;
    narrow.name = "TV-58";
    narrow.serial = "TV58000001";
    narrow.model_id = 0x21;
    narrow.autocutter = false;
    narrow.paper_mm = 58;
    narrow.paper_dots = 384;
    PrinterModel coarse;
    coarse.name = "TV-72";
    coarse.serial = "TV72000001";
    coarse.model_id = 0x22;
    coarse.dpi = 180;
    coarse.paper_dots = 512;
    return {wide, narrow, coarse};
}

std::optional<PrinterModel> printer_model_named(std::string_view name)
{
    for (auto& m : printer_models())
        if (m.name == name) return std::move(m);
    return std::nullopt;
}

RealtimeAction dle_enq(std::uint8_t n)
{
    RealtimeAction a;
    if (n == 1) a.kind = RealtimeAction::Kind::Recover;
    if (n == 2) a.kind = RealtimeAction::Kind::RecoverAndClearBuffers;
    return a;
}

StatusSwitches after_recovery(StatusSwitches s)
{
    if (!s.error) s.cutter_error = false;
    return s;
}

std::size_t dle_dc4_parameter_count(std::uint8_t fn) { return escpos::form::realtime_command_parameters(fn); }

RealtimeAction dle_dc4(std::uint8_t fn, std::span<const std::uint8_t> args, const StatusSwitches& s)
{
    RealtimeAction a;
    if (args.size() != dle_dc4_parameter_count(fn) || args.empty()) return a;
    switch (fn) {
    case 1:
        if (args[0] > 1 || args[1] < 1 || args[1] > 8) return a;
        a.kind = RealtimeAction::Kind::DrawerPulse;
        a.drawer_pin = args[0] == 0 ? 2 : 5;
        a.pulse_ms = args[1] * 100;
        return a;
    case 2:
        if (args[0] != 1 || args[1] != 8) return a;
        a.kind = RealtimeAction::Kind::PowerOff;
        a.reply = {0x3B, 0x30, 0x00};
        return a;
    case 7:
        if (args[0] == 1) {
            const auto b = asb_status(s);
            a.reply.assign(b.begin(), b.end());
        }
        return a;
    case 8: {
        constexpr std::array<std::uint8_t, 7> kKey{1, 3, 20, 1, 6, 2, 8};
        if (!std::equal(kKey.begin(), kKey.end(), args.begin())) return a;
        a.kind = RealtimeAction::Kind::ClearBuffers;
        a.reply = {0x37, 0x25, 0x00};
        return a;
    }
    default:
        return a;
    }
}

}  // namespace vprinter::symbols
