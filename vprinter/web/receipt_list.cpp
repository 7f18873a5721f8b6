#include "web/server_impl.h"

namespace vprinter {

std::optional<ReceiptPath> parse_receipt_path(std::string_view rest)
{
    // The file's name without "receipt-" and its leading zeros.
    const std::string name = "receipt-" + std::string(rest);  // the parse's extension points into it
    const auto parsed = parse_receipt_name(name);
    if (!parsed || rest.size() - parsed->extension.size() > static_cast<std::size_t>(PngWriter::digits) ||
        parsed->number == 0 || parsed->number > PngWriter::max_number)
        return std::nullopt;
    ReceiptPath p;
    p.number = parsed->number;
    if (parsed->extension == ".png")
        p.kind = ReceiptPath::Kind::png;
    else if (parsed->extension == ".json")
        p.kind = ReceiptPath::Kind::json;
    else if (parsed->extension == ".diff.png")
        p.kind = ReceiptPath::Kind::diff;
    else
        return std::nullopt;
    return p;
}

QJsonObject receipt_entry_json(const ReceiptEntry& e, int dpi)
{
    const std::string n = std::to_string(e.number);
    QJsonObject o{{"number", static_cast<qint64>(e.number)},
                  {"width", e.width},
                  {"height", e.height},
                  {"dpi", dpi},
                  {"png", QString::fromStdString("/api/receipts/" + n + ".png")},
                  {"json", QString::fromStdString("/api/receipts/" + n + ".json")}};
    if (e.diff) o["diff"] = QString::fromStdString("/api/receipts/" + n + ".diff.png");
    return o;
}

Reply WebServer::Impl::receipts_list() const
{
    QJsonArray list;
    std::lock_guard lock(mutex);
    for (auto it = receipts.rbegin(); it != receipts.rend(); ++it)
        list.append(receipt_entry_json(*it, config.dpi));
    return {MHD_HTTP_OK, "application/json", QJsonDocument(list).toJson(QJsonDocument::Compact), {}};
}

MHD_Result WebServer::Impl::serve_file(MHD_Connection* c, const ReceiptPath& path)
{
    if (path.kind == ReceiptPath::Kind::json) {
        std::lock_guard lock(mutex);
        for (const auto& r : receipts)
            if (r.number == path.number && !r.json.isEmpty())
                return send(c, Reply{MHD_HTTP_OK, "application/json", r.json, {}});
    }
    const char* extension = path.kind == ReceiptPath::Kind::png    ? ".png"
                            : path.kind == ReceiptPath::Kind::json ? ".json"
                                                                   : ".diff.png";
    // The only path a request reaches: the receipts' folder and a number.
    const auto file = config.out_dir / PngWriter::file_name(path.number, extension);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return send(c, refuse(MHD_HTTP_NOT_FOUND, "no such receipt"));
    if (static_cast<std::uint64_t>(st.st_size) > WebLimits::file_bytes)
        return send(c, refuse(MHD_HTTP_CONTENT_TOO_LARGE, "receipt file too large"));
    // The response closes its own descriptor.
    const int own = ::dup(fd.get());
    if (own < 0) return send(c, refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "out of file descriptors"));
    MHD_Response* response = MHD_create_response_from_fd(static_cast<size_t>(st.st_size), own);
    if (!response) {
        ::close(own);
        return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type",
                            path.kind == ReceiptPath::Kind::json ? "application/json" : "image/png");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Cache-Control", "no-cache");
    const MHD_Result result = MHD_queue_response(c, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

void WebServer::Impl::load_earlier_receipts()
{
    std::error_code ec;
    std::vector<std::uint64_t> numbers;
    for (const auto& entry : std::filesystem::directory_iterator(config.out_dir, ec)) {
        const std::string name = entry.path().filename().string();
        const auto p = parse_receipt_name(name);
        if (p && p->extension == ".png" && p->number > 0 && p->number <= PngWriter::max_number &&
            PngWriter::file_name(p->number) == name)
            numbers.push_back(p->number);
    }
    std::sort(numbers.begin(), numbers.end());
    if (numbers.size() > WebLimits::receipts_listed)
        numbers.erase(numbers.begin(), numbers.end() - WebLimits::receipts_listed);
    for (auto n : numbers) {
        ReceiptEntry e;
        e.number = n;
        const QSize size =
            QImageReader(QString::fromStdString((config.out_dir / PngWriter::file_name(n)).string())).size();
        e.width = size.width();
        e.height = size.height();
        e.diff = std::filesystem::exists(config.out_dir / PngWriter::file_name(n, ".diff.png"), ec);
        receipts.push_back(std::move(e));
    }
}

void WebServer::listed(const FinishedReceipt& r)
{
    if (!r.written()) return;
    ReceiptEntry e;
    e.number = r.file_number;
    e.width = r.raster.width;
    e.height = r.raster.height;
    if (r.json_text().size() <= static_cast<qsizetype>(WebLimits::file_bytes / 64)) e.json = r.json_text();
    std::lock_guard lock(impl_->mutex);
    impl_->receipts.push_back(std::move(e));
    while (impl_->receipts.size() > WebLimits::receipts_listed) impl_->receipts.pop_front();
}

void WebServer::receipt(FinishedReceipt& r)
{
    if (!r.written()) return;
    QJsonObject o;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& e : impl_->receipts)
            if (e.number == r.file_number) {
                e.diff = !r.diff_png.empty();
                o = receipt_entry_json(e, impl_->config.dpi);
            }
    }
    impl_->paper_rows = 0;
    if (!o.isEmpty()) impl_->publish("receipt", QJsonDocument(o).toJson(QJsonDocument::Compact));
}

}  // namespace vprinter
