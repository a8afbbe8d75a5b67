/*
 * Turns the bytes of a BMP into palette indices and RGBA pixels, and reports a departure from the
 * layout it expects as an error text. decodeBmp checks the stated file size, reads the info
 * header, settles the channel masks, loads the palette and insists that the pixel data start right
 * where those sections end. Run-length data then goes through runLength; uncompressed rows are
 * unpacked directly, with channel() widening masked samples. Indices become colours last,
 * whichever way they were filled. An empty error means success; after a failure the fields read so
 * far stay set.
 */
#include "bmpdecode.h"

namespace {

uint32_t
le32(const Bytes &b, size_t at) {
    // Each byte becomes unsigned before its shift: as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
           (uint32_t)b[at + 3] << 24;
}

uint32_t
le16(const Bytes &b, size_t at) {
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8;
}

/* A channel of `mask` widened to 8 bits by repeating its bits, as most
 * readers widen it (5 bits: c << 3 | c >> 2). */
uint32_t
channel(uint32_t v, uint32_t mask) {
    // A missing channel reads as full, so pixels without an alpha mask come out opaque. The search
    // for the lowest set bit below also relies on a nonzero mask to end.
    if (!mask)
        return 255;
    int shift = 0, bits = 0;
    while (!(mask >> shift & 1))
        ++shift;
    // 0x03E0 gives shift 5 and bits 5. The bound of 32 stops a mask that reaches the top bit, such
    // as 0xFF000000, from being shifted by the full word width.
    while (shift + bits < 32 && (mask >> (shift + bits) & 1))
        ++bits;
    const uint32_t c = (v & mask) >> shift;
    if (bits >= 8)
        return c >> (bits - 8);
    uint32_t rep = 0;
    int have = 0;
    // For 5 bits and c = 22, two rounds give 22 << 5 | 22 = 726 with have = 10, and 726 >> 2 =
    // 181. Full scale thus always widens to 255.
    for (; have < 8; have += bits)
        rep = rep << bits | c;
    return rep >> (have - 8);
}

// Returns an empty string on success, otherwise what is wrong with the codes. The -1 it fills
// d->index with is no palette index, so decodeBmp can recognise pixels no code reached.
std::string
runLength(const Bytes &b, size_t at, size_t end, DecodedBmp *d) {
    const bool four = d->compression == 2;
    d->index.assign((size_t)d->cols * (size_t)d->rows, -1);
    int32_t x = 0, y = d->rows - 1; /* rows bottom first */
    // A full row refuses further pixels instead of wrapping: only an end-of-line code moves on to
    // the next row.
    auto put = [&](int v) -> bool {
        if (x >= d->cols || y < 0)
            return false;
        d->index[(size_t)y * (size_t)d->cols + (size_t)x++] = v;
        return true;
    };
    while (at + 2 <= end) {
        const int n = b[at], c = b[at + 1];
        at += 2;
        if (n > 0) {
            // At 4 bits a run alternates the two halves of its byte, high half first: n = 5 with c
            // = 0x12 gives 1, 2, 1, 2, 1.
            for (int i = 0; i < n; ++i)
                if (!put(four ? (i & 1 ? c & 15 : c >> 4) : c))
                    return "a run goes past its row";
            continue;
        }
        if (c == 0) { /* end of line */
            if (x != d->cols)
                return "a row ends after " + std::to_string(x) + " pixels";
            x = 0;
            --y;
            continue;
        }
        if (c == 1) { /* end of bitmap: after the last row's end of line, or ending it */
            const bool after = y == -1, ending = y == 0 && x == d->cols;
            return (after || ending) && at == end ? ""
                                                  : "the end of bitmap is not after the last row";
        }
        if (c == 2)
            return "a delta, which bmpwright never writes";
        // Here c is 3 or more, the smaller codes being taken above. Stretches are padded to an
        // even number of bytes: 6 pixels at 4 bits take 3 bytes and a pad.
        const size_t bytes = four ? ((size_t)c + 1) / 2 : (size_t)c;
        if (four && (c & 1))
            return "an absolute stretch of an odd length at 4 bits";
        if (at + bytes + (bytes & 1) > end)
            return "an absolute stretch past the end";
        for (int i = 0; i < c; ++i)
            if (!put(four ? (i & 1 ? b[at + (size_t)i / 2] & 15 : b[at + (size_t)i / 2] >> 4)
                          : b[at + (size_t)i]))
                return "an absolute stretch goes past its row";
        if ((bytes & 1) && b[at + bytes] != 0)
            return "a stretch's pad byte is not 0";
        at += bytes + (bytes & 1);
    }
    return "no end of bitmap";
}

} // namespace

