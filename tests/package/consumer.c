/* A program built against the installed library: one line of text and a
   Code 128 symbol on the port named RECEIPT, then a cut. */
#include <TivrenFuncs.h>
#include <stdio.h>

int main(void)
{
    static const char data[] = "{BPACKAGE-1";
    if (POS_Open("RECEIPT", 0, 0, 0, 0, 0) != POS_SUCCESS) return 1;
    int result = POS_S_TextOut("installed libtivren", 20, 1, 1, 0, POS_FONT_STYLE_BOLD);
    if (result == POS_SUCCESS) result = POS_FeedLine();
    if (result == POS_SUCCESS)
        result = POS_S_SetBarcode(data, 20, POS_BARCODE_CODE128, 2, 60, 0, 2, (int)(sizeof data - 1));
    if (result == POS_SUCCESS) result = POS_FeedLine();
    if (result == POS_SUCCESS) result = POS_CutPaper(0, 0);
    if (result != POS_SUCCESS) {
        fprintf(stderr, "consumer: %d\n", result);
        return 2;
    }
    return POS_Close() == POS_SUCCESS ? 0 : 3;
}
