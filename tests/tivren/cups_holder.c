/* Opens the port named by argv[1], prints more than libcups buffers, says
   "printing" and waits with the port open until it is killed. */
#include <TivrenFuncs.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    char line[64];
    int i;
    if (argc < 2 || POS_Open(argv[1], 0, 0, 0, 0, 0) != POS_SUCCESS) return 1;
    for (i = 0; i < 200; ++i) {
        snprintf(line, sizeof line, "KILLED MID-RECEIPT %d", i);
        if (POS_S_TextOut(line, 0, 1, 1, POS_FONT_A, POS_FONT_STYLE_NORMAL) != POS_SUCCESS) return 2;
        if (POS_FeedLine() != POS_SUCCESS) return 2;
    }
    printf("printing\n");
    fflush(stdout);
    while (getchar() != EOF) {}
    return 0;
}
