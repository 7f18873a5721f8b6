// Approved receipts (--approve, --expect, --mask), through the real program.
#include "input_run.h"

#include <gtest/gtest.h>

namespace {

using namespace vprinter::test;
using vprinter::UniqueFd;

std::string partial_cut(std::string stream)
{
    stream.back() = '\x01';
    return stream;
}

struct Pixels {
    int approved_only = 0, new_only = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // their box
};

Pixels changed_pixels(const std::filesystem::path& diff)
{
    Pixels p;
    const QImage image(QString::fromStdString(diff.string()));
    EXPECT_FALSE(image.isNull()) << diff;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            const bool a = c == qRgb(220, 0, 0), n = c == qRgb(0, 80, 255);
            if (!a && !n) continue;
            p.approved_only += a;
            p.new_only += n;
            p.x0 = std::min(p.x0, x);
            p.y0 = std::min(p.y0, y);
            p.x1 = std::max(p.x1, x + 1);
            p.y1 = std::max(p.y1, y + 1);
        }
    return p;
}

// The box of the first element of this type in a receipt's JSON.
std::array<int, 4> box_of(const std::filesystem::path& json, const char* type, int nth = 0)
{
    for (const auto& v : read_json(json)["elements"].toArray()) {
        const auto e = v.toObject();
        if (e["type"] != type || nth-- > 0) continue;
        const auto b = e["box"].toArray();
        return {b[0].toInt(), b[1].toInt(), b[2].toInt(), b[3].toInt()};
    }
    ADD_FAILURE() << "no " << type << " in " << json;
    return {};
}

struct ApprovalCase {
    const char* name;
    std::string stream;
    std::vector<std::string> args;
    int status;
    const char* says;        // in the difference's line on standard error
    const char* changed_in;  // the element whose box holds every changed dot
    int nth = 0;
};

