// Images kept for later printing: flash (NV) images and graphics, which
// persist in the state folder, and the ones held in RAM.
#pragma once

#include "core/raster.h"
#include "core/warnings.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace vprinter {

enum class GraphicsMemory { Flash, Ram };

class ImageStore {
public:
    ImageStore(std::filesystem::path state_dir, Warnings& warn);

    // FS q images, numbered from 1; null for a number never defined or whose
    // file could not be read at start (the images after it keep their numbers).
    const Raster* nv_image(int number) const;
    // The state folder gets the whole new set or, when it cannot be written,
    // keeps the whole old one (with a warning); this run prints the new set.
    void replace_nv_images(std::vector<Raster> images);

    // GS ( L graphics by key; false (with a warning) when over the store's caps.
    bool define_graphic(GraphicsMemory memory, std::uint16_t key, Raster image);
    const Raster* graphic(GraphicsMemory memory, std::uint16_t key) const;
    void erase_graphic(GraphicsMemory memory, std::uint16_t key);
    void erase_graphics(GraphicsMemory memory);

    std::optional<Raster> buffer_graphic;        // GS ( L fn 112/113, until printed
    std::optional<Raster> downloaded_bit_image;  // GS *

private:
    std::map<std::uint16_t, Raster>& graphics(GraphicsMemory memory)
    {
        return memory == GraphicsMemory::Flash ? nv_graphics_ : ram_graphics_;
    }
    void load();
    void load_nv_images();
    bool save_nv_images();
    void save_graphic(std::uint16_t key, const Raster* image);

    std::filesystem::path state_dir_;
    Warnings& warn_;
    std::vector<std::optional<Raster>> nv_images_;
    std::map<std::uint16_t, Raster> nv_graphics_, ram_graphics_;
};

}  // namespace vprinter
