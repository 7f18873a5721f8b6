// The one current port and the operations that need it. Every member takes the
// lock for its whole run, so calls from several threads are serialised.
#pragma once

#include "bitmap.h"
#include "encoder.h"
#include "page_geometry.h"
#include "page_mode.h"
#include "port_open.h"
#include "ports.h"
#include "sent_commands.h"

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tivren {

class Printer {
public:
    // Closes the current port first (bounded drain), then opens `name`:
    // OpenFailed, Success, or OpenedPreviousJobCut when that close gave up.
    Code open(const char* name, const SerialSettings& settings);
    // A transport opened elsewhere (the tests' double), standing for `target`.
    Code adopt(TransportPtr transport, const PortTarget& target = {});
    Code close();

    // Sends one operation's bytes, or returns the encoder's error.
    Code send(const Outcome<Bytes>& encoded);
    // The same for text, a barcode or an image: in page mode it waits on the page to be printed.
    Code place(const Outcome<Bytes>& encoded);
    Code set_mode(std::int32_t mode);
    Code page_print();  // ESC FF: what was placed is printed
    Code page_clear();  // CAN: what was placed is gone
    // FS p, and FS q below, are not effective in page mode: they lead out of it first.
    Code print_flash_image(std::int32_t image, std::int32_t x, std::int32_t scale);
    Code query_status(std::uint8_t& status);
    Code download_nv_images(std::span<const std::string_view> names, Conversion conversion);
    // Sends bytes that end in a command writing `nv_bytes` to the printer's
    // flash memory, and returns once the printer is ready again.
    Code send_nv_write(const Outcome<Bytes>& encoded, std::size_t nv_bytes);
    Code download_ram_image(std::string_view name, std::int32_t image);

    // These also remember, once sent, what a page-mode barcode needs to fit its area.
    Code set_motion_unit(std::int32_t horizontal, std::int32_t vertical);
    Code set_page_area(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                       std::int32_t direction);
    Code page_barcode(std::string_view data, std::int32_t x, std::int32_t y,
                      const enc::BarcodeSettings& settings);

private:
    // NotOpen, the code that failed the port, or Success when it may be written.
    Code usable_locked() const;
    Code write_locked(std::span<const std::uint8_t> bytes);
    Code write_nv_locked(std::span<const std::uint8_t> bytes, std::size_t nv_bytes);
    void fail_locked(Code why);
    // `encoded` led by what leaves page mode, when the printer is in it.
    Outcome<Bytes> in_standard_mode_locked(Outcome<Bytes> encoded) const;
    // Sends and, when it went out, records what it did to page mode.
    template <class Done>
    Code send_tracked(const Outcome<Bytes>& encoded, Done done);
    Code close_locked();
    // True once the printer answers DLE EOT 1, asked again every kStatusReplyBound.
    bool printer_answers_locked(Clock::time_point deadline);
    // False when the line did not fall quiet within kStatusSettleCap.
    bool settle_locked();

    std::mutex m_;
    TransportPtr port_;
    std::string name_;   // as given to open(), for the debug log
    PortTarget target_;  // what name_ resolved to, whatever its spelling
    // After a write that failed or timed out the printer may hold half a command,
    // so nothing more is sent until the next POS_Open.
    Code failed_ = Code::Success;
    PageGeometry page_;
    PageMode page_mode_;
    // The command a write or close cut short on a port, and how many bytes it
    // still needs: sent (then ESC @) before anything else once that port is
    // open again, whichever ports were opened in between.
    struct Repair {
        PortTarget port;  // port_identity() of the target
        std::string name;
        std::size_t filler = 0;
    };
    std::vector<Repair> repairs_;
    static constexpr std::size_t kRepairsKept = 16;
    SentCommands sent_;  // what this port took, for a drop that cuts a command
    // Notes the repair needed when the last `dropped` bytes the port took never reach the printer.
    void note_cut_locked(std::size_t dropped);
    // False when the port did not take the repair.
    bool repair_locked();
    // Opens what `target` names in place of the current port.
    Code replace_locked(TransportPtr port, const PortTarget& target);
    // A status request went unanswered: its reply may still come and must not
    // be taken for the answer to the next one.
    bool reply_outstanding_ = false;
};

Printer& the_printer();

}  // namespace tivren
