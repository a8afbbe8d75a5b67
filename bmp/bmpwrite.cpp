/* BMP length rules and the writers of the fixed structures.
 *
 * State: none.
 */
#include "bmp/bmp.h"
#include "bmp/bmpput.h"

#include "imagelib/pm.h"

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
    const BmpFile f = BMPplainfile(bmpClass, bpp, cols, rows);
    return BMPlenfile(&f);
}

uint32_t
BMPformbpp(BmpForm form, uint32_t bpp) {
    return form == BMP_FORM_RGB565 || form == BMP_FORM_RGB555 ? 16
           : form == BMP_FORM_ALPHA                           ? 32
                                                              : bpp;
}

BmpFile
BMPformfile(BmpClass bmpClass, BmpForm form, uint32_t bpp, int32_t cols, int32_t rows) {
    BmpFile f;
    f.bmpClass = bmpClass;
    f.form = form;
    f.bpp = BMPformbpp(form, bpp);
    f.cols = cols;
    f.rows = rows;
    f.rleLen = 0;
    f.rleCodes = NULL;
    f.pelsPerMeter = 0;
    f.sizeImage = 0;
    f.premultiply = 0;
    f.header = BMP_HEADER_DEFAULT;
    return f;
}

BmpFile
BMPplainfile(BmpClass bmpClass, uint32_t bpp, int32_t cols, int32_t rows) {
    return BMPformfile(bmpClass, BMP_FORM_PLAIN, bpp, cols, rows);
}

int32_t
BMPleninfoheader(const BmpFile *f) {
    if (f->bmpClass == BMP_CLASS_WINDOWS && f->header != BMP_HEADER_DEFAULT)
        return (int32_t)f->header;
    return f->form == BMP_FORM_ALPHA ? 124 : BMPleninfoheader(f->bmpClass);
}

int32_t
BMPlenmasks(const BmpFile *f) {
    /* after a 40-byte header; a V4 or V5 header has its masks inside */
    return f->form == BMP_FORM_RGB565 && BMPleninfoheader(f) == 40 ? 12 : 0;
}

int32_t
BMPlenoffbits(const BmpFile *f) {
    return BMP_FILEHEADER_LEN + BMPleninfoheader(f) + BMPlenmasks(f) +
           BMPlencolormap(f->bmpClass, f->bpp);
}

int32_t
BMPlenimage(const BmpFile *f) {
    if (f->form == BMP_FORM_RLE)
        return (int32_t)f->rleLen;
    return (int32_t)((uint32_t)f->rows * (uint32_t)BMPlenline(f->bpp, f->cols));
}

int32_t
BMPlenfile(const BmpFile *f) {
    /* Terms in this order: the colour map's error comes before the row's.
     * Unsigned sums: the caller has made sure the total fits. */
    const uint32_t offbits = (uint32_t)BMPlenoffbits(f);
    return (int32_t)(offbits + (uint32_t)BMPlenimage(f));
}

namespace {

/* The length rules compute in 32 bits; this is what keeps them exact.
 * Every image is put through it, at the least depth the command line
 * allows right after the header and at the chosen depth before a byte is
 * written, so the rules never see a size that wraps.  Computed in 64 bits,
 * with the same terms; `headers` is the info header's and the masks'
 * bytes. */
void
checkLimits(BmpClass bmpClass, int bpp, int32_t cols, int32_t rows, uint64_t headers) {
    if (bmpClass == BMP_CLASS_OS2 && (cols > 65535 || rows > 65535))
        pm_error("the image is %d x %d pixels, but the OS/2 header class "
                 "holds width and height only up to 65535; "
                 "use --windows",
                 cols, rows);

    /* The length rules round a row's bit count up to whole 32-bit words in
     * 32-bit arithmetic, so the rounded count must fit 32 bits, not only
     * the product.  The writers count bytes in signed 32-bit integers (and
     * bfSize is 32 bits): the file must stay below 2^31. */
    const uint64_t rowBits = ((uint64_t)cols * (uint64_t)bpp + 31) / 32 * 32;
    if (rowBits > UINT32_MAX)
        pm_error("the image is %d x %d pixels: a row of a %d-bit BMP of it "
                 "would take %llu bits, more than the %llu a BMP row can "
                 "have (its length is counted in 32 bits)",
                 cols, rows, bpp, (unsigned long long)rowBits,
                 (unsigned long long)UINT32_MAX / 32 * 32);
    const uint64_t mapLen = bpp <= 8 ? (uint64_t)BMPlenrgb(bmpClass) << bpp : 0;
    const uint64_t fileLen = BMP_FILEHEADER_LEN + headers + mapLen + rowBits / 8 * (uint64_t)rows;
    if (fileLen > INT32_MAX)
        pm_error("the image is %d x %d pixels: a %d-bit BMP of it would take "
                 "%llu bytes, more than the %d bytes a BMP file can have",
                 cols, rows, bpp, (unsigned long long)fileLen, INT32_MAX);
}

} // namespace

