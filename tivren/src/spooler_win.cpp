// printer:NAME — a printer installed in Windows, fed through the spooler as
// one raw job from open to close, so the bytes reach the printer untouched by
// its driver and no other job lands inside them.
#include "debug_log.h"
#include "handle_transport_win.h"

#include <winspool.h>

#include <algorithm>

namespace tivren {
namespace {

struct PrinterClose {
    void operator()(HANDLE h) const { ::ClosePrinter(h); }
};
using PrinterHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, PrinterClose>;

class SpoolerTransport final : public Transport {
public:
    SpoolerTransport(PrinterHandle h, std::string name) : h_(std::move(h)), name_(std::move(name)) {}
    ~SpoolerTransport() override
    {
        if (open_) abort();
    }

    // One job from open to close, so no other application's job can land
    // inside a receipt; StartDoc and EndDoc at open and close.
    Code start()
    {
        char doc_name[] = "TIVREN receipt";
        char data_type[] = "RAW";
        DOC_INFO_1A doc{doc_name, nullptr, data_type};
        if (::StartDocPrinterA(h_.get(), 1, reinterpret_cast<BYTE*>(&doc)) == 0) {
            debug_errno("open", "printer:" + name_, static_cast<int>(::GetLastError()));
            return Code::WriteFailed;
        }
        open_ = true;
        if (!::StartPagePrinter(h_.get())) {
            debug_errno("open", "printer:" + name_, static_cast<int>(::GetLastError()));
            abort();
            return Code::WriteFailed;
        }
        return Code::Success;
    }

    Written write(std::span<const std::uint8_t> bytes, milliseconds) override
    {
        if (!open_) return {Code::WriteFailed, 0, ERROR_INVALID_HANDLE};
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            DWORD wrote = 0;
            if (!::WritePrinter(h_.get(), const_cast<std::uint8_t*>(bytes.data() + done), n, &wrote) ||
                wrote == 0)
                return {Code::WriteFailed, done, static_cast<int>(::GetLastError())};
            done += wrote;
        }
        return {Code::Success, done};
    }
    // The job holds a command cut short: it must never print. Deleted
    // whole, it leaves the printer nothing to complete.
    std::size_t discard_output() override
    {
        if (open_) abort();
        return 0;
    }
    // The spooler carries bytes one way only.
    bool readable() const override { return false; }
    void discard_input() override {}
    Outcome<std::uint8_t> read_byte(Clock::time_point) override { return Code::NoAnswer; }
    // Ends the job; the spooler then has all of it.
    Code drain(milliseconds) override
    {
        if (!open_) return Code::WriteFailed;
        open_ = false;
        const bool page = ::EndPagePrinter(h_.get()) != 0;
        const DWORD page_error = ::GetLastError();
        if (!::EndDocPrinter(h_.get()) || !page) {
            debug_errno("close", "printer:" + name_, static_cast<int>(page ? ::GetLastError() : page_error));
            return Code::WriteFailed;
        }
        return Code::Success;
    }

private:
    // Deletes the job from the spooler, printed part and all.
    void abort()
    {
        open_ = false;
        if (!::AbortPrinter(h_.get()))
            debug_errno("cancel", "printer:" + name_, static_cast<int>(::GetLastError()));
    }

    PrinterHandle h_;
    std::string name_;
    bool open_ = false;  // a job is started and not yet ended or aborted
};

}  // namespace

TransportPtr open_printer(const std::string& name)
{
    HANDLE raw = nullptr;
    if (name.empty() || !::OpenPrinterA(const_cast<char*>(name.c_str()), &raw, nullptr)) {
        debug_errno("open", "printer:" + name, static_cast<int>(::GetLastError()));
        return nullptr;
    }
    auto port = std::make_unique<SpoolerTransport>(PrinterHandle(raw), name);
    if (port->start() != Code::Success) return nullptr;
    return port;
}

}  // namespace tivren
