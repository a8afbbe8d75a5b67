/* A stream of images (--output with %d): each image of the input to a
 * file of its own, numbered from 1, read, analysed and written alone, one
 * image's pixels in memory at a time; the files synced and renamed into
 * place in batches of eight (pm_batchcommits), or as many as have
 * arrived.
 *
 * State: none.
 */
#include "driver/bmpwright.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "imagelib/pm.h"
#include "imagelib/ppm.h"

namespace {

/* The files of a stream committed together (pm_batchcommits). */
const int STREAM_BATCH = 8;

/* Whether another image follows: the files waiting are committed first
 * when the input has nothing more yet, so that a live stream's files
 * appear as its images arrive, not eight at a time. */
bool
nextImage(FILE *ifP) {
    if (!pm_moredata(ifP))
        pm_flushcommits();
    return ppm_nextimage(ifP);
}

} // namespace

std::string
frameFilespec(const OutputPattern *pattern, long number) {
    char digits[32];
    snprintf(digits, sizeof digits, "%0*ld", pattern->digits, number);
    return std::string(pattern->head) + digits + pattern->tail;
}

void
convertFrames(const CmdlineInfo *cmdline, const FixedPalette *fixed) {
    std::string first, last;
    FILE *ifP = NULL;
    long number = 0;
    /* each file synced and renamed with the ones around it, not alone */
    pm_batchcommits(STREAM_BATCH);
    /* the first image is read whatever the input holds, so that an empty
     * one is told as it is for one image */
    while (number == 0 || nextImage(ifP)) {
        ++number;
        char prefix[32];
        snprintf(prefix, sizeof prefix, "image %ld: ", number);
        pm_setmessageprefix(prefix);

        /* made before the image is read, as for one image: a directory
         * that cannot take it is told before the input is opened or
         * waited for */
        last = frameFilespec(&cmdline->pattern, number);
        if (number == 1)
            first = last;
        FILE *ofP = pm_openwreplace(last.c_str());
        if (!ifP) {
            ifP = openInput(cmdline);
            /* read to its end: what a read takes beyond an image is the
             * next image's */
            pm_keepreadahead(ifP);
        }

        Conversion conv;
        convertImage(&ifP, ofP, cmdline, fixed, false, &conv);
        pm_close(ofP);
        if (cmdline->previewFilespec)
            writePreview(frameFilespec(&cmdline->previewPattern, number).c_str(), &conv);
        freeConversion(&conv);
    }
    pm_setmessageprefix(NULL);
    pm_flushcommits();
    pm_batchcommits(0);
    ppm_recyclearray(NULL, 0, 0);
    pm_close(ifP);
    if (number == 1)
        pm_message("1 image written: %s", pm_quoted(first.c_str()).c_str());
    else
        pm_message("%ld images written: %s to %s", number, pm_quoted(first.c_str()).c_str(),
                   pm_quoted(last.c_str()).c_str());
}
