/* outfile.h - the stream code's view of pm_openwreplace's output (private
 * to imagelib/): which stream it is, its name, and its commit. */
#ifndef BMPWRIGHT_OUTFILE_H
#define BMPWRIGHT_OUTFILE_H

#include <stdio.h>

/* The name given to pm_openwreplace, quoted for messages, when `stream`
 * is its output, else NULL. */
const char *
outfile_name(FILE *stream);

/* Flushes, syncs, closes and renames the output into place, each step
 * checked; a failure ends the run with a message naming the file. */
void
outfile_commit(FILE *stream);

#endif
