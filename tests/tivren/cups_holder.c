/* Opens the port named by argv[1] and prints more than libcups buffers.
   Alone: says "printing" and waits with the port open until it is killed.
   With "fork": forks two children while the port is open, one that just
   exits and one that tries the port, then prints the rest and closes,
   saying what each call returned. */
#include <TivrenFuncs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static int print_lines(const char* what, int count)
{
    char line[64];
    int i;
    for (i = 0; i < count; ++i) {
        snprintf(line, sizeof line, "%s %d", what, i);
        if (POS_S_TextOut(line, 0, 1, 1, POS_FONT_A, POS_FONT_STYLE_NORMAL) != POS_SUCCESS) return 0;
        if (POS_FeedLine() != POS_SUCCESS) return 0;
    }
    return 1;
}

static int forked(void)
{
    pid_t exits, tries;
    int status = 0;
    if (!print_lines("BEFORE THE CHILDREN", 100)) return 2;
    fflush(stdout);
    exits = fork();
    if (exits == 0) exit(0); /* static destructors run, as at any exit */
    if (exits < 0 || waitpid(exits, &status, 0) != exits) return 3;
    tries = fork();
    if (tries == 0) {
        const int fed = POS_FeedLine();
        const int closed = POS_Close();
        printf("child %d %d\n", fed, closed);
        fflush(stdout);
        exit(0);
    }
    if (tries < 0 || waitpid(tries, &status, 0) != tries) return 3;
    if (!print_lines("AFTER THE CHILDREN", 10)) return 2;
    if (POS_CutPaper(0, 0) != POS_SUCCESS) return 2;
    printf("closed %d\n", POS_Close());
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2 || POS_Open(argv[1], 0, 0, 0, 0, 0) != POS_SUCCESS) return 1;
    if (argc > 2 && strcmp(argv[2], "fork") == 0) return forked();
    if (!print_lines("KILLED MID-RECEIPT", 200)) return 2;
    printf("printing\n");
    fflush(stdout);
    while (getchar() != EOF) {}
    return 0;
}
