/* What every reader adapter writes for each file it is given, beside it:
 * FILE.READER.rgb holding "W H\n" then the pixels as R, G, B bytes, rows
 * top first; or FILE.READER.err holding the reader's complaint. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void
put_result(const char *file, const char *reader, int w, int h,
           const unsigned char *rgb) {
    char name[4096];
    snprintf(name, sizeof name, "%s.%s.rgb", file, reader);
    FILE *f = fopen(name, "wb");
    if (!f)
        return;
    fprintf(f, "%d %d\n", w, h);
    fwrite(rgb, 1, (size_t)w * (size_t)h * 3, f);
    fclose(f);
}

static void
put_error(const char *file, const char *reader, const char *why) {
    char name[4096];
    snprintf(name, sizeof name, "%s.%s.err", file, reader);
    FILE *f = fopen(name, "wb");
    if (!f)
        return;
    fputs(why && *why ? why : "cannot read", f);
    fclose(f);
}
