// Serial lines through the Win32 communications functions.
#include "debug_log.h"
#include "handle_transport_win.h"

#include <escpos/nv_memory.h>

#include <algorithm>
#include <array>
#include <optional>

namespace tivren {
namespace {

constexpr std::array<std::int32_t, 18> kRates{300,    600,    1200,   1800,   2400,    4800,
                                              9600,   19200,  38400,  57600,  115200,  230400,
                                              460800, 500000, 576000, 921600, 1000000, 2000000};

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;
constexpr std::size_t kPacedChunk = 256;  // what an XOFF cannot stop stays small
constexpr milliseconds kDrainMargin{1000};

// Bits on the line for one character: start, data, parity, stop.
long frame_bits(const DCB& dcb)
{
    return 1 + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1 : 0) + (dcb.StopBits == ONESTOPBIT ? 1 : 2);
}

// Raw bytes, DTR and RTS up, nothing stops on errors; XON/XOFF from the
// printer is read by the transport itself, since the driver would also hold
// back DLE EOT, which a printer answers while it holds XOFF.
void make_raw(DCB& dcb)
{
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    dcb.XonChar = static_cast<char>(kXon);
    dcb.XoffChar = static_cast<char>(kXoff);
}

std::optional<DCB> line_settings(DCB dcb, const SerialSettings& s)
{
    make_raw(dcb);
    if (s.baud == 0) return dcb;  // speed and framing as the line has them
    if (std::find(kRates.begin(), kRates.end(), s.baud) == kRates.end() || s.data_bits < 5 ||
        s.data_bits > 8 || s.parity < 0 || s.parity > 2 || (s.stop_bits != 0 && s.stop_bits != 2) ||
        s.flow < 0 || s.flow > 2)
        return std::nullopt;
    dcb.BaudRate = static_cast<DWORD>(s.baud);
    dcb.ByteSize = static_cast<BYTE>(s.data_bits);
    dcb.fParity = s.parity != 0;
    dcb.Parity = s.parity == 0 ? NOPARITY : s.parity == 1 ? ODDPARITY : EVENPARITY;
    dcb.StopBits = s.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    if (s.flow == 1) {
        // Our side still says XOFF when its own input fills.
        dcb.fInX = TRUE;
        dcb.XonLim = 2048;
        dcb.XoffLim = 512;
    }
    if (s.flow == 2) {
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    }
    return dcb;
}

class SerialTransport final : public HandleTransport {
public:
    SerialTransport(UniqueHandle h, const DCB& dcb, bool software_flow)
        // A quarter of a second's worth of bytes at a time.
        : HandleTransport(std::move(h), true, std::max<std::size_t>(16, dcb.BaudRate / frame_bits(dcb) / 4)),
          dcb_(dcb), software_flow_(software_flow)
    {}

