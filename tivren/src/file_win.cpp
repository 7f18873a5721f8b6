// file:PATH — the bytes are appended to a file; nothing can be read back.
#include "debug_log.h"
#include "handle_transport_win.h"

#include <algorithm>

namespace tivren {
namespace {

class FileTransport final : public Transport {
public:
    explicit FileTransport(UniqueHandle h) : h_(std::move(h)) {}

    Written write(std::span<const std::uint8_t> bytes, milliseconds) override
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            DWORD wrote = 0;
            if (!::WriteFile(h_.get(), bytes.data() + done, n, &wrote, nullptr))
                return {Code::WriteFailed, done, static_cast<int>(::GetLastError())};
            if (wrote == 0) return {Code::WriteFailed, done, ERROR_WRITE_FAULT};
            done += wrote;
        }
        return {Code::Success, done};
    }
    bool readable() const override { return false; }
    void discard_input() override {}
    Outcome<std::uint8_t> read_byte(Clock::time_point) override { return Code::NoAnswer; }
    Code drain(milliseconds) override { return Code::Success; }
    // No printer reads the file as it is written.
    void wait_while_busy(milliseconds) override {}

private:
    UniqueHandle h_;
};

}  // namespace

TransportPtr open_file(const std::string& path)
{
    // Append-only access: every write lands at the end, whoever else appends.
    UniqueHandle h(::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
        debug_errno("open", "file:" + path, static_cast<int>(::GetLastError()));
        return nullptr;
    }
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
        debug_failure("open", "file:" + path, "not a file");
        return nullptr;
    }
    return std::make_unique<FileTransport>(std::move(h));
}

}  // namespace tivren