TEST(Approvals, ApprovedThenChangedByOneThing)
{
    TempDir approved_home;
    const auto approved = approved_home / "approved";
    {
        Input first(order() + "Second\n" + cut(), {"--expect", approved.string(), "--approve"});
        ASSERT_EQ(first.result.status, 0) << first.err;
        ASSERT_TRUE(std::filesystem::exists(approved / "receipt-000000002.json"));
    }
    std::ofstream(approved_home / "mask.txt")
        << "# the date changes every day\n\ntext \\d{4}-\\d\\d-\\d\\d\n";
    const std::string mask = (approved_home / "mask.txt").string();
    const std::string second = "Second\n" + cut();
    const ApprovalCase cases[] = {
        {"the same", order() + second, {}, 0, nullptr, nullptr},
        {"one byte of text",
         order("13.00") + second,
         {},
         4,
         "line 3 changed: \"Total 12.00\" -> \"Total 13.00\"",
         "text",
         2},
        {"one barcode digit",
         order("12.00", "2026-12-14", "401234567891") + second,
         {},
         4,
         "barcode \"401234567890\" -> barcode \"401234567891\"",
         "barcode"},
        {"one image dot",
         order("12.00", "2026-12-14", "401234567890", 0xF8) + second,
         {},
         4,
         "1 dots changed",
         "image"},
        {"the date, masked", order("12.00", "2026-12-15") + second, {"--mask", mask}, 0, nullptr, nullptr},
        {"the date, not masked", order("12.00", "2026-12-15") + second, {}, 4, "line 2 changed", "text", 1},
        {"another width", order() + second, {"--paper", "58"}, 4, "width 576 -> 384 dots", nullptr},
        {"the same dots, another cut",
         partial_cut(order()) + second,
         {},
         4,
         "ends by partial-cut, not full-cut",
         nullptr},
        {"a receipt more", order() + second + second, {}, 6, "no approved receipt", nullptr},
        {"a receipt fewer", order(), {}, 5, "approved, not printed", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--json", "--expect", approved.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Input run(c.stream, args);
        EXPECT_EQ(run.result.status, c.status) << run.err;
        const auto diff = run.out("receipt-000000001.diff.png");
        if (c.status == 0 || !c.changed_in) {
            if (c.says) {
                EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            }
            if (c.status != 4) {
                EXPECT_FALSE(std::filesystem::exists(diff));
            } else {
                // Every difference has its picture, dots changed or not.
                EXPECT_FALSE(QImage(QString::fromStdString(diff.string())).isNull()) << diff;
            }
            continue;
        }
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        ASSERT_TRUE(std::filesystem::exists(diff));
        EXPECT_NE(run.result.out.find(diff.string()), std::string::npos);
        // Exactly that change: every changed dot is in the changed element.
        const Pixels p = changed_pixels(diff);
        EXPECT_GT(p.approved_only + p.new_only, 0);
        const auto b = box_of(run.out("receipt-000000001.json"), c.changed_in, c.nth);
        EXPECT_GE(p.x0, b[0]);
        EXPECT_GE(p.y0, b[1]);
        EXPECT_LE(p.x1, b[0] + b[2]);
        EXPECT_LE(p.y1, b[1] + b[3]);
        if (std::string(c.name) == "one image dot") {
            EXPECT_EQ(p.new_only, 1);
            EXPECT_EQ(p.approved_only, 0);
        }
        // The second receipt is the same and has no picture.
        EXPECT_FALSE(std::filesystem::exists(run.out("receipt-000000002.diff.png")));
    }
}

// Records approved before a member was added stay the same; a member they
// hold is compared as ever.
TEST(Approvals, AMemberTheApprovedRecordLacksIsNotCompared)
{
    const struct {
        const char* name;
        const char* symbology;  // in the approved record; nullptr: the member removed
        int status;
    } cases[] = {
        {"approved without the member", nullptr, 0},
        {"approved with another value", "\"symbology\":\"ean-8\",", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const auto approved = home / "approved";
        {
            Input first(order(), {"--expect", approved.string(), "--approve"});
            ASSERT_EQ(first.result.status, 0) << first.err;
        }
        const auto json = approved / "receipt-000000001.json";
        std::string text = slurp(json);
        const std::string member = "\"symbology\":\"ean-13\",";
        const auto at = text.find(member);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, member.size(), c.symbology ? c.symbology : "");
        std::ofstream(json) << text;
        Input run(order(), {"--json", "--expect", approved.string()});
        EXPECT_EQ(run.result.status, c.status) << run.err;
        if (c.status) {
            EXPECT_NE(run.err.find("1 symbol changed"), std::string::npos) << run.err;
        }
    }
}

// A PNG's chunks, to change one as another program would and mend its CRC.
struct Chunk {
    std::string type;
    QByteArray data;
};

std::vector<Chunk> chunks_of(const QByteArray& png)
{
    std::vector<Chunk> out;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.constData()) + at;
        const qsizetype length = qsizetype{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
        out.push_back({png.mid(at + 4, 4).toStdString(), png.mid(at + 8, length)});
        at += 12 + length;
    }
    return out;
}

