#include "png_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

namespace vprinter {
namespace {

std::optional<unsigned> receipt_number(const std::string& name)
{
    constexpr std::string_view prefix = "receipt-";
    constexpr std::string_view suffix = ".png";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
    unsigned n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::string file_name(unsigned n)
{
    char name[32];
    std::snprintf(name, sizeof name, "receipt-%04u.png", n);
    return name;
}

}  // namespace

QImage to_image(const Raster& raster)
{
    QImage image(raster.width, raster.height, QImage::Format_Mono);
    if (image.isNull()) return image;
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    const std::uint8_t* row = raster.dots.data();
    for (int y = 0; y < raster.height; ++y, row += raster.width) {
        uchar* line = image.scanLine(y);
        int x = 0;
        for (; x + 8 <= raster.width; x += 8) {
            // Eight dots at once: each byte to 0/1, then gathered first dot first.
            std::uint64_t v;
            std::memcpy(&v, row + x, 8);
            v |= v >> 4;
            v |= v >> 2;
            v |= v >> 1;
            v &= 0x0101010101010101u;
            line[x >> 3] = static_cast<uchar>((v * 0x8040201008040201u) >> 56);
        }
        if (x < raster.width) {
            unsigned bits = 0;
            for (int k = 0; k < 8; ++k) bits = bits << 1 | (x + k < raster.width && row[x + k] != 0);
            line[x >> 3] = static_cast<uchar>(bits);
        }
    }
    return image;
}

PngWriter::PngWriter(std::filesystem::path dir) : dir_(std::move(dir))
{
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec || !std::filesystem::is_directory(dir_, ec)) {
        open_error_ = "cannot use folder " + dir_.string() + (ec ? ": " + ec.message() : "");
        return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        if (auto n = receipt_number(entry.path().filename().string()); n && *n >= next_) next_ = *n + 1;
    }
}

PngWriter::Written PngWriter::write(const Raster& raster)
{
    Written result;
    if (raster.width <= 0 || raster.height <= 0 ||
        raster.dots.size() <
            static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height)) {
        result.error = "empty receipt, nothing written";
        return result;
    }
    std::error_code ec;
    std::filesystem::path path;
    do {
        path = dir_ / file_name(next_++);
    } while (std::filesystem::exists(path, ec));
    // Written under a hidden name first so that a watcher never sees half a file.
    const auto partial = dir_ / ("." + path.filename().string() + ".part");
    const QImage image = to_image(raster);
    if (image.isNull() || !image.save(QString::fromStdString(partial.string()), "PNG")) {
        std::filesystem::remove(partial, ec);
        result.error = "cannot write " + path.string();
        return result;
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        result.error = "cannot write " + path.string() + ": " + ec.message();
        return result;
    }
    result.path = path;
    return result;
}

}  // namespace vprinter