DecodedBmp
decodeBmp(const Bytes &b) {
    DecodedBmp d;
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M')
        return d.error = "not a BMP", d;
    if (le32(b, 2) != b.size())
        return d.error =
                   "bfSize " + std::to_string(le32(b, 2)) + ", file " + std::to_string(b.size()),
               d;
    const uint32_t off = le32(b, 10);
    d.headerSize = le32(b, 14);
    uint32_t masks[4] = {0, 0, 0, 0};
    // Moves past each section in turn, header, separate masks and palette, to be compared with
    // bfOffBits.
    size_t at = 14 + d.headerSize;
    if (d.headerSize == 12) {
        d.cols = (int32_t)le16(b, 18);
        d.rows = (int32_t)le16(b, 20);
        d.bpp = le16(b, 24);
    } else if (d.headerSize == 40 || d.headerSize == 108 || d.headerSize == 124) {
        d.cols = (int32_t)le32(b, 18);
        d.rows = (int32_t)le32(b, 22);
        d.bpp = le16(b, 28);
        d.compression = le32(b, 30);
        d.xPelsPerMeter = (int32_t)le32(b, 38);
        d.yPelsPerMeter = (int32_t)le32(b, 42);
        // After a 40-byte header the three masks are a section of their own, so `at` moves past
        // them; there is no alpha mask.
        if (d.compression == 3 && d.headerSize == 40) {
            for (int k = 0; k < 3; ++k)
                masks[k] = le32(b, at + 4 * (size_t)k);
            at += 12;
        } else if (d.headerSize >= 108) {
            /* a V4 or V5 header holds its masks, 0 where it has none */
            for (int k = 0; k < 4; ++k)
                masks[k] = le32(b, 54 + 4 * (size_t)k);
            // Must come before the BI_RGB masks are filled in below, or those would be taken for
            // the header's.
            if (d.compression != 3 && (masks[0] | masks[1] | masks[2] | masks[3]))
                return d.error = "masks in the header of a file that is not BI_BITFIELDS", d;
            if (le32(b, 70) != 0x73524742)
                return d.error = "a V4 or V5 header not of the sRGB colour space", d;
        }
        if (d.compression == 0 && d.bpp == 32) {
            /* BI_RGB at 32 bits: blue, green, red and a fourth byte,
             * which bmpwright's files carry the alpha in */
            masks[0] = 0x00FF0000;
            masks[1] = 0x0000FF00;
            masks[2] = 0x000000FF;
            masks[3] = 0xFF000000;
        }
        if (d.compression == 0 && d.bpp == 16) {
            /* BI_RGB at 16 bits is 5-5-5, the top bit unused */
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        }
        const uint32_t sizeImage = le32(b, 34);
        d.sizeImage = sizeImage;
        /* 0 is allowed for BI_RGB alone; any other value is the data's size */
        if ((d.compression != 0 || sizeImage != 0) && sizeImage != b.size() - off)
            return d.error = "biSizeImage " + std::to_string(sizeImage) + ", pixel data " +
                             std::to_string(b.size() - off),
                   d;
    } else {
        return d.error = "an info header of " + std::to_string(d.headerSize) + " bytes", d;
    }
    // The palette is expected in full, 16 entries at 4 bits. The low byte stays 0 until alpha is
    // added at the end.
    if (d.bpp <= 8) {
        const size_t entry = d.headerSize == 12 ? 3 : 4;
        for (uint32_t i = 0; i < (1u << d.bpp); ++i, at += entry)
            d.palette.push_back((uint32_t)b[at + 2] << 24 | (uint32_t)b[at + 1] << 16 |
                                (uint32_t)b[at] << 8);
    }
    if (at != off)
        return d.error =
                   "bfOffBits " + std::to_string(off) + ", sections end at " + std::to_string(at),
               d;
    const size_t n = (size_t)d.cols * (size_t)d.rows;
    if (d.compression == 1 || d.compression == 2) {
        d.error = runLength(b, off, b.size(), &d);
        if (!d.error.empty())
            return d;
    } else {
        // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, so 151 / 32 * 4 = 16
        // bytes.
        const size_t line = ((size_t)d.cols * d.bpp + 31) / 32 * 4;
        if (b.size() - off != line * (size_t)d.rows)
            return d.error = "pixel data of " + std::to_string(b.size() - off) + " bytes, want " +
                             std::to_string(line * (size_t)d.rows),
                   d;
        if (d.bpp <= 8)
            d.index.resize(n);
        d.rgba.resize(n);
        for (int32_t y = 0; y < d.rows; ++y) {
            // The file holds the bottom row first, so y = 0, the top, is its last line.
            const size_t row = off + line * (size_t)(d.rows - 1 - y);
            for (int32_t x = 0; x < d.cols; ++x) {
                const size_t i = (size_t)y * (size_t)d.cols + (size_t)x;
                if (d.bpp <= 8) {
                    const size_t bit = (size_t)x * d.bpp;
                    // The leftmost pixel is in the highest bits: at 4 bits, x = 3 starts at bit
                    // 12, the low half of the second byte, with a shift of 0.
                    d.index[i] = (b[row + bit / 8] >> (8 - d.bpp - bit % 8)) & ((1 << d.bpp) - 1);
                } else if (d.bpp == 24) {
                    const size_t p = row + 3 * (size_t)x;
                    d.rgba[i] = (uint32_t)b[p + 2] << 24 | (uint32_t)b[p + 1] << 16 |
                                (uint32_t)b[p] << 8 | 255;
                } else {
                    const uint32_t v =
                        d.bpp == 16 ? le16(b, row + 2 * (size_t)x) : le32(b, row + 4 * (size_t)x);
                    d.rgba[i] = channel(v, masks[0]) << 24 | channel(v, masks[1]) << 16 |
                                channel(v, masks[2]) << 8 | channel(v, masks[3]);
                }
            }
        }
    }
    // Empty for the depths above 8 bits, whose colours are already in d.rgba.
    if (!d.index.empty()) {
        d.rgba.resize(n);
        for (size_t i = 0; i < n; ++i) {
            if (d.index[i] < 0)
                return d.error = "a pixel the codes never reached", d;
            d.rgba[i] = d.palette[(size_t)d.index[i]] | 255;
        }
    }
    return d;
}
