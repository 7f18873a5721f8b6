// Keeps flash images as PBM (P4) files in a folder so they survive restarts.
#pragma once

#include "core/raster.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vprinter {

// Writes atomically (a temporary file renamed over the target); false on failure.
bool save_pbm(const std::filesystem::path& file, const Raster& image);
// nullopt for a missing, unreadable or malformed file, or one larger than
// max_width x max_height.
std::optional<Raster> load_pbm(const std::filesystem::path& file, int max_width, int max_height);

}  // namespace vprinter
