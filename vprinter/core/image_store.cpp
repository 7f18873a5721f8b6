#include "core/image_store.h"

#include "core/caps.h"
#include "core/pbm.h"

#include <cstdio>
#include <string>
#include <utility>

namespace vprinter {

namespace {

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

std::optional<Raster> load_image(const std::filesystem::path& file)
{
    return load_pbm(file, limits::kImageMaxWidth, limits::kImageMaxHeight);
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
    for (std::size_t n = 1; n <= 255; ++n) {
        auto img = load_image(state_dir_ / nv_image_file(n));
        if (!img) break;
        nv_images_.push_back(std::move(*img));
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(state_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string f = it->path().filename().string();
        unsigned k1 = 0, k2 = 0;
        char tail[8] = {};
        if (f.size() == 16 && std::sscanf(f.c_str(), "graphic-%02x%02x.pbm%1s", &k1, &k2, tail) == 2 &&
            nv_graphics_.size() < limits::kMaxGraphics) {
            if (auto img = load_image(it->path()))
                nv_graphics_[static_cast<std::uint16_t>(k1 << 8 | k2)] = std::move(*img);
        }
    }
}

const Raster* ImageStore::nv_image(int number) const
{
    if (number < 1 || number > static_cast<int>(nv_images_.size())) return nullptr;
    return &nv_images_[static_cast<std::size_t>(number - 1)];
}

void ImageStore::replace_nv_images(std::vector<Raster> images)
{
    nv_images_ = std::move(images);
    save_nv_images();
}

void ImageStore::save_nv_images()
{
    if (state_dir_.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(state_dir_, ec);
    bool ok = true;
    for (std::size_t i = 0; i < nv_images_.size(); ++i)
        ok = save_pbm(state_dir_ / nv_image_file(i + 1), nv_images_[i]) && ok;
    for (std::size_t n = nv_images_.size() + 1; n <= 255; ++n)
        if (!std::filesystem::remove(state_dir_ / nv_image_file(n), ec)) break;
    if (!ok)
        warn_(WarningCode::FlashNotSaved, "could not save the flash images under " + state_dir_.string());
}

void ImageStore::save_graphic(std::uint16_t key, const Raster* image)
{
    if (state_dir_.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(state_dir_, ec);
    if (!image)
        std::filesystem::remove(state_dir_ / graphic_file(key), ec);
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
