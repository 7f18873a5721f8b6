/* A first receipt: a title, a Chinese line, a Code 128 barcode, the printer's
   status, a cut. Every call's result is checked.

     cc receipt.c $(pkg-config --cflags --libs tivren) -o receipt
     ./receipt            # prints on LPT1
     ./receipt KITCHEN    # or on any port name (see "Ports" in libtivren(3))

   Texts go to the printer as GBK bytes: the Chinese line is written here as
   its GBK bytes, so the file itself can stay UTF-8. */
#include <TivrenFuncs.h>
#include <stdio.h>
#include <string.h>

/* Prints what failed and gives 0, so calls chain with &&. */
static int ok(const char* what, int32_t result)
{
    if (result == POS_SUCCESS) return 1;
    fprintf(stderr, "receipt: %s failed with %d\n", what, (int)result);
    return 0;
}

int main(int argc, char** argv)
{
    const char* port = argc > 1 ? argv[1] : "LPT1";
    static const char thanks[] = "\xD0\xBB\xD0\xBB\xBB\xDD\xB9\xCB"; /* 谢谢惠顾, "thank you" */
    static const char code[] = "{BTIVREN-0001";                      /* {B: Code 128 set B */
    unsigned char status = 0;
    int printed;

    /* Baud 0: no serial settings; a serial line keeps the speed it has. */
    if (POS_Open(port, 0, 0, 0, 0, 0) == POS_OPEN_FAILED) {
        fprintf(stderr, "receipt: cannot open %s (TIVREN_DEBUG=1 says why)\n", port);
        return 1;
    }
    printed =
        ok("title", POS_S_TextOut("TIVREN RECEIPT", 0, 2, 2, POS_FONT_A, POS_FONT_STYLE_BOLD)) &&
        ok("feed", POS_FeedLine()) &&
        ok("item", POS_S_TextOut("1 x coffee        3.50", 0, 1, 1, POS_FONT_A, POS_FONT_STYLE_NORMAL)) &&
        ok("feed", POS_FeedLine()) &&
        ok("chinese", POS_S_TextOut(thanks, 0, 1, 1, POS_FONT_GBK_A, POS_FONT_STYLE_NORMAL)) &&
        ok("feed", POS_FeedLine()) &&
        ok("barcode", POS_S_SetBarcode(code, 40, POS_BARCODE_CODE128, 2, 80, 0, 2, (int32_t)strlen(code))) &&
        ok("feed", POS_FeedLine());

    /* Ports that carry bytes one way only (a file, a spooler queue) answer
       POS_ERR_NO_ANSWER: the receipt still prints. */
    if (printed) {
        const int32_t result = POS_RTQueryStatus(&status);
        if (result == POS_SUCCESS)
            printf("status 0x%02x%s%s\n", status, (status & POS_STATUS_PAPER_OUT) ? " paper out" : "",
                   (status & POS_STATUS_COVER_OPEN) ? " cover open" : "");
        else if (result == POS_ERR_NO_ANSWER)
            printf("status unknown: the printer did not answer\n");
        else
            printed = ok("status", result);
    }
    if (printed) printed = ok("cut", POS_CutPaper(0, 0));

    /* Close even after a failure; its own result says whether the last bytes left. */
    if (!ok("close", POS_Close())) printed = 0;
    return printed ? 0 : 2;
}
