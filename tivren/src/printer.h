// The one current port and the operations that need it. Every member takes the
// lock for its whole run, so calls from several threads are serialised.
#pragma once

#include "bitmap.h"
#include "fd_transport.h"

#include <mutex>
#include <span>
#include <string_view>

namespace tivren {

class Printer {
 public:
  // Closes the current port first (bounded drain); false when the new one cannot be opened.
  bool open(const char* name, const SerialSettings& settings);
  void adopt(TransportPtr transport);
  Code close();

  // Sends one operation's bytes, or returns the encoder's error.
  Code send(const Outcome<Bytes>& encoded);
  Code query_status(std::uint8_t& status);
  Code download_nv_images(std::span<const std::string_view> names, Conversion conversion);
  Code download_ram_image(std::string_view name, std::int32_t image);

 private:
  Code write_locked(std::span<const std::uint8_t> bytes, milliseconds stall_bound);
  void close_locked();

  std::mutex m_;
  TransportPtr port_;
  // After a hard write error the device is gone until the next POS_Open.
  bool broken_ = false;
};

Printer& the_printer();

}  // namespace tivren
