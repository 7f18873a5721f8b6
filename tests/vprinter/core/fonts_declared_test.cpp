// The same dots on every machine: glyphs come only from font files of the
// packages scripts/deps installs, never from what fontconfig finds besides.
#include "core/fonts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using vprinter::Font;

std::string owner_of(const std::string& path)
{
    std::string out;
    if (std::FILE* p = ::popen(("dpkg-query -S '" + path + "' 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    return out.substr(0, out.find(':'));
}

TEST(DeclaredFonts, EveryFaceDrawsFromADeclaredFile)
{
    auto& fonts = vprinter::Fonts::shared();
    const struct {
        Font font;
        bool fallback;
    } faces[] = {{Font::A, false}, {Font::B, false}, {Font::Cjk, false}, {Font::A, true}, {Font::B, true}};
    for (const auto& f : faces) {
        SCOPED_TRACE(static_cast<int>(f.font) * 2 + f.fallback);
        const std::string file = fonts.file(f.font, f.fallback);
        ASSERT_FALSE(file.empty()) << "no font loaded (scripts/deps installs them)";
        bool listed = false;
        for (const auto& d : vprinter::declared_fonts()) listed = listed || file == d.path;
        EXPECT_TRUE(listed) << file << " is not a declared font file";
    }
}

TEST(DeclaredFonts, EachFileComesFromItsPackageAndScriptsDepsInstallsIt)
{
    std::ifstream deps(VPRINTER_DEPS);
    std::stringstream text;
    text << deps.rdbuf();
    const std::string installed = " " + text.str() + " ";
    for (const auto& d : vprinter::declared_fonts()) {
        SCOPED_TRACE(d.path);
        EXPECT_NE(installed.find(std::string(" ") + d.package), std::string::npos)
            << d.package << " is not in scripts/deps";
        EXPECT_EQ(owner_of(d.path), d.package);
    }
}

}  // namespace
