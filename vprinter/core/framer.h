// Cuts a byte stream, read in pieces of any size, into whole commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vprinter {

using Bytes = std::span<const std::uint8_t>;

// What the parser made of the bytes at hand: used > 0 consumed a whole
// command; otherwise the command is incomplete and needs `need` bytes in all
// (0: at least one more).
struct Step {
    std::size_t used = 0;
    std::size_t need = 0;
    bool skipped = false;  // consumed without acting on it
};
inline Step done(std::size_t n) { return {n, 0, false}; }
inline Step more(std::size_t total) { return {0, total, false}; }
inline Step whole(Bytes b, std::size_t n) { return b.size() < n ? more(n) : done(n); }

class Framer {
public:
    using Parser = std::function<Step(Bytes)>;

    // Hands every whole command to parse, keeping an incomplete one for the next
    // call. Returns how many bytes of `in` it took: all of them, unless parse
    // asked to stop after its command.
    std::size_t feed(Bytes in, const Parser& parse);
    // Ends the current feed once the command being parsed is done.
    void stop_after_command() { stop_ = true; }

    // What parse may ask for instead of buffering a command it will not keep:
    void skip(std::uint64_t count) { skip_ = count; }
    void skip_to_nul() { skip_to_nul_ = true; }
    // FS q images: each a 4-byte size header, then its data.
    void skip_images(int count)
    {
        images_left_ = count;
        header_len_ = 0;
    }

    // Drops a half-read command; false if there was none.
    bool drop_partial();

    // Where in the stream the command being parsed starts, and how many bytes were taken in all.
    std::uint64_t command_offset() const { return offset_; }
    std::uint64_t stream_offset() const { return base_; }

private:
    std::size_t feed_commands(Bytes in, const Parser& parse);
    bool skipping() const { return skip_ > 0 || skip_to_nul_ || images_left_ > 0; }
    bool consume_skipped(Bytes in, std::size_t& pos);
    void image_header_byte(std::uint8_t b);

    std::vector<std::uint8_t> pending_;
    std::size_t need_ = 0;
    std::uint64_t skip_ = 0;
    bool skip_to_nul_ = false;
    int images_left_ = 0;
    std::array<std::uint8_t, 4> header_{};
    int header_len_ = 0;
    bool stop_ = false;
    std::uint64_t base_ = 0, offset_ = 0;
};

}  // namespace vprinter
