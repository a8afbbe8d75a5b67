/* The benchmark's floor: reads a file through and writes as many bytes as
 * the BMP would have, with no conversion in between.
 *   floor FILE BYTES > /dev/null */
#include <stdio.h>
#include <stdlib.h>

int
main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    FILE *f = fopen(argv[1], "rb");
    if (!f)
        return 1;
    static unsigned char buf[1 << 18];
    unsigned sum = 0;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        sum += buf[n - 1];
    fclose(f);
    long long left = atoll(argv[2]);
    for (size_t i = 0; i < sizeof buf; ++i)
        buf[i] = (unsigned char)(sum + i);
    while (left > 0) {
        const size_t k = left < (long long)sizeof buf ? (size_t)left : sizeof buf;
        if (fwrite(buf, 1, k, stdout) != k)
            return 1;
        left -= (long long)k;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
