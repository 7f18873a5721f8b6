#include "printer.h"

#include "debug_log.h"
#include "ports.h"

#include <escpos/command.h>
#include <escpos/nv_memory.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tivren {

Printer& the_printer()
{
    static Printer printer;
    return printer;
}

Code Printer::close_locked()
{
    // A failed port's queue was dropped already; draining it could only wait.
    const Code drained = port_ && failed_ == Code::Success ? port_->drain(kDrainBound) : Code::Success;
    if (drained == Code::Timeout) {
        debug_failure("close", name_, "queued bytes did not leave in time; dropped");
        if (const auto dropped = port_->dropped_by_drain(); !dropped)
            debug_failure("close", name_,
                          "the port does not say how many bytes it dropped; the printer may take the next "
                          "job as data");
        else if (*dropped > 0)
            note_cut_locked(*dropped);
    } else if (drained != Code::Success) {
        debug_failure("close", name_, "the port refused the end of the job or went away; the job is cut");
    }
    sent_.clear();
    port_.reset();
    failed_ = Code::Success;
    page_ = PageGeometry{};
    page_mode_ = PageMode{};
    reply_outstanding_ = false;
    return drained;
}

Code Printer::open(const char* name, const SerialSettings& settings)
{
    std::lock_guard lock(m_);
    const bool cut = port_ && close_locked() != Code::Success;
    if (name == nullptr) {
        debug_failure("open", "(null)", "no port name");
        return Code::OpenFailed;
    }
    const auto target = resolve_port(name);
    if (!target) {
        debug_failure("open", name, unknown_port_reason(name));
        return Code::OpenFailed;
    }
    name_ = name;
    const Code opened = replace_locked(open_target(*target, settings), *target);
    return opened == Code::Success && cut ? Code::OpenedPreviousJobCut : opened;
}

Code Printer::adopt(TransportPtr transport, const PortTarget& target)
{
    std::lock_guard lock(m_);
    const bool cut = port_ && close_locked() != Code::Success;
    name_ = "(adopted)";
    const Code opened = replace_locked(std::move(transport), target);
    return opened == Code::Success && cut ? Code::OpenedPreviousJobCut : opened;
}

Code Printer::replace_locked(TransportPtr port, const PortTarget& target)
{
    port_ = std::move(port);
    target_ = port_identity(target);
    if (port_ && !repair_locked()) port_.reset();
    return port_ ? Code::Success : Code::OpenFailed;
}

void Printer::note_cut_locked(std::size_t dropped)
{
    const auto missing = sent_.missing(dropped);
    if (!missing) {
        debug_failure("write", name_,
                      "cut inside a command not known here; the printer may take the next job as data");
        return;
    }
    if (*missing == 0) return;  // cut between commands
    std::erase_if(repairs_, [&](const Repair& r) { return r.port == target_; });
    if (repairs_.size() >= kRepairsKept) {
        debug_failure("write", repairs_.front().name,
                      "forgetting the command cut short there: too many ports wait for one");
        repairs_.erase(repairs_.begin());
    }
    repairs_.push_back(Repair{target_, name_, *missing});
    debug_failure("write", name_,
                  "a command was cut " + std::to_string(*missing) +
                      " bytes short; they follow at the next open of this port");
}

bool Printer::repair_locked()
{
    const auto it =
        std::find_if(repairs_.begin(), repairs_.end(), [&](const Repair& r) { return r.port == target_; });
    if (it == repairs_.end()) return true;
    const Repair repair = *it;
    repairs_.erase(it);  // tried once: a port that does not take it is not opened
    Bytes bytes(repair.filler, 0x00);
    const auto reset = escpos::cmd::kInitialize.bytes();
    bytes.insert(bytes.end(), reset.begin(), reset.end());
    const Written w = port_->write(bytes, kWriteStallBound);
    sent_.sent(bytes, w.bytes);
    if (w.code != Code::Success) {
        debug_failure("open", name_,
                      "the printer did not take the end of the command cut short on " + repair.name);
        return false;
    }
    debug_failure("open", name_,
                  "completed the command cut short on " + repair.name + " with " +
                      std::to_string(repair.filler) + " filler bytes, then ESC @");
    return true;
}

Code Printer::close()
{
    std::lock_guard lock(m_);
    if (!port_) return Code::NotOpen;
    return close_locked();
}

Code Printer::usable_locked() const
{
    if (!port_) return Code::NotOpen;
    return failed_;
}

void Printer::fail_locked(Code why)
{
    // The printer holds the head of a command whose tail must never follow.
    note_cut_locked(port_->discard_output());
    failed_ = why;
}

