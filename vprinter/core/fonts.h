// Resident fonts drawn crisp 1-bit from system font files through FreeType.
#pragma once

#include "core/raster.h"

#include <array>
#include <span>
#include <string>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vprinter {

enum class Font { A, B, Cjk };

struct FontMetrics {
    int width;
    int height;
};

constexpr FontMetrics metrics(Font f)
{
    switch (f) {
    case Font::A:
        return {12, 24};
    case Font::B:
        return {9, 17};
    case Font::Cjk:
        return {24, 24};
    }
    return {12, 24};
}

// The only font files glyphs are drawn from, with the Debian package that
// installs each (scripts/deps installs them all): the same dots on every
// machine, whatever else fontconfig knows.
struct DeclaredFont {
    const char* path;
    const char* package;
};
std::span<const DeclaredFont> declared_fonts();

// Thread-safe; the cells it hands out stay valid for its lifetime.
class Fonts {
public:
    // One set for the process, made on first use: opening the font files and
    // drawing the glyphs is the slow part, so every printer shares them.
    static Fonts& shared();

    // Opens no font file: each is read, and its single-byte cells drawn, at first use.
    Fonts();
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // A cell of exactly metrics(font) dots; a box outline when the font
    // file or the character is missing.
    const Raster& single_byte(Font font, std::uint8_t code) const;
    // Any character of a font, drawn when first asked for; nullptr when the
    // font (file) has no glyph for it.
    const Raster* find(Font font, char32_t cp);
    // The box outline a missing character prints as.
    const Raster& missing(Font font) const;
    // The file the font's glyphs (or, with fallback, those it lacks) are
    // drawn from; empty when none could be loaded.
    std::string file(Font font, bool fallback = false);

private:
    struct Face;
    // Font A and B each have a fallback face for the characters they lack.
    Face* face(Font font, bool fallback = false);
    Face* face_for(Font font, char32_t cp);
    Raster render(Font font, char32_t cp);

    struct Ft;
    std::mutex mutex_;
    std::unique_ptr<Ft> ft_;
    std::array<std::unique_ptr<Face>, 6> faces_;  // A, B, Cjk, then the fallbacks of A and B
    std::array<bool, 6> tried_{};
    std::array<std::array<Raster, 256>, 2> single_;
    std::array<Raster, 3> missing_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Raster>> drawn_;
};

}  // namespace vprinter
