#include "bitmap.h"

#include "unique_fd.h"

#include "stb_image.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace tivren {
namespace {

struct StbFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::uint32_t le(std::span<const std::uint8_t> f, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | f[at + i];
    return v;
}

// The decoder reads zeros past the end of a file; a short file must not pass
// for a picture, so uncompressed pixel rows have to be there in full.
bool pixels_present(std::span<const std::uint8_t> f)
{
    if (f.size() < 26) return false;
    const std::uint64_t offset = le(f, 10, 4);
    const std::uint32_t header = le(f, 14, 4);
    std::uint64_t w = 0, h = 0, bpp = 0, compression = 0;
    if (header == 12) {
        w = le(f, 18, 2), h = le(f, 20, 2), bpp = le(f, 24, 2);
    } else {
        if (f.size() < 34) return false;
        const auto sw = static_cast<std::int32_t>(le(f, 18, 4));
        const auto sh = static_cast<std::int32_t>(le(f, 22, 4));
        w = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(sw)));
        h = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(sh)));
        bpp = le(f, 28, 2), compression = le(f, 30, 4);
    }
    if (compression != 0 && compression != 3 && compression != 6) return true;  // the decoder judges
    const std::uint64_t stride = (w * bpp + 31) / 32 * 4;
    return offset + stride * h <= f.size();
}

std::string exe_dir()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

Outcome<GrayImage> decode_bmp(std::span<const std::uint8_t> file)
{
    if (file.empty() || file.size() > kMaxBitmapFileBytes) return Code::Bitmap;
    const auto* data = reinterpret_cast<const stbi_uc*>(file.data());
    const int len = static_cast<int>(file.size());
    // Dimensions first, so a forged header cannot ask for a huge allocation.
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, len, &w, &h, &channels)) return Code::Bitmap;
    if (h < 0 && h != INT_MIN) h = -h;  // top-down rows: the decoder reports the raw height
    if (w < 1 || h < 1 || w > kMaxImageWidth || h > kMaxImageHeight) return Code::Bitmap;
    if (!pixels_present(file)) return Code::Bitmap;

    std::unique_ptr<unsigned char, StbFree> rgba(stbi_load_from_memory(data, len, &w, &h, &channels, 4));
    if (!rgba || w < 1 || h < 1 || w > kMaxImageWidth || h > kMaxImageHeight) return Code::Bitmap;

    GrayImage g;
    g.width = w;
    g.height = h;
    g.luma.resize(static_cast<std::size_t>(w) * h);
    const unsigned char* p = rgba.get();
    for (auto& out : g.luma) {
        const unsigned a = p[3];
        // Composite on white paper, then ITU-R BT.601 luminance.
        const auto on_white = [a](unsigned c) { return (c * a + 255u * (255u - a) + 127u) / 255u; };
        const unsigned y =
            (299u * on_white(p[0]) + 587u * on_white(p[1]) + 114u * on_white(p[2]) + 500u) / 1000u;
        out = static_cast<std::uint8_t>(y);
        p += 4;
    }
    return g;
}

std::string locate_bitmap(std::string_view name)
{
    const std::string n(name);
    if (n.find('/') != std::string::npos) return n;
    if (exists(n)) return n;
    for (const std::string& dir : {exe_dir(), std::string(TIVREN_DATADIR)}) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + n;
        if (exists(candidate)) return candidate;
    }
    return n;
}

Outcome<Bytes> read_bitmap_file(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return Code::File;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Code::File;
    if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > kMaxBitmapFileBytes) return Code::Bitmap;
    Bytes data(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t r = ::read(fd.get(), data.data() + got, data.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Code::File;
        if (r == 0) break;  // shrank under us: decode what is there
        got += static_cast<std::size_t>(r);
    }
    data.resize(got);
    return data;
}

Outcome<GrayImage> load_bitmap(std::string_view name)
{
    auto file = read_bitmap_file(locate_bitmap(name));
    if (!file.ok()) return file.code;
    return decode_bmp(file.value);
}

MonoImage to_mono(const GrayImage& g, Conversion conversion)
{
    MonoImage m;
    m.width = g.width;
    m.height = g.height;
    m.dots.assign(g.luma.size(), 0);
    const auto at = [&](int x, int y) { return static_cast<std::size_t>(y) * g.width + x; };

    switch (conversion) {
    case Conversion::Threshold:
        for (std::size_t i = 0; i < g.luma.size(); ++i) m.dots[i] = g.luma[i] < 128;
        break;
    case Conversion::Ordered: {
        static constexpr std::array<std::array<int, 4>, 4> bayer{
            {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}};
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const int threshold = bayer[y & 3][x & 3] * 16 + 8;
                m.dots[at(x, y)] = g.luma[at(x, y)] < threshold;
            }
        break;
    }
    case Conversion::Diffusion: {
        // Two rows of accumulated error, one spare cell each side.
        std::vector<int> cur(g.width + 2, 0), next(g.width + 2, 0);
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                const int want = g.luma[at(x, y)] + cur[x + 1] / 16;
                const bool dark = want < 128;
                m.dots[at(x, y)] = dark;
                const int err = want - (dark ? 0 : 255);
                cur[x + 2] += err * 7;
                next[x] += err * 3;
                next[x + 1] += err * 5;
                next[x + 2] += err * 1;
            }
            std::swap(cur, next);
            std::fill(next.begin(), next.end(), 0);
        }
        break;
    }
    }
    return m;
}

}  // namespace tivren
