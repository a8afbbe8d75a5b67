/* The web page's module: libbmpwright's calls as they are, and where the
 * page's script finds the fields of their structs (bmpw_layout), so that
 * the script writes no offset of its own. */
#include <stddef.h>

#include "libbmpwright.h"

#define FIELD(type, f) (int)offsetof(type, f)

/* The sizes and field offsets, in this order: bmpw_options (its size,
 * then each field as the header lists them), bmpw_image, bmpw_result. */
extern "C" const int *
bmpw_layout(void) {
    static const int layout[] = {
        (int)sizeof(bmpw_options),
        FIELD(bmpw_options, os2), FIELD(bmpw_options, windows), FIELD(bmpw_options, bpp),
        FIELD(bmpw_options, rgb565), FIELD(bmpw_options, rgb555), FIELD(bmpw_options, alpha),
        FIELD(bmpw_options, rle), FIELD(bmpw_options, premultiply), FIELD(bmpw_options, header),
        FIELD(bmpw_options, palette), FIELD(bmpw_options, match), FIELD(bmpw_options, dither),
        FIELD(bmpw_options, serpentine), FIELD(bmpw_options, dither_strength),
        FIELD(bmpw_options, distance), FIELD(bmpw_options, background),
        FIELD(bmpw_options, flatten), FIELD(bmpw_options, merge_colors),
        FIELD(bmpw_options, dpi), FIELD(bmpw_options, sizeimage), FIELD(bmpw_options, preview),
        FIELD(bmpw_options, quiet), FIELD(bmpw_options, input_name),
        (int)sizeof(bmpw_image),
        FIELD(bmpw_image, width), FIELD(bmpw_image, height), FIELD(bmpw_image, maxval),
        FIELD(bmpw_image, channels), FIELD(bmpw_image, bytes), FIELD(bmpw_image, pixels),
        FIELD(bmpw_image, stride),
        (int)sizeof(bmpw_result),
        FIELD(bmpw_result, data), FIELD(bmpw_result, size), FIELD(bmpw_result, preview),
        FIELD(bmpw_result, preview_size), FIELD(bmpw_result, messages),
        FIELD(bmpw_result, error),
    };
    return layout;
}
