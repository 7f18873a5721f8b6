/* The header as a C program sees it: every operation through a pointer of the
   declared type, and the results a caller relies on with no port open. */
#include "TivrenFuncs.h"

#include <stdio.h>

static int failures = 0;

static void expect(int32_t got, int32_t want, const char* what)
{
    if (got != want) {
        fprintf(stderr, "%s: got %ld, want %ld\n", what, (long)got, (long)want);
        ++failures;
    }
}

int main(void)
{
    int32_t (*open_port)(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) = POS_Open;
    int32_t (*close_port)(void) = POS_Close;
    int32_t (*query)(unsigned char*) = POS_RTQueryStatus;
    int32_t (*set_mode)(int32_t) = POS_SetMode;
    int32_t (*motion)(int32_t, int32_t) = POS_SetMotionUnit;
    int32_t (*right)(int32_t) = POS_SetRightSpacing;
    int32_t (*line)(int32_t) = POS_SetLineSpacing;
    int32_t (*feed)(void) = POS_FeedLine;
    int32_t (*cut)(int32_t, int32_t) = POS_CutPaper;
    int32_t (*flash)(const char* const*, int32_t, int32_t) = POS_PreDownloadBmpsToFlash;
    int32_t (*ram)(const char*, int32_t) = POS_PreDownloadBmpToRAM;
    int32_t (*text)(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) = POS_S_TextOut;
    int32_t (*barcode)(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) =
        POS_S_SetBarcode;
    int32_t (*print_flash)(int32_t, int32_t, int32_t) = POS_S_PrintBmpInFlash;
    int32_t (*area)(int32_t, int32_t, int32_t, int32_t, int32_t) = POS_PL_SetArea;
    int32_t (*clear)(void) = POS_PL_Clear;
    int32_t (*page_text)(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) = POS_PL_TextOut;
    int32_t (*page_barcode)(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t) = POS_PL_SetBarcode;
    int32_t (*print_ram)(int32_t, int32_t, int32_t, int32_t) = POS_PL_PrintBmpInRAM;
    int32_t (*print_page)(void) = POS_PL_Print;
    const char* list[] = {"Miss you.bmp", "Young.bmp", NULL};
    unsigned char status = 0;

    expect(open_port(NULL, 9600, 8, 0, 0, 1), POS_OPEN_FAILED, "POS_Open(NULL)");
    expect(open_port("NOSUCHPORT", 9600, 8, 0, 0, 1), POS_OPEN_FAILED, "POS_Open(unknown)");
    expect(close_port(), POS_ERR_NOT_OPEN, "POS_Close");
    expect(query(&status), POS_ERR_NOT_OPEN, "POS_RTQueryStatus");
    expect(query(NULL), POS_ERR_BAD_ARGUMENT, "POS_RTQueryStatus(NULL)");
    expect(set_mode(0), POS_ERR_NOT_OPEN, "POS_SetMode");
    expect(motion(180, 180), POS_ERR_NOT_OPEN, "POS_SetMotionUnit");
    expect(right(0), POS_ERR_NOT_OPEN, "POS_SetRightSpacing");
    expect(line(24), POS_ERR_NOT_OPEN, "POS_SetLineSpacing");
    expect(feed(), POS_ERR_NOT_OPEN, "POS_FeedLine");
    expect(cut(0, 0), POS_ERR_NOT_OPEN, "POS_CutPaper");
    expect(flash(list, 2, 2), POS_ERR_NOT_OPEN, "POS_PreDownloadBmpsToFlash");
    expect(ram("Look.bmp", 0), POS_ERR_NOT_OPEN, "POS_PreDownloadBmpToRAM");
    expect(text("Lanshuo POS Printer", 50, 2, 3, 0, POS_FONT_STYLE_NORMAL), POS_ERR_NOT_OPEN,
           "POS_S_TextOut");
    expect(barcode("{A*123AB{C567", 50, POS_BARCODE_CODE128, 2, 50, 1, 3, 13), POS_ERR_NOT_OPEN,
           "POS_S_SetBarcode");
    expect(print_flash(1, 20, 0), POS_ERR_NOT_OPEN, "POS_S_PrintBmpInFlash");
    expect(area(10, 10, 620, 800, 1), POS_ERR_NOT_OPEN, "POS_PL_SetArea");
    expect(clear(), POS_ERR_NOT_OPEN, "POS_PL_Clear");
    expect(page_text("LST-7100RX", 30, 140, 1, 1, POS_FONT_A, POS_FONT_STYLE_THICK_UNDERLINE),
           POS_ERR_NOT_OPEN, "POS_PL_TextOut");
    expect(page_barcode("{A*123ABC*{C34567890", 40, 360, 73, 3, 50, 1, 2, 20), POS_ERR_NOT_OPEN,
           "POS_PL_SetBarcode");
    expect(print_ram(0, 50, 450, 0), POS_ERR_NOT_OPEN, "POS_PL_PrintBmpInRAM");
    expect(print_page(), POS_ERR_NOT_OPEN, "POS_PL_Print");
    return failures == 0 ? 0 : 1;
}
