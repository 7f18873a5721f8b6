#include "core/fonts.h"

#include "common/iconv.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <zlib.h>
#include FT_FREETYPE_H

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace vprinter {

namespace {

struct FontChoice {
    std::vector<const char*> paths;  // tried first, in order
    const char* family;              // then asked of fontconfig
    int pixel_height;                // the strike or pixel size wanted
};

const FontChoice& choice(Font f)
{
    static const FontChoice a{{"/usr/share/fonts/X11/misc/ter-u24n_unicode.pcf.gz"}, "Terminus", 24};
    static const FontChoice b{
        {"/usr/share/fonts/X11/misc/9x18.pcf.gz", "/usr/share/fonts/X11/misc/9x18-ISO8859-1.pcf.gz"},
        "Fixed",
        18};
    static const FontChoice c{
        {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "/usr/share/fonts/truetype/arphic/uming.ttc"},
        "WenQuanYi Zen Hei",
        24};
    switch (f) {
    case Font::A:
        return a;
    case Font::B:
        return b;
    case Font::Cjk:
        return c;
    }
    return a;
}

// For the characters Font A and B lack (half-width katakana, Hebrew, Arabic):
// Unifont's half-width glyphs are 8 x 16 pixels, which at 24 pixels fill Font
// A's 12 x 24 cell exactly and at 16 pixels sit crisp in Font B's 9 x 17.
const FontChoice& fallback_choice(Font f)
{
    static const FontChoice a{{"/usr/share/fonts/opentype/unifont/unifont.otf"}, "Unifont", 24};
    static const FontChoice b{{"/usr/share/fonts/opentype/unifont/unifont.otf"}, "Unifont", 16};
    return f == Font::B ? b : a;
}

std::string fontconfig_file(const char* family)
{
    std::string file;
    if (!FcInit()) return file;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (!pat) return file;
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    if (match) {
        FcChar8* fam = nullptr;
        FcChar8* path = nullptr;
        // A substitute of another family would draw the wrong shapes; a box is more honest.
        if (FcPatternGetString(match, FC_FAMILY, 0, &fam) == FcResultMatch &&
            FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
            strcasecmp(reinterpret_cast<const char*>(fam), family) == 0)
            file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return file;
}

// A gzip'd bitmap font read whole into memory. FreeType reads such a file
// through an inflating stream that starts inflating again from the top at
// every backward seek, which drawing the glyphs does hundreds of times; from
// memory each glyph is a lookup. Empty when the file cannot be read.
std::vector<unsigned char> inflate_file(const std::string& file)
{
    // Debian's largest bitmap fonts are a few megabytes unpacked.
    constexpr std::size_t cap = 64u << 20;
    constexpr unsigned chunk = 1u << 18;
    gzFile in = gzopen(file.c_str(), "rb");
    if (!in) return {};
    gzbuffer(in, 1u << 16);
    std::vector<unsigned char> data;
    std::size_t size = 0;
    int n = 0;
    do {
        data.resize(size + chunk);
        n = gzread(in, data.data() + size, chunk);
        if (n > 0) size += static_cast<std::size_t>(n);
    } while (n > 0 && size <= cap);
    gzclose(in);
    // A read error or an oversized file loads nothing rather than half a font.
    if (n != 0 || size > cap) return {};
    data.resize(size);
    return data;
}

Raster box_glyph(Font f)
{
    const auto m = metrics(f);
    Raster r;
    reset(r, m.width, m.height);
    for (int x = 1; x < m.width - 1; ++x) {
        at(r, x, 2) = 1;
        at(r, x, m.height - 3) = 1;
    }
    for (int y = 2; y < m.height - 2; ++y) {
        at(r, 1, y) = 1;
        at(r, m.width - 2, y) = 1;
    }
    return r;
}

std::optional<char32_t> cp437_to_unicode(std::uint8_t code)
{
    if (code < 0x80) return code;
    thread_local tivren::common::Iconv cd("UTF-32LE", "IBM437");
    return cd.decode_one(std::array{code});
}

}  // namespace

struct Fonts::Ft {
    FT_Library lib = nullptr;
    std::array<std::once_flag, 2> single_drawn;
    Ft()
    {
        if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    }
    ~Ft()
    {
        if (lib) FT_Done_FreeType(lib);
    }
};

namespace {

constexpr DeclaredFont kDeclared[] = {
    {"/usr/share/fonts/X11/misc/ter-u24n_unicode.pcf.gz", "xfonts-terminus"},
    {"/usr/share/fonts/X11/misc/9x18.pcf.gz", "xfonts-base"},
    {"/usr/share/fonts/X11/misc/9x18-ISO8859-1.pcf.gz", "xfonts-base"},
    {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "fonts-wqy-zenhei"},
    {"/usr/share/fonts/truetype/arphic/uming.ttc", "fonts-arphic-uming"},
    {"/usr/share/fonts/opentype/unifont/unifont.otf", "fonts-unifont"},
};

bool declared(const std::string& file)
{
    for (const auto& d : kDeclared)
        if (file == d.path) return true;
    return false;
}

}  // namespace

std::span<const DeclaredFont> declared_fonts() { return kDeclared; }

struct Fonts::Face {
    FT_Face face = nullptr;
    std::vector<unsigned char> data;  // the unpacked file of a gzip'd font, which FreeType reads in place
    std::string file;
    int baseline = 0;  // row of the baseline inside the cell
    ~Face()
    {
        if (face) FT_Done_Face(face);
    }
};

Fonts::Fonts() : ft_(std::make_unique<Ft>())
{
    for (Font font : {Font::A, Font::B, Font::Cjk})
        missing_[static_cast<std::size_t>(font)] = box_glyph(font);
}

Fonts& Fonts::shared()
{
    static Fonts fonts;
    return fonts;
}
Fonts::~Fonts() = default;

Fonts::Face* Fonts::face(Font font, bool fallback)
{
    if (fallback && font == Font::Cjk) return nullptr;
    const auto i = static_cast<std::size_t>(font) + (fallback ? 3 : 0);
    if (tried_[i]) return faces_[i].get();
    tried_[i] = true;
    if (!ft_->lib) return nullptr;
    const FontChoice& ch = fallback ? fallback_choice(font) : choice(font);
    const auto cell = metrics(font);
    // Fixed Debian paths first; fontconfig only when none of them loads.
    for (std::size_t n = 0; n <= ch.paths.size(); ++n) {
        const std::string file = n < ch.paths.size() ? std::string(ch.paths[n]) : fontconfig_file(ch.family);
        std::error_code ec;
        // Whatever fontconfig would fall back to is never drawn from: only declared files.
        if (file.empty() || !declared(file) || !std::filesystem::is_regular_file(file, ec)) continue;
        auto f = std::make_unique<Face>();
        const bool packed = file.ends_with(".gz");
        if (packed && (f->data = inflate_file(file)).empty()) continue;
        if ((packed ? FT_New_Memory_Face(ft_->lib, f->data.data(), static_cast<FT_Long>(f->data.size()), 0,
                                         &f->face)
                    : FT_New_Face(ft_->lib, file.c_str(), 0, &f->face)) != 0) {
            f->face = nullptr;
            continue;
        }
        FT_Face fc = f->face;
        bool sized = false;
        if (FT_HAS_FIXED_SIZES(fc)) {
            for (int s = 0; s < fc->num_fixed_sizes && !sized; ++s)
                if (fc->available_sizes[s].height == ch.pixel_height) sized = FT_Select_Size(fc, s) == 0;
        }
        if (!sized && FT_IS_SCALABLE(fc))
            sized = FT_Set_Pixel_Sizes(fc, 0, static_cast<FT_UInt>(ch.pixel_height)) == 0;
        if (!sized) continue;
        if (font == Font::Cjk) {
            if (FT_Get_Char_Index(fc, 0x4E2D) == 0) continue;
            const int asc = fc->ascender, desc = fc->descender;  // font units, desc < 0
            f->baseline =
                asc - desc > 0 ? (cell.height * asc + (asc - desc) / 2) / (asc - desc) : cell.height - 3;
        } else {
            const int asc = static_cast<int>(fc->size->metrics.ascender >> 6);
            const int desc = static_cast<int>(-(fc->size->metrics.descender >> 6));
            // A taller strike loses rows at the top, where these fonts keep blank space.
            f->baseline = asc - std::max(0, asc + desc - cell.height);
        }
        f->file = file;
        faces_[i] = std::move(f);
        break;
    }
    return faces_[i].get();
}

Fonts::Face* Fonts::face_for(Font font, char32_t cp)
{
    for (const bool fallback : {false, true})
        if (Face* f = face(font, fallback); f && FT_Get_Char_Index(f->face, cp) != 0) return f;
    return nullptr;
}

Raster Fonts::render(Font font, char32_t cp)
{
    const auto cell = metrics(font);
    Raster r;
    reset(r, cell.width, cell.height);
    if (cp == U' ' || cp == 0x3000) return r;
    Face* f = face_for(font, cp);
    if (!f) return box_glyph(font);
    FT_Face fc = f->face;
    const FT_UInt index = FT_Get_Char_Index(fc, cp);
    if (index == 0 ||
        FT_Load_Glyph(fc, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0)
        return box_glyph(font);
    const FT_Bitmap& bm = fc->glyph->bitmap;
    int left = fc->glyph->bitmap_left;
    if (font == Font::Cjk) left += (cell.width - static_cast<int>(fc->glyph->advance.x >> 6)) / 2;
    const int top = f->baseline - fc->glyph->bitmap_top;
    for (unsigned y = 0; y < bm.rows; ++y) {
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        for (unsigned x = 0; x < bm.width; ++x) {
            const bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO
                                ? (row[x / 8] & (0x80 >> (x % 8))) != 0
                                : (bm.pixel_mode == FT_PIXEL_MODE_GRAY && row[x] >= 128);
            const int cx = left + static_cast<int>(x), cy = top + static_cast<int>(y);
            if (on && cx >= 0 && cx < cell.width && cy >= 0 && cy < cell.height) at(r, cx, cy) = 1;
        }
    }
    return r;
}

const Raster& Fonts::single_byte(Font font, std::uint8_t code) const
{
    const std::size_t set = font == Font::B ? 1 : 0;
    // A font's cells are drawn together, when the first of them is needed.
    std::call_once(ft_->single_drawn[set], [&] {
        auto& self = const_cast<Fonts&>(*this);
        std::lock_guard lock(self.mutex_);
        for (int c = 0; c < 256; ++c) {
            const auto cp = cp437_to_unicode(static_cast<std::uint8_t>(c));
            self.single_[set][static_cast<std::size_t>(c)] = cp ? self.render(font, *cp) : box_glyph(font);
        }
    });
    return single_[set][code];
}

const Raster& Fonts::missing(Font font) const { return missing_[static_cast<std::size_t>(font)]; }

const Raster* Fonts::find(Font font, char32_t cp)
{
    const std::uint64_t key = static_cast<std::uint64_t>(font) << 32 | cp;
    std::lock_guard lock(mutex_);
    if (auto it = drawn_.find(key); it != drawn_.end()) return it->second.get();
    // Only drawn glyphs are kept, so the cache is bounded by the fonts' glyph counts.
    if (cp != U' ' && cp != 0x3000 && !face_for(font, cp)) return nullptr;
    return drawn_.emplace(key, std::make_unique<Raster>(render(font, cp))).first->second.get();
}

std::string Fonts::file(Font font, bool fallback)
{
    std::lock_guard lock(mutex_);
    const Face* f = face(font, fallback);
    return f ? f->file : std::string{};
}

}  // namespace vprinter
