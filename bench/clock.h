/* clock.h - the benchmark programs' one clock: seconds, monotonic. */
#ifndef BMPWRIGHT_BENCH_CLOCK_H
#define BMPWRIGHT_BENCH_CLOCK_H

#include <time.h>

inline double
now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

#endif
