#include "Samples.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "Gbk.h"
#include "TivrenFuncs.h"

// Library results are deliberately not examined: every call of a receipt is
// made even when an earlier one failed, so a receipt never stops half-way on
// the program's side.

namespace {

// Texts made only of ASCII are passed as they are (ASCII is a subset of GBK);
// Chinese texts go through this.
std::string Gbk(std::string_view utf8) { return ToGbk(utf8).bytes; }

int32_t ByteCount(std::string_view data) { return static_cast<int32_t>(data.size()); }

void FeedLines(int count)
{
    for (int i = 0; i < count; ++i) POS_FeedLine();
}

// What differs between the 80 mm and the 56 mm standard receipt.
struct StandardPaper {
    const char* title;
    int32_t titleX, titleWidthScale, titleHeightScale;
    const char* modelCompanion;
    int32_t styleSpacing;
    const char* rule;
    int32_t barcodeCaptionX;
    int barcodeCaptionFeeds;
    std::string_view barcode;
    int32_t barcodeX;
    int barcodeFeeds;
};

constexpr StandardPaper kStandard80{
    "Lanshuo POS Printer", 50, 2, 3, "POS Thermal Printer", 2, "----------------------------------", 160, 2,
    "{A*1234ABCDE*{C5678", 40, 1,
};

constexpr StandardPaper kStandard56{
    "Lanshuo POS Thermal Printer",
    30,
    1,
    2,
    "POS Printer",
    5,
    "-----------------------",
    100,
    1,
    "{A*123AB{C567",
    50,
    0,
};

void DownloadFlashLogos()
{
    // The list ends with a null entry besides carrying its count.
    const std::array<const char*, 3> flashLogoList{"Miss you.bmp", "Young.bmp", nullptr};
    POS_PreDownloadBmpsToFlash(flashLogoList.data(), 2, 2);
}

void PrintStandardSample(const StandardPaper& paper, bool& downloaded)
{
    if (!downloaded) {
        DownloadFlashLogos();
        downloaded = true;
    }

    POS_SetMotionUnit(180, 180);
    POS_SetMode(0);
    POS_SetRightSpacing(0);
    POS_SetLineSpacing(100);
    POS_S_TextOut(paper.title, paper.titleX, paper.titleWidthScale, paper.titleHeightScale, 0, 0);
    POS_SetLineSpacing(35);
    FeedLines(2);
    POS_S_TextOut(Gbk("岚朔热敏打印机").c_str(), 20, 1, 1, 3, 256);
    FeedLines(1);
    POS_S_TextOut(Gbk("岚 朔 热 敏 打 印 机").c_str(), 20, 1, 1, 3, 128);
    FeedLines(2);

    // Three model lines with growing character spacing; each name and its
    // companion text share one line.
    POS_SetLineSpacing(24);
    POS_SetRightSpacing(0);
    POS_S_TextOut("LST-7100RX", 20, 1, 1, 0, 0);
    POS_S_TextOut(paper.modelCompanion, 200, 1, 1, 0, 0);
    FeedLines(1);
    POS_SetRightSpacing(2);
    POS_S_TextOut("LST-7101RX", 20, 1, 1, 0, 0);
    POS_S_TextOut(paper.modelCompanion, 200, 1, 1, 0, 0);
    FeedLines(1);
    POS_SetRightSpacing(4);
    POS_S_TextOut("LST-7102RX", 20, 1, 1, 0, 0);
    POS_S_TextOut(paper.modelCompanion, 200, 1, 1, 0, 0);
    FeedLines(2);

    // Each line names the style it is printed in.
    POS_SetRightSpacing(paper.styleSpacing);
    POS_S_TextOut(Gbk("正常字体打印").c_str(), 20, 1, 1, 3, POS_FONT_STYLE_NORMAL);
    FeedLines(1);
    POS_S_TextOut(Gbk("反显字体打印").c_str(), 20, 1, 1, 3, POS_FONT_STYLE_REVERSE);
    FeedLines(1);
    POS_S_TextOut(Gbk("顺时针旋转90度字体打印").c_str(), 20, 1, 1, 3, POS_FONT_STYLE_CLOCKWISE_90);
    FeedLines(1);
    POS_S_TextOut(Gbk("倒置字体打印").c_str(), 20, 1, 1, 3, POS_FONT_STYLE_UPSIDEDOWN);
    FeedLines(2);

    POS_SetRightSpacing(0);
    POS_S_TextOut(paper.rule, 50, 1, 1, 0, 0);
    FeedLines(1);
    POS_S_TextOut("Barcode - Code 128", paper.barcodeCaptionX, 1, 1, 1, 0);
    FeedLines(paper.barcodeCaptionFeeds);
    const std::string barcode(paper.barcode);
    POS_S_SetBarcode(barcode.c_str(), paper.barcodeX, POS_BARCODE_CODE128, 2, 50, 1, 3,
                     ByteCount(paper.barcode));
    FeedLines(paper.barcodeFeeds);
    POS_S_TextOut(paper.rule, 50, 1, 1, 0, 0);
    FeedLines(2);

    POS_S_TextOut("-------------> Logo 1", 20, 1, 1, 0, 0);
    FeedLines(1);
    POS_S_PrintBmpInFlash(1, 20, 0);
    FeedLines(1);
    POS_S_TextOut("-------------> Logo 2", 20, 1, 1, 0, 0);
    FeedLines(1);
    POS_S_PrintBmpInFlash(2, 20, 0);
    FeedLines(12);
    POS_CutPaper(0, 0);
}

// What differs between the 80 mm and the 56 mm page receipt. Both pass the
// same image x positions: the images are not fitted to the narrower area.
struct PagePaper {
    int32_t areaWidth;
    int32_t titleX, titleY, titleHeightScale;
    std::array<int32_t, 3> modelRowY;
    bool setsLineSpacing;
    int32_t starsY;
    int32_t captionX, captionY;
    int32_t barcodeX, barcodeY;
    int32_t imageY;
};

constexpr PagePaper kPage80{620, 20, 80, 2, {140, 180, 220}, false, 260, 260, 290, 40, 360, 450};
constexpr PagePaper kPage56{420, 10, 50, 1, {100, 130, 160}, true, 190, 240, 215, 90, 280, 370};

void PrintPageSample(const PagePaper& paper, bool& downloaded)
{
    if (!downloaded) {
        POS_PreDownloadBmpToRAM("Look.bmp", 0);
        POS_PreDownloadBmpToRAM("Ashen.bmp", 1);
        downloaded = true;
    }

    POS_SetMotionUnit(180, 180);
    POS_SetMode(1);
    POS_PL_SetArea(10, 10, paper.areaWidth, 800, 1);
    POS_PL_Clear();
    POS_SetRightSpacing(0);
    POS_PL_TextOut("Lanshuo POS Thermal Printer", paper.titleX, paper.titleY, 2, paper.titleHeightScale, 0,
                   256);

    constexpr std::array<int32_t, 3> spacing{0, 4, 8};
    constexpr std::array<const char*, 3> models{"LST-7100RX", "LST-7101RX", "LST-7102RX"};
    for (std::size_t row = 0; row < models.size(); ++row) {
        POS_SetRightSpacing(spacing[row]);
        POS_PL_TextOut(models[row], 30, paper.modelRowY[row], 1, 1, 0, 0);
        POS_PL_TextOut("POS Thermal Printer", 300, paper.modelRowY[row], 1, 1, 0, 0);
    }
    POS_SetRightSpacing(0);
    if (paper.setsLineSpacing) POS_SetLineSpacing(0);

    POS_PL_TextOut("********************", 110, paper.starsY, 2, 1, 0, 0);
    POS_PL_TextOut("Barcode - Code 128", paper.captionX, paper.captionY, 1, 1, 0, 0);
    constexpr std::string_view barcode = "{A*123ABC*{C34567890";
    POS_PL_SetBarcode(barcode.data(), paper.barcodeX, paper.barcodeY, POS_BARCODE_CODE128, 3, 50, 1, 2,
                      ByteCount(barcode));
    POS_PL_PrintBmpInRAM(0, 50, paper.imageY, 0);
    POS_PL_PrintBmpInRAM(0, 230, paper.imageY, 0);
    POS_PL_PrintBmpInRAM(1, 410, paper.imageY, 0);
    POS_PL_PrintBmpInRAM(1, 590, paper.imageY, 0);
    POS_PL_Print();
    POS_PL_Clear();
    POS_CutPaper(1, 150);
}

}  // namespace

void PrintStandardSample80(LogoDownloadFlags& flags)
{
    PrintStandardSample(kStandard80, flags.DownloadedStandard80);
}

void PrintStandardSample56(LogoDownloadFlags& flags)
{
    PrintStandardSample(kStandard56, flags.DownloadedStandard56);
}

void PrintPageSample80(LogoDownloadFlags& flags) { PrintPageSample(kPage80, flags.DownloadedPage80); }

void PrintPageSample56(LogoDownloadFlags& flags) { PrintPageSample(kPage56, flags.DownloadedPage56); }
