#include "printer.h"

#include "encoder.h"
#include "ports.h"

#include <array>
#include <vector>

namespace tivren {

Printer& the_printer() {
  static Printer printer;
  return printer;
}

void Printer::close_locked() {
  if (port_ && !broken_) port_->drain(kDrainBound);
  port_.reset();
  broken_ = false;
}

bool Printer::open(const char* name, const SerialSettings& settings) {
  std::lock_guard lock(m_);
  close_locked();
  if (name == nullptr) return false;
  const auto target = resolve_port(name);
  if (!target) return false;
  port_ = open_target(*target, settings);
  return port_ != nullptr;
}

void Printer::adopt(TransportPtr transport) {
  std::lock_guard lock(m_);
  close_locked();
  port_ = std::move(transport);
}

Code Printer::close() {
  std::lock_guard lock(m_);
  if (!port_) return Code::NotOpen;
  const Code drained = broken_ ? Code::Success : port_->drain(kDrainBound);
  port_.reset();
  broken_ = false;
  return drained;
}

Code Printer::write_locked(std::span<const std::uint8_t> bytes, milliseconds stall_bound) {
  if (!port_) return Code::NotOpen;
  if (broken_) return Code::WriteFailed;
  const Code c = port_->write(bytes, stall_bound);
  if (c == Code::WriteFailed) broken_ = true;
  return c;
}

Code Printer::send(const Outcome<Bytes>& encoded) {
  if (!encoded.ok()) return encoded.code;
  std::lock_guard lock(m_);
  return write_locked(encoded.value, kWriteStallBound);
}

Code Printer::query_status(std::uint8_t& status) {
  std::lock_guard lock(m_);
  if (!port_) return Code::NotOpen;
  if (broken_ || !port_->readable()) return Code::NoAnswer;
  port_->discard_input();
  std::array<std::uint8_t, 4> replies{};
  for (int n = 1; n <= 4; ++n) {
    const auto deadline = Clock::now() + kStatusReplyBound;
    const auto request = enc::status_request(n);
    if (const Code c = write_locked(request, kStatusReplyBound); c != Code::Success) return c;
    for (;;) {
      const auto reply = port_->read_byte(deadline);
      if (!reply.ok()) return Code::NoAnswer;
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

Code Printer::download_nv_images(std::span<const std::string_view> names, Conversion conversion) {
  if (names.empty() || names.size() > 255) return Code::BadArgument;
  std::lock_guard lock(m_);
  if (!port_) return Code::NotOpen;
  std::vector<MonoImage> images;
  images.reserve(names.size());
  for (const auto name : names) {
    auto gray = load_bitmap(name);
    if (!gray.ok()) return gray.code;
    images.push_back(to_mono(gray.value, conversion));
  }
  const auto bytes = enc::nv_images(images);
  if (!bytes.ok()) return bytes.code;
  return write_locked(bytes.value, kWriteStallBound);
}

Code Printer::download_ram_image(std::string_view name, std::int32_t image) {
  if (image < 0 || image > 99) return Code::BadArgument;
  std::lock_guard lock(m_);
  if (!port_) return Code::NotOpen;
  auto gray = load_bitmap(name);
  if (!gray.ok()) return gray.code;
  const auto bytes = enc::ram_image(image, to_mono(gray.value, Conversion::Threshold));
  if (!bytes.ok()) return bytes.code;
  return write_locked(bytes.value, kWriteStallBound);
}

}  // namespace tivren
