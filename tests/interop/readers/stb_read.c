/* stb_image as a BMP reader: stb_read FILE... */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

#include "result.h"

int
main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        int w, h, n;
        const int alpha = wants_alpha(argv[i]);
        /* stb converts to the channel count asked for and returns gapless rows, top first, so the
           buffer goes straight to the writer; n receives only the file's own channel count. */
        unsigned char *rgb = stbi_load(argv[i], &w, &h, &n, alpha ? 4 : 3);
        if (!rgb) {
            put_error(argv[i], "stb", stbi_failure_reason());
            continue;
        }
        if (alpha)
            put_result4(argv[i], "stb", w, h, rgb);
        else
            put_result(argv[i], "stb", w, h, rgb);
        stbi_image_free(rgb);
    }
    return 0;
}
