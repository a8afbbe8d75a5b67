/* Helpers shared by the unit tests: failures as exceptions, memory and
 * failing streams, images built from text, and byte comparisons that say
 * where they differ. */
#ifndef BMPWRIGHT_TESTS_SUPPORT_H
#define BMPWRIGHT_TESTS_SUPPORT_H

#include <stdio.h>

#include <string>
#include <vector>

#include "imagelib/ppm.h"

typedef std::vector<unsigned char> Bytes;

/* What pm_error raises in the tests (installed for every test binary). */
struct PmFailure {
    std::string message;
};

/* A FILE* over a growing memory buffer. */
struct MemOut {
    char *data = nullptr;
    size_t size = 0;
    FILE *f;
    MemOut();
    ~MemOut();
    Bytes bytes(); /* flushes, then copies what was written */
};

/* An unbuffered stream that takes `limit` bytes, then fails every write.
 * `attemptsAfterFailure` counts writes tried once it has failed.  Made
 * with fopencookie, which only glibc has. */
#if defined(__GLIBC__)
#define BMPWRIGHT_HAVE_FAILING_STREAMS 1
#else
#define BMPWRIGHT_HAVE_FAILING_STREAMS 0
#endif
#if BMPWRIGHT_HAVE_FAILING_STREAMS
struct FailingOut {
    size_t limit;
    size_t written = 0;
    int attemptsAfterFailure = 0;
    bool failed = false;
    FILE *f;
    explicit FailingOut(size_t limit);
    ~FailingOut();
};
#endif

/* A FILE* reading from a copy of `text`. */
FILE *
memIn(const std::string &text);

/* Runs fn; returns the message pm_error raised, or "(no error)". */
template <class F>
std::string
errorOf(F fn) {
    try {
        fn();
    } catch (const PmFailure &e) {
        return e.message;
    }
    return "(no error)";
}

/* An image in memory, rows top first. */
struct Image {
    int32_t cols = 0, rows = 0;
    std::vector<Pixel> data;
    std::vector<Pixel *> ptrs;
    Image(int32_t cols, int32_t rows);
    Pixel &at(int32_t x, int32_t y) { return data[(size_t)y * (size_t)cols + (size_t)x]; }
    PixelRows pixels() { return ptrs.empty() ? nullptr : ptrs.data(); }
};

/* Bytes from hex text ("42 4D 7E ..."; spaces ignored). */
Bytes
hex(const std::string &text);

/* "" when equal, else "have 0x7E, want 0x76 at offset 2" and a dump. */
std::string
bytesDiff(const Bytes &have, const Bytes &want);

std::string
toText(const Bytes &b);

#endif