QByteArray png_of(const std::vector<Chunk>& chunks)
{
    auto be32 = [](QByteArray& out, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) out.append(static_cast<char>(v >> (8 * i)));
    };
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    for (const auto& c : chunks) {
        be32(out, static_cast<std::uint32_t>(c.data.size()));
        const QByteArray body = QByteArray::fromStdString(c.type) + c.data;
        out += body;
        be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.constData()),
                                                   static_cast<uInt>(body.size()))));
    }
    return out;
}

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An approved picture proves its dots only while it is the one approved.
TEST(Approvals, APictureProvesItsDotsOnlyAsApproved)
{
    QImage image(13, 5, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    image.setPixel(3, 2, 1);
    image.setPixel(12, 4, 1);
    const QByteArray approved = vprinter::approved_png(image, 0x0123456789abcdefu);
    const auto proven = vprinter::proven_dots(approved);
    ASSERT_TRUE(proven);
    EXPECT_EQ(proven->width, 13);
    EXPECT_EQ(proven->height, 5);
    EXPECT_EQ(proven->dots_hash, 0x0123456789abcdefu);

    auto changed = [&](const std::function<void(std::vector<Chunk>&)>& change) {
        auto chunks = chunks_of(approved);
        change(chunks);
        return png_of(chunks);
    };
    auto chunk = [](std::vector<Chunk>& chunks, const char* type) -> QByteArray& {
        return std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.type == type; })
            ->data;
    };
    QImage other_dot = image;
    other_dot.setPixel(4, 2, 1);
    const struct {
        const char* name;
        QByteArray png;
    } not_proven[] = {
        {"saved without the proof", png_bytes(image)},
        {"image data changed, its CRC mended", changed([&](auto& c) {
             auto other = chunks_of(png_bytes(other_dot));
             chunk(c, "IDAT") = chunk(other, "IDAT");
         })},
        {"colours swapped, their CRC mended",
         changed([&](auto& c) { std::swap(chunk(c, "PLTE")[0], chunk(c, "PLTE")[3]); })},
        {"the proof's hash changed, its CRC mended", changed([&](auto& c) { chunk(c, "doTS")[0] ^= 1; })},
        {"a CRC broken",
         [&] {
             QByteArray b = approved;
             b[b.size() - 20] ^= 1;
             return b;
         }()},
        {"cut short", approved.left(approved.size() - 1)},
        {"bytes after its end", approved + "x"},
        {"no PNG", QByteArray("not a picture")},
    };
    for (const auto& c : not_proven) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(vprinter::proven_dots(c.png));
    }
    // A picture is still read when its proof is gone: it is decoded.
    std::string error;
    const auto decoded = vprinter::decode_dots(png_bytes(image), error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(vprinter::dots_hash(*decoded), vprinter::dots_hash(vprinter::packed_dots(image)));
}