Code Printer::write_locked(std::span<const std::uint8_t> bytes)
{
    if (const Code c = usable_locked(); c != Code::Success) return c;
    const Written w = port_->write(bytes, kWriteStallBound);
    sent_.sent(bytes, w.bytes);
    if (w.code != Code::Success) {
        if (w.code == Code::Timeout)
            debug_failure("write", name_,
                          "no byte taken for " + std::to_string(kWriteStallBound.count()) + " ms");
        else
            debug_errno("write", name_, w.error);
        failed_ = w.code;
        note_cut_locked(port_->discard_output());
    }
    return w.code;
}

Code Printer::write_nv_locked(std::span<const std::uint8_t> bytes, std::size_t nv_bytes)
{
    const Code c = write_locked(bytes);
    // The printer takes nothing while it writes its flash, so nothing else may
    // be sent until it is done; the lock keeps every other call waiting.
    if (c != Code::Success) return c;
    const auto busy = escpos::nv::write_time(nv_bytes);
    port_->wait_while_busy(busy);
    if (!port_->ready_needs_reply()) return Code::Success;
    // What the connection acknowledged may still wait in front of the printer:
    // it is done when it answers a status request again.
    if (printer_answers_locked(Clock::now() + busy + kReadyReplyBound)) return Code::Success;
    debug_failure("write", name_,
                  "the printer did not answer within " + std::to_string((busy + kReadyReplyBound).count()) +
                      " ms after writing its flash memory");
    reply_outstanding_ = true;
    return Code::NoAnswer;
}

bool Printer::printer_answers_locked(Clock::time_point deadline)
{
    const auto request = enc::status_request(1);
    for (int asked = 0; Clock::now() < deadline; ++asked) {
        // Answers to the earlier requests may still come.
        if (asked > 0) reply_outstanding_ = true;
        port_->discard_input();
        const auto step = std::min(deadline, Clock::now() + kStatusReplyBound);
        const Written w = port_->write_realtime(request, kStatusReplyBound);
        sent_.sent(request, w.bytes);
        if (w.code != Code::Success) return false;
        for (;;) {
            const auto reply =
                Clock::now() < step ? port_->read_byte(step) : Outcome<std::uint8_t>(Code::NoAnswer);
            if (!reply.ok()) break;
            if (enc::is_status_reply(reply.value)) return true;
        }
    }
    return false;
}

Code Printer::send_nv_write(const Outcome<Bytes>& encoded, std::size_t nv_bytes)
{
    if (!encoded.ok()) return encoded.code;
    std::lock_guard lock(m_);
    return write_nv_locked(encoded.value, nv_bytes);
}

Code Printer::send(const Outcome<Bytes>& encoded)
{
    if (!encoded.ok()) return encoded.code;
    std::lock_guard lock(m_);
    return write_locked(encoded.value);
}

template <class Done>
Code Printer::send_tracked(const Outcome<Bytes>& encoded, Done done)
{
    if (!encoded.ok()) return encoded.code;
    std::lock_guard lock(m_);
    const Code c = write_locked(encoded.value);
    if (c == Code::Success) done(page_mode_);
    return c;
}

Code Printer::place(const Outcome<Bytes>& encoded)
{
    return send_tracked(encoded, [](PageMode& m) { m.data_placed(); });
}

Code Printer::set_mode(std::int32_t mode)
{
    return send_tracked(enc::set_mode(mode), [mode](PageMode& m) { m.mode_set(mode); });
}

Code Printer::page_print()
{
    return send_tracked(enc::page_print(), [](PageMode& m) { m.printed_or_cleared(); });
}

Code Printer::page_clear()
{
    return send_tracked(enc::page_clear(), [](PageMode& m) { m.printed_or_cleared(); });
}

Outcome<Bytes> Printer::in_standard_mode_locked(Outcome<Bytes> encoded) const
{
    if (!encoded.ok() || !page_mode_.active()) return encoded;
    auto bytes = enc::leave_page_mode(page_mode_.unprinted());
    bytes.value.insert(bytes.value.end(), encoded.value.begin(), encoded.value.end());
    return bytes;
}

Code Printer::print_flash_image(std::int32_t image, std::int32_t x, std::int32_t scale)
{
    const auto encoded = enc::print_flash_image(image, x, scale);
    if (!encoded.ok()) return encoded.code;
    std::lock_guard lock(m_);
    const auto bytes = in_standard_mode_locked(encoded);
    if (!bytes.ok()) return bytes.code;
    const Code c = write_locked(bytes.value);
    if (c == Code::Success) page_mode_.left();
    return c;
}

bool Printer::settle_locked()
{
    const auto cap = Clock::now() + kStatusSettleCap;
    for (;;) {
        const auto now = Clock::now();
        if (now >= cap) return false;
        if (!port_->read_byte(now + kStatusQuietGap).ok()) return true;
    }
}

