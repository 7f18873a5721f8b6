// Where the commands lie in the stream sent on one port, so that a cut found
// later (a close that dropped the tail of its queue) can be completed even
// when it falls inside a command an earlier call sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace tivren {

class SentCommands {
public:
    // A call's bytes, whole commands, of which the port took the first `taken`.
    void sent(std::span<const std::uint8_t> bytes, std::size_t taken);
    // How many bytes the command cut needs when the last `dropped` bytes taken
    // never reached the printer: 0 when the cut falls between commands,
    // nullopt when it falls in bytes not known here (or forgotten).
    std::optional<std::size_t> missing(std::size_t dropped) const;
    void clear();

    // No queue a port can drop holds more; commands before it are forgotten.
    static constexpr std::uint64_t kWindow = std::uint64_t{64} << 20;
    static constexpr std::size_t kMaxCommands = std::size_t{1} << 16;

private:
    // A command of more than one byte, or from `begin` on, bytes not known here.
    struct Command {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        bool known = true;
    };
    void forget_old();

    std::deque<Command> commands_;
    std::uint64_t total_ = 0;       // bytes taken since the port was opened
    std::uint64_t known_from_ = 0;  // a cut before this offset cannot be told
};

}  // namespace tivren
