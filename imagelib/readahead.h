/* readahead.h - what the reader read of an input beyond the image it
 * returned (private to imagelib/).  The reader takes the input in large
 * blocks; what a block held past the image's end is the start of whatever
 * follows, and belongs to the stream, not to the read: a seekable input
 * is set back to the image's end, and a pipe's bytes are kept here for
 * the next read of the same stream until pm_close, with the news that the
 * input has ended: no read is tried after that, since a terminal that has
 * been given the end of input (Ctrl-D) would wait for more. */
#ifndef BMPWRIGHT_READAHEAD_H
#define BMPWRIGHT_READAHEAD_H

#include <stddef.h>
#include <stdio.h>

/* Hands over the read's buffer (malloc'd; the stream code frees it) whose
 * bytes [pos, len) were read from `f` and not used; `ended` when a read
 * of `f` has found its end. */
void
stream_putback(FILE *f, unsigned char *buf, size_t pos, size_t len, bool ended);

/* The buffer kept for `f`, if any: true with it in *bufP, *posP, *lenP,
 * which are the caller's now, and in *endedP whether `f` has ended. */
bool
stream_takeback(FILE *f, unsigned char **bufP, size_t *posP, size_t *lenP, bool *endedP);

/* The bytes of `f` not yet read: plat_bytesleft's for a file; for a stream
 * in memory named with its length (pm_nameinput), that length less its
 * position; -1 when it cannot be known (a pipe). */
long long
stream_bytesleft(FILE *f);

#endif
