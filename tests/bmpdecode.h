/* A BMP reader of the tests' own, written from the format and sharing no
 * code with the encoder: every form bmpwright writes (BI_RGB at 1, 4, 8
 * and 24 bits in both classes, BI_BITFIELDS at 16 and 32, BI_RLE8 and
 * BI_RLE4), strict about what a file must hold. */
#ifndef BMPWRIGHT_TESTS_BMPDECODE_H
#define BMPWRIGHT_TESTS_BMPDECODE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "support.h"

struct DecodedBmp {
    std::string error; /* "" when the file is sound */
    int32_t cols = 0, rows = 0;
    uint32_t bpp = 0, compression = 0, headerSize = 0;
    std::vector<uint32_t> rgba;    /* top row first, 0xRRGGBBAA (alpha 255 without) */
    std::vector<uint32_t> palette; /* 0xRRGGBB00 */
    std::vector<int> index;        /* a colour-mapped file's indices, top row first */
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    uint32_t sizeImage = 0; /* biSizeImage as written (Windows class) */
};

/* Decodes `file`, or says in .error where it is not a sound BMP: a length
 * field that disagrees with the bytes, a run-length code past its row, a
 * row that ends without its end of line, bytes after the end of bitmap. */
DecodedBmp
decodeBmp(const Bytes &file);

#endif