    Written write(std::span<const std::uint8_t> bytes, milliseconds stall_bound) override
    {
        return software_flow_ ? write_paced(bytes, stall_bound) : HandleTransport::write(bytes, stall_bound);
    }
    Written write_realtime(std::span<const std::uint8_t> bytes, milliseconds stall_bound) override
    {
        return HandleTransport::write(bytes, stall_bound);
    }
    void discard_input() override
    {
        // A purge would also lose an XON or XOFF the printer sent.
        if (software_flow_)
            take_flow_bytes();
        else
            ::PurgeComm(handle(), PURGE_RXCLEAR);
    }
    void discard_output() override { ::PurgeComm(handle(), PURGE_TXABORT | PURGE_TXCLEAR); }
    Outcome<std::uint8_t> read_byte(Clock::time_point deadline) override
    {
        for (;;) {
            const auto b = HandleTransport::read_byte(deadline);
            if (!b.ok() || !software_flow_ || !note_flow(b.value)) return b;
        }
    }
    void wait_while_busy(milliseconds busy) override
    {
        // The printer starts on the command once it has left the line; a
        // queue that does not empty in time is still sent, and counted from now.
        if (const auto queued = output_queue(); queued && *queued > 0)
            wait_queue_bounded(line_bound(*queued, milliseconds(0)));
        const auto ready_at = Clock::now() + busy + escpos::nv::kHostMargin;
        // The printer holds XOFF while it is busy; its XON ends the wait, even
        // for real-time requests, which otherwise go out under XOFF.
        const auto cap = software_flow_ ? ready_at + busy + escpos::nv::kHostMargin : ready_at;
        for (;;) {
            if (software_flow_) take_flow_bytes();
            const auto now = Clock::now();
            if (now >= cap || (now >= ready_at && !held_)) return;
            ::Sleep(10);
        }
    }
    Code drain(milliseconds floor) override
    {
        const auto queued = output_queue();
        if (!queued) return Code::Success;
        return wait_queue(line_bound(*queued, floor));
    }

private:
    // How long `queued` bytes take to leave the line, with a margin, within floor..kDrainCap.
    milliseconds line_bound(DWORD queued, milliseconds floor) const
    {
        if (dcb_.BaudRate == 0) return std::max(floor, kDrainCap);
        // In whole milliseconds, rounded up; the cap keeps the product from overflowing.
        const auto capped = std::min<long long>(queued, 1LL << 24);
        const long long line_ms = (capped * frame_bits(dcb_) * 1000 + dcb_.BaudRate - 1) / dcb_.BaudRate;
        return std::clamp(milliseconds(line_ms) + kDrainMargin, floor, std::max(floor, kDrainCap));
    }
    // True when the output queue emptied within `bound`.
    bool wait_queue_bounded(milliseconds bound)
    {
        const auto deadline = Clock::now() + bound;
        for (;;) {
            const auto left = output_queue();
            if (!left || *left == 0) return true;
            if (Clock::now() >= deadline) return false;
            ::Sleep(10);
        }
    }
    Code wait_queue(milliseconds bound)
    {
        if (wait_queue_bounded(bound)) return Code::Success;
        // Dropping the rest also keeps the close from waiting on the driver.
        discard_output();
        return Code::Timeout;
    }
    std::optional<DWORD> output_queue() const
    {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(handle(), &errors, &stat)) return std::nullopt;
        return stat.cbOutQue;
    }
    bool note_flow(std::uint8_t b)
    {
        if (b == kXoff)
            held_ = true;
        else if (b == kXon)
            held_ = false;
        else
            return false;
        return true;
    }
    // Reads what has arrived (at most 64 KiB), keeping only XON and XOFF.
    void take_flow_bytes()
    {
        std::uint8_t buf[512];
        for (int i = 0; i < 128; ++i) {
            DWORD errors = 0;
            COMSTAT stat{};
            if (!::ClearCommError(handle(), &errors, &stat) || stat.cbInQue == 0) return;
            const auto n = static_cast<DWORD>(std::min<std::size_t>(stat.cbInQue, sizeof buf));
            const auto t = transfer(false, buf, n, milliseconds(100));
            for (DWORD k = 0; k < t.bytes; ++k) note_flow(buf[k]);
            if (t.bytes == 0) return;
        }
    }
    // Ordinary data waits while the printer holds XOFF; the stall bound runs
    // from the last byte taken, as for any write.
    Written write_paced(std::span<const std::uint8_t> bytes, milliseconds stall_bound)
    {
        std::size_t done = 0;
        auto deadline = Clock::now() + stall_bound;
        while (done < bytes.size()) {
            take_flow_bytes();
            if (Clock::now() >= deadline) return {Code::Timeout, done};
            if (held_) {
                ::Sleep(5);
                continue;
            }
            const std::size_t n = std::min(kPacedChunk, bytes.size() - done);
            const auto w = HandleTransport::write(bytes.subspan(done, n), stall_bound);
            done += w.bytes;
            if (w.code != Code::Success) return {w.code, done, w.error};
            deadline = Clock::now() + stall_bound;
        }
        return {Code::Success, done};
    }

    DCB dcb_;
    bool software_flow_;
    bool held_ = false;  // the printer sent XOFF and no XON since
};

}  // namespace

TransportPtr make_serial(UniqueHandle h, const SerialSettings& s, const std::string& path)
{
    DCB current{};
    current.DCBlength = sizeof current;
    if (!::GetCommState(h.get(), &current)) {
        debug_errno("open", path, static_cast<int>(::GetLastError()));
        return nullptr;
    }
    const auto wanted = line_settings(current, s);
    if (!wanted) {
        debug_failure("open", path, "unsupported serial settings");
        return nullptr;
    }
    DCB dcb = *wanted;
    // No timeouts: a transfer waits until done, and every wait is bounded by
    // the transport, which cancels it.
    COMMTIMEOUTS none{};
    if (!::SetCommState(h.get(), &dcb) || !::SetCommTimeouts(h.get(), &none)) {
        debug_errno("open", path, static_cast<int>(::GetLastError()));
        return nullptr;
    }
    ::PurgeComm(h.get(), PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    return std::make_unique<SerialTransport>(std::move(h), dcb, s.baud != 0 && s.flow == 1);
}

}  // namespace tivren