// A picture changed or saved again by another program is decoded and compared
// as it now is; one this program approved is trusted by its proof.
TEST(Approvals, APictureChangedElsewhereIsComparedAsItIs)
{
    const std::string stream = order() + "Second\n" + cut();
    const struct {
        const char* name;
        bool flip_a_dot;
        bool keep_the_proof;  // as an editor that ignores the PNG rule would
        int status;
        const char* says;
    } cases[] = {
        {"saved again as it was", false, false, 0, nullptr},
        {"a dot changed", true, false, 4, "1 dots changed"},
        {"a dot changed, the proof kept", true, true, 4, "1 dots changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const auto approved = home / "approved";
        {
            Input first(stream, {"--expect", approved.string(), "--approve"});
            ASSERT_EQ(first.result.status, 0) << first.err;
        }
        const auto path = approved / "receipt-000000001.png";
        const std::string original = slurp(path);
        QImage image(QString::fromStdString(path.string()));
        ASSERT_FALSE(image.isNull());
        if (c.flip_a_dot) image.setPixel(0, 0, image.pixelIndex(0, 0) ^ 1);
        QByteArray edited = png_bytes(image);
        if (c.keep_the_proof) {
            auto chunks = chunks_of(edited);
            for (const auto& kept : chunks_of(QByteArray::fromStdString(original)))
                if (kept.type == "doTS") chunks.insert(chunks.end() - 1, kept);
            edited = png_of(chunks);
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << edited.toStdString();
        Input run(stream, {"--expect", approved.string()});
        EXPECT_EQ(run.result.status, c.status) << run.err;
        if (c.says) {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
    }
}

struct BadCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;  // in the approved folder's parent
    std::vector<std::string> args;
    int status;
    const char* says;
};

// Checked before anything prints: nothing is written.
TEST(Approvals, BadInputIsRefusedBeforeAnythingPrints)
{
    auto approve = [](const std::filesystem::path& home) {
        Input first("A\n" + cut(), {"--expect", (home / "approved").string(), "--approve"});
        ASSERT_EQ(first.result.status, 0) << first.err;
    };
    const BadCase cases[] = {
        {"malformed mask",
         [](const auto& home) { std::ofstream(home / "mask") << "# fine\ntext ok\nblur x\n"; },
         {"--expect", "{home}/approved", "--approve", "--mask", "{home}/mask"},
         2,
         "mask {home}/mask:3: \"blur\""},
        {"mask without pattern",
         [](const auto& home) { std::ofstream(home / "mask") << "symbol\n"; },
         {"--expect", "{home}/approved", "--approve", "--mask", "{home}/mask"},
         2,
         ":1: symbol needs a pattern"},
        {"mask with a bad expression",
         [](const auto& home) { std::ofstream(home / "mask") << "\n\ntext [a-\n"; },
         {"--expect", "{home}/approved", "--approve", "--mask", "{home}/mask"},
         2,
         ":3:"},
        {"no such folder", [](const auto&) {}, {"--expect", "{home}/approved"}, 1, "no folder"},
        {"approve alone", [](const auto&) {}, {"--approve"}, 2, "--approve needs --expect"},
        {"mask alone", [](const auto&) {}, {"--mask", "{home}/mask"}, 2, "--mask needs --expect"},
        {"an unreadable PNG",
         [&](const auto& home) {
             approve(home);
             std::ofstream(home / "approved" / "receipt-000000001.png") << "not a picture";
         },
         {"--expect", "{home}/approved"},
         1,
         "is not a readable PNG"},
        {"a PNG wider than any head",
         [&](const auto& home) {
             approve(home);
             QImage wide(700, 2, QImage::Format_Mono);
             wide.fill(0);
             ASSERT_TRUE(
                 wide.save(QString::fromStdString((home / "approved" / "receipt-000000001.png").string())));
         },
         {"--expect", "{home}/approved"},
         1,
         "is larger than any receipt"},
        {"a PNG without its record",
         [&](const auto& home) {
             approve(home);
             std::filesystem::remove(home / "approved" / "receipt-000000001.json");
         },
         {"--expect", "{home}/approved"},
         1,
         "cannot read"},
        {"a record of another version",
         [&](const auto& home) {
             approve(home);
             std::string json = slurp(home / "approved" / "receipt-000000001.json");
             json.replace(json.find("\"version\": 1"), 12, "\"version\": 99");
             std::ofstream(home / "approved" / "receipt-000000001.json") << json;
         },
         {"--expect", "{home}/approved"},
         1,
         "version 99"},
        {"JSON that is no receipt",
         [&](const auto& home) {
             approve(home);
             std::ofstream(home / "approved" / "receipt-000000001.json") << "{\"lines\": []}";
         },
         {"--expect", "{home}/approved"},
         1,
         "is not a receipt record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        c.prepare(home.path());
        auto args = c.args;
        for (auto& a : args)
            if (auto at = a.find("{home}"); at != std::string::npos) a.replace(at, 6, home.path().string());
        Input run("printed\n" + cut(), args);
        EXPECT_EQ(run.result.status, c.status) << run.err;
        std::string says = c.says;
        if (auto at = says.find("{home}"); at != std::string::npos) says.replace(at, 6, home.path().string());
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(run.result.out, "");
        EXPECT_FALSE(std::filesystem::exists(run.dir / "out" / "receipt-000000001.png"));
    }
}

TEST(Approvals, ServingReportsADifferenceAndKeepsServing)
{
    TempDir home;
    const auto approved = home / "approved";
    {
        Input first(order() + order(), {"--expect", approved.string(), "--approve"});
        ASSERT_EQ(first.result.status, 0) << first.err;
    }
    Child printer({"--tcp", "0", "--out", (home / "out").string(), "--expect", approved.string()},
                  home / "stderr.txt");
    const auto address = printer.read_line();
    ASSERT_TRUE(address);
    {
        auto client = connect_tcp(*address);
        ASSERT_TRUE(write_all(client.get(), order("99.00")));
    }
    EXPECT_EQ(printer.read_line(), (home / "out" / "receipt-000000001.png").string());
    EXPECT_EQ(printer.read_line(), (home / "out" / "receipt-000000001.diff.png").string());
    {
        auto client = connect_tcp(*address);
        ASSERT_TRUE(write_all(client.get(), order()));
    }
    EXPECT_EQ(printer.read_line(), (home / "out" / "receipt-000000002.png").string());
    printer.write_stdin("quit\n");
    EXPECT_EQ(printer.wait().value_or(-1), 0);
    const std::string err = slurp(home / "stderr.txt");
    EXPECT_NE(err.find("receipt-000000001.png: differs from"), std::string::npos) << err;
    EXPECT_EQ(err.find("receipt-000000002.png: differs"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(home / "out" / "receipt-000000002.diff.png"));
}

}  // namespace
