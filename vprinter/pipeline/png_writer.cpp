/*
 * Turns rasters into one-bit PNG files and writes them into a folder as receipt-NNNNNNNNN.png.
 * Numbering continues upward from the higher of the largest number on disk and the one in the
 * number file. Each file is written whole under a hidden per-process name, then claimed under its
 * final name with a rename that never replaces a file; when a number is already taken, the writer
 * moves on to the next. After a successful claim the number is recorded, and with keep set the
 * oldest receipts and the files beside them are deleted. write_beside uses the same
 * write-then-claim path for a receipt's other files.
 */
#include "pipeline/png_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace vprinter {

std::string PngWriter::file_name(std::uint64_t n, std::string_view extension)
{
    char name[32];
    // %0* pads with zeros to digits places: n = 42 gives receipt-000000042. A number longer than
    // that is printed in full.
    std::snprintf(name, sizeof name, "receipt-%0*llu", digits, static_cast<unsigned long long>(n));
    return name + std::string(extension);
}

namespace {

std::optional<std::uint64_t> receipt_number(const std::string& name)
{
    const auto parsed = parse_receipt_name(name);
    // Only .png names count, so a .json or .diff.png file on its own never raises the numbering
    // and is never counted for keep.
    if (!parsed || parsed->extension != ".png") return std::nullopt;
    return parsed->number;
}

std::string errno_text(int error) { return std::strerror(error); }

// Writes all of data to a new file at path; the file is removed again on failure.
std::string write_new_file(const std::filesystem::path& path, std::span<const char> data)
{
    // O_EXCL fails when the name already exists, so an existing file is never written into.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno_text(errno);
    int error = 0;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns zero is taken as a full disk.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    // close reports what a full disk or a network file system held back.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error == 0) return {};
    ::unlink(path.c_str());
    return errno_text(error);
}

// Gives temporary the name final unless final exists; never replaces a file.
// 0, EEXIST or what else went wrong.
int claim(const std::filesystem::path& temporary, const std::filesystem::path& final)
{
    // RENAME_NOREPLACE makes the existence check and the rename one step, so two writers cannot
    // both take the same final name.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS means the flag is not available here; any other error, EEXIST included,
    // goes back to the caller as it is.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename: a hard link fails on an existing name too.
    if (::link(temporary.c_str(), final.c_str()) != 0) return errno;
    ::unlink(temporary.c_str());
    return 0;
}

}  // namespace

QImage to_image(const Raster& raster)
{
    // A non-positive size, or fewer dots than width × height, gives a null image.
    if (raster.width <= 0 || raster.height <= 0 ||
        raster.dots.size() < static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height))
        return {};
    QImage image(raster.width, raster.height, QImage::Format_Mono);
    // A null image here means the image could not be allocated, and it is passed on as it is.
    if (image.isNull()) return image;
    // Index 0 is white and index 1 is black, so a set bit prints as a dot.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    const std::uint8_t* row = raster.dots.data();
    for (int y = 0; y < raster.height; ++y, row += raster.width) {
        uchar* line = image.scanLine(y);
        int x = 0;
        for (; x + 8 <= raster.width; x += 8) {
            // Eight dots at once: each byte to 0/1, then gathered first dot first.
            std::uint64_t v;
            std::memcpy(&v, row + x, 8);
            // Folds any set bit of each byte down into that byte's lowest bit. Shifted-in bits
            // from the next byte never reach bit 0, and the mask then leaves each byte 0 or 1.
            v |= v >> 4;
            v |= v >> 2;
            v |= v >> 1;
            v &= 0x0101010101010101u;
            // The multiply moves byte i's low bit to bit 63 − i with no overlapping terms, so the
            // top byte holds byte 0's dot in its high bit: bytes 1,0,0,0,0,0,0,1 give 0x81.
            line[x >> 3] = static_cast<uchar>((v * 0x8040201008040201u) >> 56);
        }
        if (x < raster.width) {
            unsigned bits = 0;
            // The last one to seven dots fill the byte from its high bit, and the bits past the
            // width stay 0 (white). Width 10 leaves two dots, so two black dots give 0xC0.
            for (int k = 0; k < 8; ++k) bits = bits << 1 | (x + k < raster.width && row[x + k] != 0);
            line[x >> 3] = static_cast<uchar>(bits);
        }
    }
    return image;
}

PngWriter::PngWriter(std::filesystem::path dir, int dpi, std::size_t keep)
    : dir_(std::move(dir)), dots_per_metre_(dots_per_metre(dpi)), keep_(keep)
{
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec || !std::filesystem::is_directory(dir_, ec)) {
        open_error_ = "cannot use folder " + dir_.string() + (ec ? ": " + ec.message() : "");
        return;
    }
    // Starts after whichever is higher, so numbers of deleted receipts are not reused while the
    // number file remembers them.
    next_ = std::max(highest_on_disk(), recorded_number()) + 1;
}

std::uint64_t PngWriter::recorded_number() const
{
    std::ifstream in(dir_ / number_file);
    std::uint64_t n = 0;
    // A missing or unreadable record, or one above max_number, counts as 0.
    if (in >> n && n <= max_number) return n;
    return 0;
}

// Written whole under a name of its own and renamed over the record; never lowered.
void PngWriter::record_number(std::uint64_t n)
{
    // Taking the larger value keeps this call from lowering a number that is already on record.
    n = std::max(n, recorded_number());
    // The pid keeps processes apart, and the rename replaces the record in one step, so readers
    // see the old or the new text.
    const auto temporary = dir_ / (std::string(number_file) + "-" + std::to_string(::getpid()));
    const std::string text = std::to_string(n) + "\n";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        // When the write fails, the old record is left as it was.
        if (!out.flush()) {
            out.close();
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, dir_ / number_file, ec);
    if (ec) std::filesystem::remove(temporary, ec);
}