void
BMPchecklimits(BmpClass bmpClass, int bpp, int32_t cols, int32_t rows) {
    const BmpFile f = BMPplainfile(bmpClass, (uint32_t)bpp, cols, rows);
    BMPchecklimits(&f);
}

namespace {

/* The least bytes run-length codes of a row of `cols` pixels can take: a
 * run of 255 at most for each two bytes, and the row's end. */
uint64_t
leastRleRow(int32_t cols) {
    return ((uint64_t)cols + 254) / 255 * 2 + 2;
}

} // namespace

void
BMPchecklimits(const BmpFile *f) {
    if (f->form != BMP_FORM_RLE) {
        checkLimits(f->bmpClass, (int)f->bpp, f->cols, f->rows,
                    (uint64_t)(BMPleninfoheader(f) + BMPlenmasks(f)));
        return;
    }
    const bool counted = f->rleLen != 0;
    /* the last row's end is the end of the bitmap, which ends a file of
     * no rows alone */
    const uint64_t codes = counted       ? (uint64_t)f->rleLen
                           : f->rows > 0 ? leastRleRow(f->cols) * (uint64_t)f->rows
                                         : 2;
    const uint64_t fileLen = BMP_FILEHEADER_LEN + (uint64_t)BMPleninfoheader(f) +
                             (uint64_t)BMPlencolormap(f->bmpClass, f->bpp) + codes;
    if (fileLen > INT32_MAX)
        pm_error("the image is %d x %d pixels: a run-length encoded %d-bit BMP of it would "
                 "take %s%llu bytes, more than the %d bytes a BMP file can have",
                 f->cols, f->rows, (int)f->bpp, counted ? "" : "at least ",
                 (unsigned long long)fileLen, INT32_MAX);
}

/* ---- writers ----------------------------------------------------------- */

int32_t
BMPwritefileheader(FILE *out, BmpClass bmpClass, uint32_t bpp, int32_t cols, int32_t rows) {
    const BmpFile f = BMPplainfile(bmpClass, bpp, cols, rows);
    return BMPwritefileheader(out, &f);
}

int32_t
BMPwriteinfoheader(FILE *out, BmpClass bmpClass, uint32_t bpp, int32_t cols, int32_t rows) {
    const BmpFile f = BMPplainfile(bmpClass, bpp, cols, rows);
    return BMPwriteinfoheader(out, &f);
}

int32_t
BMPwritefileheader(FILE *out, const BmpFile *f) {
    putByte(out, 'B');
    putByte(out, 'M');
    putLong(out, BMPlenfile(f));
    putShort(out, 0);
    putShort(out, 0);
    putLong(out, BMPlenoffbits(f));
    return BMP_FILEHEADER_LEN;
}

