// Draws the demo's four logos and writes them as 1-bit BMP files into the
// folder given as the only argument. Run at build time.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <vector>

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 112;

class Canvas {
public:
    Canvas() : dots_(kWidth * kHeight, false) {}

    void Set(int x, int y, bool black = true)
    {
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight)
            dots_[static_cast<std::size_t>(y * kWidth + x)] = black;
    }
    bool At(int x, int y) const { return dots_[static_cast<std::size_t>(y * kWidth + x)]; }

    // Paints every dot of the box for which `inside` holds; `fill` picks the
    // dot's colour, so shapes can be shaded.
    void Paint(int left, int top, int right, int bottom, const std::function<bool(double, double)>& inside,
               const std::function<bool(int, int)>& fill)
    {
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x)
                if (inside(x + 0.5, y + 0.5)) Set(x, y, fill(x, y));
    }

    void Frame()
    {
        for (int x = 2; x < kWidth - 2; ++x)
            for (int t : {2, 3, kHeight - 4, kHeight - 3}) Set(x, t);
        for (int y = 2; y < kHeight - 2; ++y)
            for (int t : {2, 3, kWidth - 4, kWidth - 3}) Set(t, y);
    }

    // Capital letters of a 5 x 7 dot font of our own, drawn at twice the size
    // and centred on the line.
    void Caption(std::string_view text, int top)
    {
        constexpr int scale = 2;
        constexpr int advance = 6 * scale;
        const int left = (kWidth - static_cast<int>(text.size()) * advance + scale) / 2;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto& glyph = Glyph(text[i]);
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (glyph[static_cast<std::size_t>(row)] & (0x10 >> col))
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx)
                                Set(left + static_cast<int>(i) * advance + col * scale + dx,
                                    top + row * scale + dy);
        }
    }

