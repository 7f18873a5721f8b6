// Serial lines through the Win32 communications functions.
#include "debug_log.h"
#include "handle_transport_win.h"
#include "serial_line.h"

#include <algorithm>
#include <optional>

namespace tivren {
namespace {

line::Framing framing(const DCB& dcb)
{
    return {static_cast<long>(dcb.BaudRate), dcb.ByteSize, dcb.Parity != NOPARITY,
            dcb.StopBits == ONESTOPBIT ? 1 : 2};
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
    dcb.XonChar = static_cast<char>(line::kXon);
    dcb.XoffChar = static_cast<char>(line::kXoff);
}

std::optional<DCB> line_settings(DCB dcb, const SerialSettings& s)
{
    make_raw(dcb);
    if (s.baud == 0) return dcb;  // speed and framing as the line has them
    if (!line::unsupported_setting(s).empty()) return std::nullopt;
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
        : HandleTransport(std::move(h), true,
                          std::max<std::size_t>(16, dcb.BaudRate / framing(dcb).bits() / 4)),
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
    std::size_t discard_output() override { return discard().value_or(0); }
    Outcome<std::uint8_t> read_byte(Clock::time_point deadline) override
    {
        for (;;) {
            const auto b = HandleTransport::read_byte(deadline);
            if (!b.ok() || !software_flow_ || !flow_.note(b.value)) return b;
        }
    }
    void wait_while_busy(milliseconds busy) override
    {
        // The printer starts on the command once it has left the line; a
        // queue that does not empty in time is still sent, and counted from now.
        if (const auto queued = output_queue(); queued && *queued > 0)
            wait_queue_bounded(line_bound(*queued, milliseconds(0)));
        const line::BusyWait wait(Clock::now(), busy);
        // The printer holds XOFF while it is busy; its XON ends the wait, even
        // for real-time requests, which otherwise go out under XOFF.
        for (;;) {
            if (software_flow_) take_flow_bytes();
            if (wait.over(Clock::now(), flow_.held())) return;
            ::Sleep(10);
        }
    }
    Code drain(milliseconds floor) override
    {
        const auto queued = output_queue();
        if (!queued) return Code::Success;
        const auto drained = line::drain_output(*this, line_bound(*queued, floor));
        dropped_ = drained.dropped;
        return drained.code;
    }
    std::optional<std::size_t> dropped_by_drain() const override { return dropped_; }

    // What line::drain_output asks of a line.
    std::optional<std::size_t> queued() const { return output_queue(); }
    std::optional<std::size_t> discard()
    {
        const auto queued = output_queue();
        ::PurgeComm(handle(), PURGE_TXABORT | PURGE_TXCLEAR);
        return queued;
    }
    void pause() const { ::Sleep(10); }

private:
    milliseconds line_bound(DWORD queued, milliseconds floor) const
    {
        return line::drain_bound(framing(dcb_), queued, floor);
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
    std::optional<DWORD> output_queue() const
    {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(handle(), &errors, &stat)) return std::nullopt;
        return stat.cbOutQue;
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
            for (DWORD k = 0; k < t.bytes; ++k) flow_.note(buf[k]);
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
            if (flow_.held()) {
                ::Sleep(5);
                continue;
            }
            const std::size_t n = std::min(line::kPacedChunk, bytes.size() - done);
            const auto w = HandleTransport::write(bytes.subspan(done, n), stall_bound);
            done += w.bytes;
            if (w.code != Code::Success) return {w.code, done, w.error};
            deadline = Clock::now() + stall_bound;
        }
        return {Code::Success, done};
    }

    DCB dcb_;
    bool software_flow_;
    line::Flow flow_;
    std::optional<std::size_t> dropped_;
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
    if (const auto why = line::unsupported_setting(s); !why.empty()) {
        debug_failure("open", path, "unsupported serial settings: " + why);
        return nullptr;
    }
    const auto wanted = line_settings(current, s);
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