namespace {

/* biCompression of a form, depth and header: the 16- and 32-bit forms
 * are BI_BITFIELDS where a header holds their masks (5-6-5 always), the
 * 5-5-5 and 32-bit ones BI_RGB in a 40-byte header. */
int32_t
compressionOf(const BmpFile *f) {
    const bool masksInside = BMPleninfoheader(f) >= 108;
    switch (f->form) {
    case BMP_FORM_PLAIN: return 0; /* BI_RGB */
    case BMP_FORM_RLE: return f->bpp == 4 ? 2 /* BI_RLE4 */ : 1 /* BI_RLE8 */;
    case BMP_FORM_RGB565: return 3; /* BI_BITFIELDS */
    case BMP_FORM_RGB555:
    case BMP_FORM_ALPHA: return masksInside ? 3 : 0;
    }
    return 0;
}

/* The fields of a BITMAPV4HEADER after the 40 of a BITMAPINFOHEADER, and
 * of a BITMAPV5HEADER after those: the form's masks (0 for the forms
 * without), sRGB with no endpoints and gammas; in V5 the intent
 * LCS_GM_IMAGES and no profile. */
void
putV4Fields(FILE *out, const BmpFile *f, int32_t len) {
    uint32_t masks[4] = {0, 0, 0, 0};
    if (f->form == BMP_FORM_RGB565) {
        masks[0] = 0xF800;
        masks[1] = 0x07E0;
        masks[2] = 0x001F;
    } else if (f->form == BMP_FORM_RGB555) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    } else if (f->form == BMP_FORM_ALPHA) {
        masks[0] = 0x00FF0000;
        masks[1] = 0x0000FF00;
        masks[2] = 0x000000FF;
        masks[3] = 0xFF000000;
    }
    for (uint32_t m : masks)
        putLong(out, (int32_t)m);
    putLong(out, 0x73524742); /* CSType LCS_sRGB, 'sRGB' */
    for (int i = 0; i < 9 + 3; ++i)
        putLong(out, 0); /* the endpoints, the gammas: none with sRGB */
    if (len < 124)
        return;
    putLong(out, 4); /* bV5Intent LCS_GM_IMAGES */
    for (int i = 0; i < 3; ++i)
        putLong(out, 0); /* profile data, profile size, reserved */
}

} // namespace

int32_t
BMPwriteinfoheader(FILE *out, const BmpFile *f) {
    if (f->bmpClass == BMP_CLASS_OS2 && f->form == BMP_FORM_PLAIN) {
        putLong(out, 12);
        putShort(out, (int16_t)(f->cols & 0xffff));
        putShort(out, (int16_t)(f->rows & 0xffff));
        putShort(out, 1);
        putShort(out, (int16_t)f->bpp);
        return 12;
    }
    if (f->bmpClass != BMP_CLASS_WINDOWS)
        pm_error("%s: internal error!", "BMPwriteinfoheader");
    const int32_t len = BMPleninfoheader(f);
    putLong(out, len);
    putLong(out, f->cols);
    putLong(out, f->rows);
    putShort(out, 1);
    putShort(out, (int16_t)f->bpp);
    putLong(out, compressionOf(f));
    /* biSizeImage: 0 in an uncompressed file of the original forms (1, 4,
     * 8 and 24 bits) unless asked for; filled in every other, as GIMP and
     * ImageMagick fill it in the BI_RGB 16- and 32-bit files too */
    const bool original = f->form == BMP_FORM_PLAIN;
    putLong(out, compressionOf(f) == 0 && original && !f->sizeImage ? 0 : BMPlenimage(f));
    putLong(out, f->pelsPerMeter);
    putLong(out, f->pelsPerMeter);
    putLong(out, 0); /* biClrUsed: all 2^bpp entries */
    putLong(out, 0);
    if (len >= 108)
        putV4Fields(out, f, len);
    return len;
}

int32_t
BMPwritemasks(FILE *out, const BmpFile *f) {
    if (BMPlenmasks(f) == 0)
        return 0;
    putLong(out, 0xF800);
    putLong(out, 0x07E0);
    putLong(out, 0x001F);
    return 12;
}

int32_t
BMPwritergb(FILE *out, BmpClass bmpClass, unsigned char red, unsigned char green,
            unsigned char blue) {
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
    return -1; /* not reached: pm_error ends the run */
}
