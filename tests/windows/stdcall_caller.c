/* A C caller as Windows programs are written: pointers of the declared
   calling convention, arguments of every count. Built for 32 and 64 bits
   against each import library; run where the machine can. */
#include "TivrenFuncs.h"

#include <stdio.h>
#include <stdlib.h>

static int failures = 0;

static void expect(int32_t got, int32_t want, const char* what)
{
    if (got != want) {
        fprintf(stderr, "%s: got %ld, want %ld\n", what, (long)got, (long)want);
        ++failures;
    }
}

int main(int argc, char** argv)
{
    int32_t(TIVREN_CALL * open_port)(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) = POS_Open;
    int32_t(TIVREN_CALL * close_port)(void) = POS_Close;
    int32_t(TIVREN_CALL * feed)(void) = POS_FeedLine;
    int32_t(TIVREN_CALL * page_barcode)(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t) = POS_PL_SetBarcode;
    const char* out = argc > 1 ? argv[1] : "caller.bin";
    char setting[512];
    FILE* f;
    int c, sent = 0;
    int round;

    /* A convention that did not match would move the stack a little on every call. */
    for (round = 0; round < 1000; ++round) {
        expect(feed(), POS_ERR_NOT_OPEN, "POS_FeedLine");
        expect(page_barcode("{A1", 0, 0, 73, 2, 50, 0, 0, 3), POS_ERR_NOT_OPEN, "POS_PL_SetBarcode");
        expect(POS_SetMotionUnit(180, 180), POS_ERR_NOT_OPEN, "POS_SetMotionUnit");
    }
    remove(out);
    snprintf(setting, sizeof setting, "file:%s", out);
    if (_putenv_s("TIVREN_PORT_LPT1", setting) != 0) return 2;
    expect(open_port("LPT1", 9600, 8, 0, 0, 0), POS_SUCCESS, "POS_Open");
    expect(feed(), POS_SUCCESS, "POS_FeedLine");
    expect(POS_SetMotionUnit(180, 180), POS_SUCCESS, "POS_SetMotionUnit");
    expect(close_port(), POS_SUCCESS, "POS_Close");
    f = fopen(out, "rb");
    if (f == NULL) return 2;
    while ((c = fgetc(f)) != EOF) ++sent;
    fclose(f);
    /* LF, then GS P 180 180. */
    expect(sent, 5, "bytes sent");
    return failures == 0 ? 0 : 1;
}
