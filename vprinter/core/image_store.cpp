#include "core/image_store.h"

#include "core/caps.h"
#include "core/pbm.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace vprinter {

namespace {

namespace fs = std::filesystem;

// The NV image set lives in a folder of its own, "nv.G", and the link "nv"
// names the current one: a new set is written whole beside it and the link
// is renamed over, so a crash or a full disk leaves the old set or the new,
// never a mix. Folders written before sets had their folder hold nv-NNN.pbm
// beside the graphics; they are read while there is no link.
constexpr const char* kNvLink = "nv";
constexpr const char* kNvLinkTemp = "nv.link";
constexpr std::size_t kMaxNvImages = 255;

std::string nv_image_file(std::size_t number)
{
    char file[32];
    std::snprintf(file, sizeof file, "nv-%03zu.pbm", number);
    return file;
}

std::string graphic_file(std::uint16_t key)
{
    char file[32];
    std::snprintf(file, sizeof file, "graphic-%02x%02x.pbm", key >> 8, key & 0xFF);
    return file;
}

bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number of "nv-NNN.pbm", 0 for any other name.
std::size_t nv_image_number(const std::string& f)
{
    if (f.size() != 10 || !f.starts_with("nv-") || !f.ends_with(".pbm") || !all_digits(f.substr(3, 3)))
        return 0;
    return std::stoul(f.substr(3, 3));
}

// The generation G of a set's folder "nv.G", 0 for any other name.
unsigned long nv_set_generation(const std::string& f)
{
    if (f.size() < 4 || f.size() > 12 || !f.starts_with("nv.") || !all_digits(f.substr(3))) return 0;
    return std::stoul(f.substr(3));
}

std::optional<Raster> load_image(const fs::path& file)
{
    return load_pbm(file, limits::kImageMaxWidth, limits::kImageMaxHeight);
}

// Down to the disk, so that a rename after it never points at data still in memory.
bool sync(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

}  // namespace

ImageStore::ImageStore(std::filesystem::path state_dir, Warnings& warn)
    : state_dir_(std::move(state_dir)), warn_(warn)
{
    load();
}

void ImageStore::load()
{
    if (state_dir_.empty()) return;
    load_nv_images();
    for (const std::string& f : names_in(state_dir_)) {
        unsigned k1 = 0, k2 = 0;
        char tail[8] = {};
        if (f.size() == 16 && std::sscanf(f.c_str(), "graphic-%02x%02x.pbm%1s", &k1, &k2, tail) == 2 &&
            nv_graphics_.size() < limits::kMaxGraphics) {
            if (auto img = load_image(state_dir_ / f))
                nv_graphics_[static_cast<std::uint16_t>(k1 << 8 | k2)] = std::move(*img);
            else
                warn_.hold(WarningCode::FlashNotLoaded,
                           "--state: " + (state_dir_ / f).string() +
                               " is unreadable; that flash graphic is not loaded");
        }
    }
}

// A damaged or missing image keeps its number empty, so the ones after it keep theirs.
void ImageStore::load_nv_images()
{
    std::error_code ec;
    const fs::path link = state_dir_ / kNvLink;
    fs::path folder = state_dir_;
    if (fs::is_symlink(fs::symlink_status(link, ec)) || fs::exists(link, ec)) {
        if (!fs::is_directory(link, ec)) {
            warn_.hold(WarningCode::FlashNotLoaded,
                       "--state: " + link.string() + " names no folder; no flash (NV) images loaded");
            return;
        }
        folder = link;
    }
    std::size_t last = 0;
    for (const std::string& f : names_in(folder))
        if (const std::size_t n = nv_image_number(f); n <= kMaxNvImages) last = std::max(last, n);
    nv_images_.resize(last);
    for (std::size_t n = 1; n <= last; ++n) {
        const fs::path file = folder / nv_image_file(n);
        if ((nv_images_[n - 1] = load_image(file))) continue;
        warn_.hold(WarningCode::FlashNotLoaded,
                   "--state: " + file.string() + (fs::exists(file, ec) ? " is unreadable" : " is missing") +
                       "; flash (NV) image " + std::to_string(n) +
                       " prints nothing, the others keep their numbers");
    }
}

const Raster* ImageStore::nv_image(int number) const
{
    if (number < 1 || number > static_cast<int>(nv_images_.size())) return nullptr;
    const auto& image = nv_images_[static_cast<std::size_t>(number - 1)];
    return image ? &*image : nullptr;
}

void ImageStore::replace_nv_images(std::vector<Raster> images)
{
    nv_images_.assign(std::make_move_iterator(images.begin()), std::make_move_iterator(images.end()));
    if (!save_nv_images())
        warn_(WarningCode::FlashNotSaved, "could not save the flash (NV) images under " +
                                              state_dir_.string() +
                                              "; it keeps the previous ones for the next start");
}

bool ImageStore::save_nv_images()
{
    if (state_dir_.empty()) return true;
    std::error_code ec;
    fs::create_directories(state_dir_, ec);
    const fs::path link = state_dir_ / kNvLink;
    const std::string current = fs::read_symlink(link, ec).filename().string();
    unsigned long generation = nv_set_generation(current) + 1;
    if (generation > 99999999) generation = 1;
    if (generation == nv_set_generation(current)) ++generation;
    const std::string next = "nv." + std::to_string(generation);
    const fs::path folder = state_dir_ / next;

    // Sets left by a crash while one was written.
    for (const std::string& f : names_in(state_dir_))
        if (nv_set_generation(f) && f != current) fs::remove_all(state_dir_ / f, ec);
    fs::remove(state_dir_ / kNvLinkTemp, ec);

    bool ok = fs::create_directory(folder, ec);
    for (std::size_t i = 0; ok && i < nv_images_.size(); ++i) {
        const fs::path file = folder / nv_image_file(i + 1);
        ok = save_pbm(file, *nv_images_[i]) && sync(file);
    }
    ok = ok && sync(folder);
    if (ok) {
        fs::create_symlink(next, state_dir_ / kNvLinkTemp, ec);
        if (!ec) fs::rename(state_dir_ / kNvLinkTemp, link, ec);
        ok = !ec;
    }
    if (!ok) {
        fs::remove_all(folder, ec);
        fs::remove(state_dir_ / kNvLinkTemp, ec);
        return false;
    }
    // The new set is in place: the old one goes, and so do the files of the
    // layout without a link.
    for (const std::string& f : names_in(state_dir_))
        if ((nv_set_generation(f) && f != next) || nv_image_number(f) ||
            (f.starts_with("nv-") && f.ends_with(".pbm.tmp")))
            fs::remove_all(state_dir_ / f, ec);
    if (!sync(state_dir_))
        warn_(WarningCode::FlashNotSaved,
              "the new flash (NV) images under " + state_dir_.string() +
                  " could not be flushed; a power loss may bring back the old ones");
    return true;
}

void ImageStore::save_graphic(std::uint16_t key, const Raster* image)
{
    if (state_dir_.empty()) return;
    std::error_code ec;
    fs::create_directories(state_dir_, ec);
    if (!image)
        fs::remove(state_dir_ / graphic_file(key), ec);
    else if (!save_pbm(state_dir_ / graphic_file(key), *image))
        warn_(WarningCode::FlashNotSaved, "could not save a flash graphic under " + state_dir_.string());
}

bool ImageStore::define_graphic(GraphicsMemory memory, std::uint16_t key, Raster image)
{
    auto& store = graphics(memory);
    std::size_t dots = static_cast<std::size_t>(image.width) * image.height;
    for (const auto& [k, img] : store)
        if (k != key) dots += static_cast<std::size_t>(img.width) * img.height;
    if (dots > limits::kGraphicsMaxDots || (store.size() >= limits::kMaxGraphics && !store.contains(key))) {
        warn_(WarningCode::GraphicsMemoryFull, "graphics memory full; GS ( L definition skipped");
        return false;
    }
    const Raster& kept = store[key] = std::move(image);
    if (memory == GraphicsMemory::Flash) save_graphic(key, &kept);
    return true;
}

const Raster* ImageStore::graphic(GraphicsMemory memory, std::uint16_t key) const
{
    const auto& store = memory == GraphicsMemory::Flash ? nv_graphics_ : ram_graphics_;
    const auto it = store.find(key);
    return it == store.end() ? nullptr : &it->second;
}

void ImageStore::erase_graphic(GraphicsMemory memory, std::uint16_t key)
{
    if (graphics(memory).erase(key) && memory == GraphicsMemory::Flash) save_graphic(key, nullptr);
}

void ImageStore::erase_graphics(GraphicsMemory memory)
{
    if (memory == GraphicsMemory::Flash)
        for (const auto& [k, img] : nv_graphics_) save_graphic(k, nullptr);
    graphics(memory).clear();
}

}  // namespace vprinter