private:
    using Rows = std::array<std::uint8_t, 7>;
    static const Rows& Glyph(char c)
    {
        static constexpr Rows blank{};
        static constexpr std::array<std::pair<char, Rows>, 13> font{{
            {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
            {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
            {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
            {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
            {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
            {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
            {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
            {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
            {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
            {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
            {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
            {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
            {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
        }};
        for (const auto& [letter, rows] : font)
            if (letter == c) return rows;
        return blank;
    }

    std::vector<bool> dots_;
};

bool Black(int, int) { return true; }
bool White(int, int) { return false; }
bool Grey(int x, int y) { return (x + y) % 2 == 0; }

bool InCircle(double x, double y, double cx, double cy, double r)
{
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Ellipse with semi-axes a, b, its a axis turned by `angle` radians.
bool InEllipse(double x, double y, double cx, double cy, double a, double b, double angle)
{
    const double dx = x - cx;
    const double dy = y - cy;
    const double u = dx * std::cos(angle) + dy * std::sin(angle);
    const double v = -dx * std::sin(angle) + dy * std::cos(angle);
    return (u * u) / (a * a) + (v * v) / (b * b) <= 1;
}

// Heart curve (x^2 + y^2 - 1)^3 <= x^2 y^3, y pointing up.
bool InHeart(double x, double y, double cx, double cy, double size)
{
    const double u = (x - cx) / size;
    const double v = -(y - cy) / size;
    const double a = u * u + v * v - 1;
    return a * a * a <= u * u * v * v * v;
}

Canvas MissYou()
{
    Canvas c;
    c.Frame();
    c.Paint(
        40, 6, 120, 84, [](double x, double y) { return InHeart(x, y, 80, 48, 27); }, Black);
    c.Paint(
        40, 6, 120, 84, [](double x, double y) { return InHeart(x, y, 80, 48, 20); }, White);
    c.Paint(
        40, 6, 120, 84, [](double x, double y) { return InHeart(x, y, 80, 49, 11); }, Black);
    c.Caption("MISS YOU", 88);
    return c;
}

Canvas Young()
{
    Canvas c;
    c.Frame();
    // Stem and ground.
    c.Paint(
        78, 34, 82, 78, [](double, double) { return true; }, Black);
    c.Paint(
        44, 78, 116, 81, [](double, double) { return true; }, Black);
    // Two leaves growing from the top of the stem, each with a white vein.
    auto leftLeaf = [](double x, double y) { return InEllipse(x, y, 60, 28, 22, 10, 0.55); };
    auto rightLeaf = [](double x, double y) { return InEllipse(x, y, 101, 22, 24, 11, -0.65); };
    c.Paint(30, 6, 84, 50, leftLeaf, Black);
    c.Paint(76, 0, 130, 46, rightLeaf, Black);
    c.Paint(
        30, 6, 84, 50, [&](double x, double y) { return InEllipse(x, y, 60, 28, 17, 1.2, 0.55); }, White);
    c.Paint(
        76, 0, 130, 46, [&](double x, double y) { return InEllipse(x, y, 101, 22, 19, 1.2, -0.65); }, White);
    c.Caption("YOUNG", 88);
    return c;
}

Canvas Look()
{
    Canvas c;
    c.Frame();
    auto almond = [](double x, double y, double grow) {
        return InCircle(x, y, 80, 92, 72 + grow) && InCircle(x, y, 80, -8, 72 + grow);
    };
    c.Paint(
        10, 10, 150, 76, [&](double x, double y) { return almond(x, y, 0); }, Black);
    c.Paint(
        10, 10, 150, 76, [&](double x, double y) { return almond(x, y, -4); }, White);
    c.Paint(
        56, 18, 104, 66, [](double x, double y) { return InCircle(x, y, 80, 42, 22); }, Black);
    c.Paint(
        56, 18, 104, 66, [](double x, double y) { return InCircle(x, y, 80, 42, 14); }, Grey);
    c.Paint(
        56, 18, 104, 66, [](double x, double y) { return InCircle(x, y, 80, 42, 7); }, Black);
    c.Paint(
        56, 18, 104, 66, [](double x, double y) { return InCircle(x, y, 87, 35, 4); }, White);
    c.Caption("LOOK", 88);
    return c;
}

Canvas Ashen()
{
    Canvas c;
    c.Frame();
    auto cloud = [](double x, double y, double grow) {
        return InCircle(x, y, 58, 50, 20 + grow) || InCircle(x, y, 84, 36, 26 + grow) ||
               InCircle(x, y, 108, 52, 18 + grow) || (y <= 70 + grow && y >= 46 && x >= 58 && x <= 108);
    };
    c.Paint(
        8, 6, 152, 76, [&](double x, double y) { return cloud(x, y, 0); }, Black);
    c.Paint(
        8, 6, 152, 76, [&](double x, double y) { return cloud(x, y, -3); }, Grey);
    // Falling flakes of ash.
    constexpr std::array<std::pair<int, int>, 5> flakes{
        {{26, 24}, {132, 20}, {30, 70}, {136, 74}, {120, 12}}};
    for (const auto& flake : flakes) {
        const double cx = flake.first + 0.5;
        const double cy = flake.second + 0.5;
        c.Paint(
            flake.first - 3, flake.second - 3, flake.first + 3, flake.second + 3,
            [cx, cy](double x, double y) { return InCircle(x, y, cx, cy, 2.6); }, Black);
    }
    c.Caption("ASHEN", 88);
    return c;
}

void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// 1 bit per dot, rows bottom up, colour 0 black and colour 1 white.
std::vector<std::uint8_t> EncodeBmp(const Canvas& canvas)
{
    constexpr std::uint32_t stride = ((kWidth + 31) / 32) * 4;
    constexpr std::uint32_t offset = 14 + 40 + 2 * 4;
    constexpr std::uint32_t imageSize = stride * kHeight;
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    PutLE(out, offset + imageSize, 4);
    PutLE(out, 0, 4);
    PutLE(out, offset, 4);
    PutLE(out, 40, 4);
    PutLE(out, kWidth, 4);
    PutLE(out, kHeight, 4);
    PutLE(out, 1, 2);  // planes
    PutLE(out, 1, 2);  // bits per dot
    PutLE(out, 0, 4);  // no compression
    PutLE(out, imageSize, 4);
    PutLE(out, 7087, 4);  // 180 dots an inch, in dots a metre
    PutLE(out, 7087, 4);
    PutLE(out, 2, 4);
    PutLE(out, 2, 4);
    PutLE(out, 0x00000000, 4);
    PutLE(out, 0x00FFFFFF, 4);
    for (int y = kHeight - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(stride, 0);
        for (int x = 0; x < kWidth; ++x)
            if (!canvas.At(x, y))
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    const std::array<std::pair<const char*, Canvas (*)()>, 4> logos{{
        {"Miss you.bmp", MissYou},
        {"Young.bmp", Young},
        {"Look.bmp", Look},
        {"Ashen.bmp", Ashen},
    }};
    for (const auto& [name, draw] : logos) {
        const std::vector<std::uint8_t> bytes = EncodeBmp(draw());
        std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