Code Printer::query_status(std::uint8_t& status)
{
    std::lock_guard lock(m_);
    if (!port_) return Code::NotOpen;
    if (failed_ != Code::Success || !port_->readable()) return Code::NoAnswer;
    if (reply_outstanding_) {
        if (!settle_locked()) {
            debug_failure("status", name_, "the line did not fall quiet");
            return Code::NoAnswer;
        }
        reply_outstanding_ = false;
    }
    std::array<std::uint8_t, 4> replies{};
    for (int n = 1; n <= 4; ++n) {
        // Whatever came before the request cannot be its answer.
        port_->discard_input();
        const auto deadline = Clock::now() + kStatusReplyBound;
        const auto request = enc::status_request(n);
        const Written w = port_->write_realtime(request, kStatusReplyBound);
        sent_.sent(request, w.bytes);
        // A request the line did not take at all cut nothing off: no answer, port still good.
        if (w.code == Code::Timeout && w.bytes == 0) {
            debug_failure("status", name_, "the request was not taken");
            return Code::NoAnswer;
        }
        if (w.code != Code::Success) {
            debug_errno("status", name_, w.error);
            fail_locked(w.code);
            return w.code;
        }
        for (;;) {
            // Bytes that keep coming are no answer either: the step ends at its deadline.
            const auto reply =
                Clock::now() < deadline ? port_->read_byte(deadline) : Outcome<std::uint8_t>(Code::NoAnswer);
            if (!reply.ok()) {
                reply_outstanding_ = true;
                debug_failure("status", name_, "no reply to DLE EOT " + std::to_string(n));
                return Code::NoAnswer;
            }
            // Anything without the fixed bits of a status byte is not the answer.
            if (enc::is_status_reply(reply.value)) {
                replies[n - 1] = reply.value;
                break;
            }
        }
    }
    status = enc::compose_status(replies);
    return Code::Success;
}

Code Printer::download_nv_images(std::span<const std::string_view> names, Conversion conversion)
{
    if (names.empty() || names.size() > 255) return Code::BadArgument;
    std::lock_guard lock(m_);
    if (const Code c = usable_locked(); c != Code::Success) return c;
    const auto images = load_mono_images(names, conversion);
    if (!images.ok()) return images.code;
    // A printer skips a definition larger than its NV area and keeps its old images.
    if (const auto data = enc::nv_image_data_bytes(images.value); data > escpos::limits::kMaxNvImagesBytes) {
        debug_failure("flash", name_,
                      std::to_string(data) + " bytes of image data; printers keep at most " +
                          std::to_string(escpos::limits::kMaxNvImagesBytes) + "; nothing sent");
        return Code::Bitmap;
    }
    const auto nv = enc::nv_images(images.value);
    if (!nv.ok()) return nv.code;
    // The busy time is that of FS q, not of the page-mode exit in front of it.
    const auto bytes = in_standard_mode_locked(nv);
    if (!bytes.ok()) return bytes.code;
    const Code c = write_nv_locked(bytes.value, nv.value.size());
    if (c == Code::Success) page_mode_.left();
    return c;
}

Code Printer::download_ram_image(std::string_view name, std::int32_t image)
{
    if (image < 0 || image > 99) return Code::BadArgument;
    std::lock_guard lock(m_);
    if (const Code c = usable_locked(); c != Code::Success) return c;
    auto gray = load_bitmap(name);
    if (!gray.ok()) return gray.code;
    const auto bytes = enc::ram_image(image, to_mono(gray.value, Conversion::Threshold));
    if (!bytes.ok()) return bytes.code;
    return write_locked(bytes.value);
}

Code Printer::set_motion_unit(std::int32_t horizontal, std::int32_t vertical)
{
    const auto bytes = enc::motion_unit(horizontal, vertical);
    if (!bytes.ok()) return bytes.code;
    std::lock_guard lock(m_);
    const Code c = write_locked(bytes.value);
    if (c == Code::Success) page_.set_motion_unit(horizontal);
    return c;
}

Code Printer::set_page_area(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                            std::int32_t direction)
{
    const auto bytes = enc::page_area(left, top, width, height, direction);
    if (!bytes.ok()) return bytes.code;
    std::lock_guard lock(m_);
    const Code c = write_locked(bytes.value);
    if (c == Code::Success) page_.set_area(width, direction);
    return c;
}

Code Printer::page_barcode(std::string_view data, std::int32_t x, std::int32_t y,
                           const enc::BarcodeSettings& settings)
{
    std::lock_guard lock(m_);
    const auto bytes = enc::barcode_page(data, x, y, settings, page_);
    if (!bytes.ok()) return bytes.code;
    const Code c = write_locked(bytes.value);
    if (c == Code::Success) page_mode_.data_placed();
    return c;
}

}  // namespace tivren
