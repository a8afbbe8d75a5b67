/* libcall FILE [--palette=P --dither=M | --bpp=N]: FILE read into memory,
 * then converted by one libbmpwright call, its bytes to standard output
 * through the write callback: the library's row beside the command line's
 * (bench/README.md, "The library call").  Prints the call's own seconds
 * on standard error with --time. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "include/libbmpwright.h"

namespace {

int
toStdout(void *, const void *data, size_t len) {
    const char *p = (const char *)data;
    while (len) {
        const ssize_t n = write(1, p, len);
        if (n <= 0)
            return 1;
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

} // namespace

int
main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: libcall FILE [--palette=P] [--dither=M] [--bpp=N] [--time]\n");
        return 2;
    }
    /* the file's bytes in memory as a caller has them: its pages mapped
     * (from the page cache, not copied), before the call */
    const int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(argv[1]);
        return 1;
    }
    const size_t size = (size_t)st.st_size;
    void *in = size ? mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : NULL;
    if (size && in == MAP_FAILED) {
        perror(argv[1]);
        return 1;
    }
    close(fd);
    bmpw_options o;
    bmpw_options_init(&o);
    o.quiet = 1;
    bool timed = false;
    /* the values live in `values`, reserved so that none moves */
    std::vector<std::string> values;
    values.reserve((size_t)argc);
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq),
                          value = eq == std::string::npos ? "" : a.substr(eq + 1);
        if (name == "--palette")
            o.palette = values.emplace_back(value).c_str();
        else if (name == "--dither")
            o.dither = values.emplace_back(value).c_str();
        else if (name == "--bpp")
            o.bpp = atoi(value.c_str());
        else if (name == "--time")
            timed = true;
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    bmpw_result r;
    const int code = bmpw_encode_file(in, size, &o, toStdout, NULL, &r);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (code != BMPW_OK) {
        fprintf(stderr, "libcall: %s\n", r.error);
        bmpw_result_free(&r);
        return 1;
    }
    bmpw_result_free(&r);
    if (timed)
        fprintf(stderr, "%.4f\n",
                (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9);
    return 0;
}
