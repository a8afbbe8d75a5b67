/* What every reader adapter writes for each file it is given, beside it:
 * FILE.READER.rgb holding "W H\n" then the pixels as R, G, B bytes, rows
 * top first, or, for a file whose alpha is asked for (its name ends in
 * ".a.bmp") and a reader that gives it, "W H 4\n" then R, G, B, A bytes;
 * or FILE.READER.err holding the reader's complaint; and where the reader
 * gives them, FILE.READER.pal (the colour map, R, G, B an entry) and
 * FILE.READER.dpi ("X Y", dots per inch). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The pixels, `channels` bytes each (3: R, G, B; 4: R, G, B, A). */
static void
put_pixels(const char *file, const char *reader, int w, int h, const unsigned char *px,
           int channels) {
    char name[4096];
    snprintf(name, sizeof name, "%s.%s.rgb", file, reader);
    FILE *f = fopen(name, "wb");
    if (!f)
        return;
    if (channels == 4)
        fprintf(f, "%d %d 4\n", w, h);
    else
        fprintf(f, "%d %d\n", w, h);
    fwrite(px, 1, (size_t)w * (size_t)h * (size_t)channels, f);
    fclose(f);
}

static void
put_result(const char *file, const char *reader, int w, int h, const unsigned char *rgb) {
    put_pixels(file, reader, w, h, rgb, 3);
}

static void
put_result4(const char *file, const char *reader, int w, int h, const unsigned char *rgba) {
    put_pixels(file, reader, w, h, rgba, 4);
}

/* Whether the file's alpha is asked for. */
static int
wants_alpha(const char *file) {
    const size_t n = strlen(file);
    return n > 6 && strcmp(file + n - 6, ".a.bmp") == 0;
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

static void
put_palette(const char *file, const char *reader, int n, const unsigned char *rgb) {
    char name[4096];
    snprintf(name, sizeof name, "%s.%s.pal", file, reader);
    FILE *f = fopen(name, "wb");
    if (!f)
        return;
    fwrite(rgb, 1, (size_t)n * 3, f);
    fclose(f);
}

static void
put_dpi(const char *file, const char *reader, double x, double y) {
    char name[4096];
    snprintf(name, sizeof name, "%s.%s.dpi", file, reader);
    FILE *f = fopen(name, "wb");
    if (!f)
        return;
    fprintf(f, "%.6f %.6f", x, y);
    fclose(f);
}
