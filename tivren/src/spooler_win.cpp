// printer:NAME — a printer installed in Windows, fed through the spooler as
// raw jobs, so the bytes reach the printer untouched by its driver.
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

    // One job a call: the printer prints what each call sent without waiting
    // for the port to close, and jobs of one port keep their order.
    Written write(std::span<const std::uint8_t> bytes, milliseconds) override
    {
        char doc_name[] = "TIVREN receipt";
        char data_type[] = "RAW";
        DOC_INFO_1A doc{doc_name, nullptr, data_type};
        if (::StartDocPrinterA(h_.get(), 1, reinterpret_cast<BYTE*>(&doc)) == 0)
            return {Code::WriteFailed, 0, static_cast<int>(::GetLastError())};
        std::size_t done = 0;
        Written result{Code::Success, 0};
        if (!::StartPagePrinter(h_.get()))
            result = {Code::WriteFailed, 0, static_cast<int>(::GetLastError())};
        while (result.code == Code::Success && done < bytes.size()) {
            const auto n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            DWORD wrote = 0;
            if (!::WritePrinter(h_.get(), const_cast<std::uint8_t*>(bytes.data() + done), n, &wrote) ||
                wrote == 0)
                result = {Code::WriteFailed, done, static_cast<int>(::GetLastError())};
            done += wrote;
        }
        ::EndPagePrinter(h_.get());
        if (!::EndDocPrinter(h_.get()) && result.code == Code::Success)
            result = {Code::WriteFailed, done, static_cast<int>(::GetLastError())};
        result.bytes = done;
        return result;
    }
    // The spooler carries bytes one way only.
    bool readable() const override { return false; }
    void discard_input() override {}
    Outcome<std::uint8_t> read_byte(Clock::time_point) override { return Code::NoAnswer; }
    Code drain(milliseconds) override { return Code::Success; }

private:
    PrinterHandle h_;
    std::string name_;
};

}  // namespace

TransportPtr open_printer(const std::string& name)
{
    HANDLE raw = nullptr;
    if (name.empty() || !::OpenPrinterA(const_cast<char*>(name.c_str()), &raw, nullptr)) {
        debug_errno("open", "printer:" + name, static_cast<int>(::GetLastError()));
        return nullptr;
    }
    return std::make_unique<SpoolerTransport>(PrinterHandle(raw), name);
}

}  // namespace tivren
