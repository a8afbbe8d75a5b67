/* BMP length rules and the writers of the fixed structures. */
#include "bmp.h"

#include "../imagelib/pm.h"

/* ---- length rules ------------------------------------------------------ */

int32_t
BMPlenrgb(BmpClass bmpClass) {
    return bmpClass == BMP_CLASS_OS2 ? 3 : 4;
}

int32_t
BMPleninfoheader(BmpClass bmpClass) {
    return bmpClass == BMP_CLASS_OS2 ? 12 : 40;
}

int32_t
BMPlencolormap(BmpClass bmpClass, uint32_t bpp) {
    if (bpp == 0)
        pm_error("%s: internal error!", "BMPlencolormap");
    /* unsigned: a "negative" depth is above 8 as well */
    if (bpp > 8)
        return 0;
    return BMPlenrgb(bmpClass) << bpp;
}

int32_t
BMPlenline(uint32_t bpp, int32_t cols) {
    uint32_t bits = (uint32_t)cols * bpp;
    if (bits % 32 != 0)
        bits += 32 - (bits % 32);
    /* Can only fail when the rounding above wrapped around. */
    if (bits % 32 != 0)
        pm_error("%s: internal error!", "BMPlenline");
    return (int32_t)(bits / 8);
}

int32_t
BMPlenfile(BmpClass bmpClass, uint32_t bpp, int32_t cols, int32_t rows) {
    /* Terms in this order: the colour map's error comes before the row's.
     * Unsigned sums: the caller has made sure the total fits. */
    uint32_t len = BMP_FILEHEADER_LEN;
    len += (uint32_t)BMPleninfoheader(bmpClass);
    len += (uint32_t)BMPlencolormap(bmpClass, bpp);
    len += (uint32_t)rows * (uint32_t)BMPlenline(bpp, cols);
    return (int32_t)len;
}

/* ---- writers ----------------------------------------------------------- */

namespace {

inline void
putByte(FILE *out, int c) {
    if (putc(c, out) == EOF)
        pm_writeerror(out);
}

inline void
putLong(FILE *out, int32_t v) {
    if (pm_writelittlelong(out, v) == -1)
        pm_writeerror(out);
}

inline void
putShort(FILE *out, int16_t v) {
    if (pm_writelittleshort(out, v) == -1)
        pm_writeerror(out);
}

} // namespace

int32_t
BMPwritefileheader(FILE *out, BmpClass bmpClass, uint32_t bpp, int32_t cols,
                   int32_t rows) {
    putByte(out, 'B');
    putByte(out, 'M');
    putLong(out, BMPlenfile(bmpClass, bpp, cols, rows));
    putShort(out, 0);
    putShort(out, 0);
    putLong(out, BMP_FILEHEADER_LEN + BMPleninfoheader(bmpClass) +
                     BMPlencolormap(bmpClass, bpp));
    return BMP_FILEHEADER_LEN;
}

int32_t
BMPwriteinfoheader(FILE *out, BmpClass bmpClass, uint32_t bpp, int32_t cols,
                   int32_t rows) {
    switch (bmpClass) {
    case BMP_CLASS_WINDOWS:
        putLong(out, 40);
        putLong(out, cols);
        putLong(out, rows);
        putShort(out, 1);
        putShort(out, (int16_t)bpp);
        for (int i = 0; i < 6; ++i)
            putLong(out, 0);
        return 40;
    case BMP_CLASS_OS2:
        putLong(out, 12);
        putShort(out, (int16_t)(cols & 0xffff));
        putShort(out, (int16_t)(rows & 0xffff));
        putShort(out, 1);
        putShort(out, (int16_t)bpp);
        return 12;
    }
    pm_error("%s: internal error!", "BMPwriteinfoheader");
}

int32_t
BMPwritergb(FILE *out, BmpClass bmpClass, unsigned char red,
            unsigned char green, unsigned char blue) {
    switch (bmpClass) {
    case BMP_CLASS_WINDOWS:
        putByte(out, blue);
        putByte(out, green);
        putByte(out, red);
        putByte(out, 0);
        return 4;
    case BMP_CLASS_OS2:
        putByte(out, blue);
        putByte(out, green);
        putByte(out, red);
        return 3;
    }
    pm_error("%s: internal error!", "BMPwritergb");
    return -1;   /* not reached: pm_error ends the run */
}
