/* Where bmpwright's time goes, phase by phase, for one image:
 *   phases FILE.ppm [RUNS]
 * prints the median seconds of reading, counting colours, building the
 * colour hash and encoding (to /dev/null), and ns a pixel for each; for an
 * image of at most 256 colours also counting and writing its run-length
 * codes at 8 bits. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "driver/bmpwright.h"
#include "imagelib/pm.h"
#include "imagelib/ppm.h"

#include "bench/clock.h"

namespace {

double
median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int
main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    const int runs = argc > 2 ? atoi(argv[2]) : 5;
    pm_setquiet(1);
    std::vector<double> tr, th, tc, te, tl, tw;
    int32_t cols = 0, rows = 0;
    for (int k = 0; k < runs; ++k) {
        double t = now();
        FILE *in = pm_openr(argv[1]);
        uint32_t maxval;
        PixelRows px = ppm_readppm(in, &cols, &rows, &maxval);
        pm_close(in);
        tr.push_back(now() - t);

        t = now();
        int32_t n = 0;
        ColorHist hist = ppm_computecolorhist(px, cols, rows, MAXCOLORS, &n);
        th.push_back(now() - t);

        t = now();
        ColorHash hash = hist ? ppm_colorhisttocolorhash(hist, n) : NULL;
        tc.push_back(now() - t);

        Palette pal{};
        for (int32_t i = 0; hist && i < n; ++i) {
            pal.red[i] = BMPscalesample(hist[i].color.r, maxval);
            pal.green[i] = BMPscalesample(hist[i].color.g, maxval);
            pal.blue[i] = BMPscalesample(hist[i].color.b, maxval);
        }
        const int bpp = hist ? chooseDepth(-1, pm_maxvaltobits(n - 1)) : 24;
        FILE *out = fopen("/dev/null", "wb");
        static char obuf[1 << 20];
        setvbuf(out, obuf, _IOFBF, sizeof obuf);
        t = now();
        BMPEncode(out, BMP_CLASS_WINDOWS, bpp <= 8, bpp, cols, rows, px, maxval, n, hash, &pal);
        fflush(out);
        te.push_back(now() - t);
        if (hash) {
            t = now();
            const uint32_t len = BMPlenrle(cols, rows, 8, px, hash);
            tl.push_back(now() - t);
            t = now();
            BMPwriterle(out, cols, rows, 8, px, hash);
            fflush(out);
            tw.push_back(now() - t);
            (void)len;
        }
        fclose(out);
        ppm_freecolorhist(hist);
        ppm_freecolorhash(hash);
        ppm_freearray(px);
    }
    const double pixels = (double)cols * rows;
    const char *names[] = {"read", "histogram", "hash", "encode", "rle count", "rle write"};
    const std::vector<double> *all[] = {&tr, &th, &tc, &te, &tl, &tw};
    for (int i = 0; i < (tl.empty() ? 4 : 6); ++i)
        printf("%-10s %8.4f s %7.2f ns/pixel\n", names[i], median(*all[i]),
               median(*all[i]) / pixels * 1e9);
    return 0;
}
