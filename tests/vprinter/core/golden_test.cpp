// Captured streams rendered by the engine must give exactly the receipts and
// warnings recorded in golden/expected.txt. After a deliberate change of
// output, `vprinter_golden_test --regenerate` rewrites the record and the PNGs.
#include "core/printer.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = VPRINTER_GOLDEN_DIR;

struct Case {
    std::string name;
    int paper_dots = 576;
    std::vector<fs::path> streams;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> load_cases()
{
    std::vector<Case> cases;
    std::ifstream in(kGoldenDir / "cases.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Case c;
        words >> c.name >> c.paper_dots;
        for (std::string file; words >> file;) c.streams.push_back(kGoldenDir / file);
        cases.push_back(std::move(c));
    }
    return cases;
}

std::vector<std::uint8_t> read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
    return h;
}

struct Rendered {
    std::vector<vprinter::Raster> receipts;
    std::string record;  // what expected.txt holds for the case
};

Rendered render(const Case& c)
{
    Rendered out;
    std::ostringstream record;
    record << "case " << c.name << '\n';
    vprinter::Printer printer({c.paper_dots, {}, {}});
    printer.on_receipt = [&](const vprinter::Raster& r) {
        char line[80];
        std::snprintf(line, sizeof line, "receipt %d %d %016llx\n", r.width, r.height,
                      static_cast<unsigned long long>(fnv1a(r.dots)));
        record << line;
        out.receipts.push_back(r);
    };
    printer.on_warning = [&](const std::string& text) { record << "warning " << text << '\n'; };
    for (const auto& file : c.streams) printer.feed(read_file(file));
    printer.finish();
    out.record = record.str();
    return out;
}

std::map<std::string, std::string> expected_records()
{
    std::map<std::string, std::string> records;
    std::ifstream in(kGoldenDir / "expected.txt");
    std::string current;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("case ")) current = line.substr(5);
        records[current] += line + '\n';
    }
    return records;
}

void write_png(const fs::path& file, const vprinter::Raster& r)
{
    std::vector<std::uint8_t> gray(r.dots.size());
    for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = r.dots[i] ? 0 : 255;
    stbi_write_png(file.c_str(), r.width, r.height, 1, gray.data(), r.width);
}

int regenerate()
{
    const fs::path png_dir = kGoldenDir / "png";
    fs::remove_all(png_dir);
    fs::create_directories(png_dir);
    std::ofstream expected(kGoldenDir / "expected.txt");
    for (const Case& c : load_cases()) {
        const Rendered r = render(c);
        expected << r.record;
        for (std::size_t i = 0; i < r.receipts.size(); ++i)
            if (r.receipts[i].height > 0)
                write_png(png_dir / (c.name + "-" + std::to_string(i + 1) + ".png"), r.receipts[i]);
    }
    return expected ? 0 : 1;
}

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, RendersAsRecorded)
{
    static const auto expected = expected_records();
    const Case& c = GetParam();
    const auto it = expected.find(c.name);
    ASSERT_NE(it, expected.end()) << "no record for " << c.name << "; run with --regenerate";
    const Rendered r = render(c);
    EXPECT_EQ(r.record, it->second);
    if (r.record != it->second) {
        const fs::path dir = fs::temp_directory_path() / "vprinter-golden-actual";
        fs::create_directories(dir);
        for (std::size_t i = 0; i < r.receipts.size(); ++i)
            write_png(dir / (c.name + "-" + std::to_string(i + 1) + ".png"), r.receipts[i]);
        ADD_FAILURE() << "the receipts as printed now are in " << dir;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Golden, ::testing::ValuesIn(load_cases()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--regenerate") return regenerate();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
