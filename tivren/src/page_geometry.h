// What the library knows of the page-mode layout, so a barcode can be kept
// inside its page area.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tivren {

// Modules of the Code 128 symbol that GS k 73 prints from `data` (quiet zones
// excluded); nullopt when the data is not valid Code 128 data.
std::optional<std::int64_t> code128_modules(std::string_view data);

class PageGeometry {
public:
    // GS P: horizontal motion unit 1/n inch (0, the printer's default, is not known).
    void set_motion_unit(std::int32_t horizontal) { per_inch_ = horizontal; }
    // ESC W width (in the motion unit of the moment) and ESC T direction 1-4, 0 kept.
    void set_area(std::int32_t width, std::int32_t direction);

    // `asked`, or the widest narrower module width that keeps a Code 128 symbol
    // placed at x inside the area, never below the 2 dots printers accept;
    // nullopt when not even that fits. `asked` when the area or the data are
    // not known well enough to tell.
    std::optional<std::int32_t> barcode_module_width(std::string_view data, std::int32_t x,
                                                     std::int32_t asked) const;

private:
    // units * num / den = dots.
    struct Scale {
        std::int64_t num = 1;
        std::int64_t den = 1;
    };
    Scale scale() const;

    std::int32_t per_inch_ = 0;  // until one is known, 1 unit = 1 dot
    std::optional<std::int64_t> width_;
    Scale width_scale_;
    bool horizontal_ = true;  // printing runs along the area's width (ESC T 0 or 2)
};

}  // namespace tivren