void PngWriter::remove_oldest()
{
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> receipts;
    std::error_code ec;
    // When the folder cannot be read, the list stays empty and nothing is removed.
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
        if (auto n = receipt_number(entry.path().filename().string()))
            receipts.emplace_back(*n, entry.path());
    if (receipts.size() <= keep_) return;
    std::sort(receipts.begin(), receipts.end());
    // Sorted ascending, the oldest come first: with keep 3 and receipts 1 to 5, receipts 1 and 2
    // go, each with its .json and .diff.png.
    for (std::size_t i = 0; i + keep_ < receipts.size(); ++i) {
        std::filesystem::remove(receipts[i].second, ec);
        for (const char* beside : {".json", ".diff.png"})
            std::filesystem::remove(dir_ / file_name(receipts[i].first, beside), ec);
    }
}

std::uint64_t PngWriter::highest_on_disk() const
{
    std::uint64_t highest = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        if (auto n = receipt_number(entry.path().filename().string()); n && *n > highest) highest = *n;
    }
    return highest;
}

std::optional<ReceiptFileName> parse_receipt_name(std::string_view name)
{
    constexpr std::string_view prefix = "receipt-";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    ReceiptFileName parsed;
    // from_chars takes every leading digit; a name with no digits, or digits that overflow uint64,
    // is rejected. receipt-000000042.diff.png gives 42 and ".diff.png".
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), parsed.number);
    if (ec != std::errc{} || end == name.data()) return std::nullopt;
    parsed.extension = name.substr(static_cast<std::size_t>(end - name.data()));
    return parsed;
}

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return {};
    return bytes;
}

QImage PngWriter::picture(const Raster& raster) const
{
    QImage image = to_image(raster);
    // The resolution is stored in the image so that the encoded PNG records it.
    image.setDotsPerMeterX(dots_per_metre_);
    image.setDotsPerMeterY(dots_per_metre_);
    return image;
}

PngWriter::Written PngWriter::write(const Raster& raster) { return write(picture(raster)); }

PngWriter::Written PngWriter::write(QImage image)
{
    Written result;
    if (image.isNull()) {
        result.error = "empty receipt, nothing written";
        return result;
    }
    // Set again because the image may not have come from picture().
    image.setDotsPerMeterX(dots_per_metre_);
    image.setDotsPerMeterY(dots_per_metre_);
    const QByteArray encoded = png_bytes(image);
    if (encoded.isEmpty()) {
        result.error = "cannot encode a receipt as PNG";
        return result;
    }
    // Written under a hidden name of this process's own first, so that a
    // watcher never sees half a file and two printers never share one.
    const auto temporary =
        dir_ / (".receipt-" + std::to_string(::getpid()) + "-" + std::to_string(++temporaries_) + ".part");
    const std::span data(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    auto error = write_new_file(temporary, data);
    // The folder is made again, and the write retried once, only when the first write failed and
    // the folder is gone.
    if (!error.empty() && !std::filesystem::is_directory(dir_)) {
        // Removed while running (a job cleaning its output): made again, as at start.
        std::error_code ec;
        std::filesystem::create_directories(dir_, ec);
        error = write_new_file(temporary, data);
    }
    if (!error.empty()) {
        result.error = "cannot write a receipt in " + dir_.string() + ": " + error;
        return result;
    }
    int collisions = 0;
    for (;;) {
        // Past max_number the temporary is deleted and nothing is written.
        if (next_ > max_number) {
            ::unlink(temporary.c_str());
            result.error = "cannot write a receipt in " + dir_.string() + ": no receipt number left after " +
                           file_name(max_number);
            return result;
        }
        const auto path = dir_ / file_name(next_);
        // EEXIST means another writer holds this number. The loop then steps to the next number,
        // and on every 16th collision jumps past the highest number on disk: at 10, with another
        // writer's receipts up to 500, the 16th try goes to 501.
        const int error = claim(temporary, path);
        if (error == 0) {
            // Recorded before next_ moves on, so a later start begins after this number even if
            // the file is deleted.
            record_number(next_);
            result.number = next_++;
            // Pruning runs after the claim, so the receipt just written counts among the newest
            // kept.
            if (keep_ > 0) remove_oldest();
            result.path = path;
            return result;
        }
        if (error != EEXIST) {
            ::unlink(temporary.c_str());
            result.error = "cannot write " + path.string() + ": " + errno_text(error);
            return result;
        }
        // Another writer took the number; after a run of them, skip to its newest.
        if (++collisions % 16 == 0)
            next_ = std::max(next_ + 1, highest_on_disk() + 1);
        else
            ++next_;
    }
}

std::string PngWriter::write_beside(const std::filesystem::path& final, std::span<const char> data)
{
    // Shares temporaries_ with write, so no two temporaries of this writer get the same name.
    const auto temporary =
        dir_ / (".receipt-" + std::to_string(::getpid()) + "-" + std::to_string(++temporaries_) + ".part");
    if (auto error = write_new_file(temporary, data); !error.empty())
        return "cannot write " + final.string() + ": " + error;
    // A final name already present fails the claim with EEXIST; the existing file is kept and the
    // temporary is removed.
    if (const int error = claim(temporary, final); error != 0) {
        ::unlink(temporary.c_str());
        return "cannot write " + final.string() + ": " + errno_text(error);
    }
    return {};
}

}  // namespace vprinter
