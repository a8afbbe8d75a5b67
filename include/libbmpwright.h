/*
 * libbmpwright.h - bmpwright as a call: an image in memory to the bytes of
 * its BMP file, by the command line's own conversion.
 *
 * Synopsis
 *
 *     bmpw_options opt;
 *     bmpw_options_init(&opt);              every option as the command
 *     opt.palette = "grey:2";               line has it unset
 *     opt.dither = "floyd-steinberg";
 *     bmpw_image img = {800, 480, 255, 3, 1, pixels, 0};
 *     bmpw_result res;
 *     if (bmpw_encode(&img, &opt, NULL, NULL, &res) != BMPW_OK)
 *         fprintf(stderr, "bmpwright: %s\n", res.error);
 *     else
 *         fwrite(res.data, 1, res.size, f);
 *     bmpw_result_free(&res);
 *
 * What it is.  The options are the command line's (bmpw_options mirrors
 * them field for field), checked by the command line's option table, and
 * the pixels go through the command line's reader, colour analysis,
 * mapping and encoder: a call gives the bytes `bmpwright OPTIONS < IMAGE`
 * writes, and a refusal the message it prints (without its "bmpwright: "),
 * for the same pixels.  Pixels given as a bmpw_image are handed to the
 * reader as the PNM (or PAM) file that holds them, made as it reads, not
 * copied.
 *
 * Output.  The BMP's bytes go to `write` as they are made, in pieces of
 * any size, when it is given; else into res->data, a block the library
 * grows.  --preview's file (opt.preview) always goes to res->preview.
 *
 * Failure.  Every call returns BMPW_OK or a code below, with the message
 * in res->error; a call never ends the process and leaves nothing
 * allocated but what `res` holds.
 *
 * State.  The library keeps nothing between calls: each call reads its
 * palette files anew and frees its pixels before it returns.  The command
 * line's message channel and its reader are process-wide, so calls are
 * serialised: two threads may call at once, and one waits for the other.
 * A write callback must not call the library.
 *
 * Link: pkg-config --cflags --libs libbmpwright (C++ runtime and threads
 * with the static library: pkg-config --static).
 */
#ifndef LIBBMPWRIGHT_H
#define LIBBMPWRIGHT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BMPW_VERSION_MAJOR 0
#define BMPW_VERSION_MINOR 1

/* Return codes. */
enum {
    BMPW_OK = 0,
    BMPW_REFUSED = 1,  /* the command line would have failed: res->error says why */
    BMPW_WRITE = 2,    /* the write callback returned nonzero */
    BMPW_ARGUMENT = 3  /* a null pointer, or a bmpw_image that describes no image */
};

/* The options, as the command line names them (--bpp is bpp, --dither-strength
 * dither_strength).  A flag is 0 or 1; a text is NULL when not given; a
 * number is BMPW_UNSET when not given.  Values are checked as the command
 * line checks them, with its messages. */
#define BMPW_UNSET (-2147483647 - 1)

typedef struct bmpw_options {
    int os2;                  /* --os2: the OS/2 header class */
    int windows;              /* --windows: the Windows class (the default) */
    int32_t bpp;              /* --bpp: 1, 4, 8 or 24 */
    int rgb565, rgb555, alpha, rle; /* the forms: --rgb565, --rgb555, --alpha, --rle */
    int premultiply;          /* --premultiply */
    const char *header;       /* --header: "info", "v4", "v5" */
    const char *palette;      /* --palette: a palette or image file's name, or "grey:N" */
    const char *match;        /* --match: the colours the entries show, a file's name */
    const char *dither;       /* --dither: "none", "floyd-steinberg", ... (a prefix will do) */
    int serpentine;           /* --serpentine */
    int32_t dither_strength;  /* --dither-strength: 0 to 100 */
    const char *distance;     /* --distance: "rgb", "luma", "oklab" */
    const char *background;   /* --background: "#rrggbb" */
    const char *flatten;      /* --flatten: "#rrggbb" */
    int merge_colors;         /* --merge-colors */
    int32_t dpi;              /* --dpi */
    int sizeimage;            /* --sizeimage */
    int preview;              /* --preview: also the image as the device shows it */
    int quiet;                /* --quiet: res->messages stays empty */
    const char *input_name;   /* messages name the input so ("photo.ppm"), as
                                 the command line names a FILE; NULL: as it
                                 names standard input */
} bmpw_options;

/* Every option unset: the command line without options. */
void
bmpw_options_init(bmpw_options *opt);

/* Pixels in memory: `height` rows of `width` pixels, each of `channels`
 * samples (1 grey, 2 grey and alpha, 3 red green blue, 4 red green blue
 * alpha) of `bytes` bytes (1, or 2 in the machine's own order), each at
 * most `maxval` (1 to 65535; at most 255 with 1 byte).  Row r starts at
 * pixels + r * stride (0: the rows packed). */
typedef struct bmpw_image {
    int32_t width, height;
    uint32_t maxval;
    int channels;
    int bytes;
    const void *pixels;
    size_t stride;
} bmpw_image;

/* Where the bytes go: 0 when all `len` bytes were taken, else the call
 * fails with BMPW_WRITE. */
typedef int (*bmpw_write_fn)(void *context, const void *data, size_t len);

/* One call's result: the BMP (when no write callback was given), the
 * preview, the informational messages and the error, each allocated by
 * the library (NULL when there is none). */
typedef struct bmpw_result {
    unsigned char *data;
    size_t size;
    unsigned char *preview;
    size_t preview_size;
    char *messages; /* the lines the command line prints to standard error, without "bmpwright: " */
    char *error;    /* the failure's message, as the command line prints it, without "bmpwright: " */
} bmpw_result;

/* The image to a BMP file; `write` NULL for res->data.  *res is the
 * caller's, filled in whatever the result. */
int
bmpw_encode(const bmpw_image *image, const bmpw_options *opt, bmpw_write_fn write,
            void *context, bmpw_result *res);

/* The first image of a PNM or PAM file's bytes (as the command line reads
 * standard input: more images after it are named in res->messages). */
int
bmpw_encode_file(const void *file, size_t len, const bmpw_options *opt, bmpw_write_fn write,
                 void *context, bmpw_result *res);

/* Each image of a stream of PNM and PAM images (as --output=NAME%d.bmp
 * takes them), to `frame`: image `number` (from 1), its BMP and its
 * preview (NULL and 0 without opt->preview).  A nonzero return stops the
 * stream with BMPW_WRITE.  The frames before a failure were given. */
typedef int (*bmpw_frame_fn)(void *context, long number, const unsigned char *bmp, size_t size,
                             const unsigned char *preview, size_t preview_size);
int
bmpw_encode_stream(const void *file, size_t len, const bmpw_options *opt, bmpw_frame_fn frame,
                   void *context, bmpw_result *res);

/* Frees what *res holds, and sets it empty. */
void
bmpw_result_free(bmpw_result *res);

/* The library's version, "0.1.0". */
const char *
bmpw_version(void);

#ifdef __cplusplus
}
#endif

#endif
