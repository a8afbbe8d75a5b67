/* SDL2's SDL_LoadBMP as a BMP reader: sdl_read FILE... */
#include <SDL.h>

#include "result.h"

/* Each file stands alone: one that fails gets a .err and the loop goes on, so the exit status is 0
   even when none could be read. */
int
main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        SDL_Surface *s = SDL_LoadBMP(argv[i]);
        if (!s) {
            put_error(argv[i], "sdl2", SDL_GetError());
            continue;
        }
        /* The map has to be taken from the surface as loaded, for the RGB24 or RGBA32 copy made
           below carries no palette. */
        if (s->format->palette) {
            const SDL_Palette *p = s->format->palette;
            unsigned char rgb[3 * 256];
            const int n = p->ncolors < 256 ? p->ncolors : 256;
            for (int k = 0; k < n; ++k) {
                rgb[3 * k] = p->colors[k].r;
                rgb[3 * k + 1] = p->colors[k].g;
                rgb[3 * k + 2] = p->colors[k].b;
            }
            put_palette(argv[i], "sdl2", n, rgb);
        }
        const int alpha = wants_alpha(argv[i]);
        const size_t k = alpha ? 4 : 3;
        SDL_Surface *c =
            SDL_ConvertSurfaceFormat(s, alpha ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24, 0);
        SDL_FreeSurface(s);
        if (!c) {
            put_error(argv[i], "sdl2", SDL_GetError());
            continue;
        }
        /* SDL may pad rows, so pitch can exceed w * k; copying row by row gives the gapless pixels
           put_pixels writes in one go. The extra byte keeps the size above zero. */
        unsigned char *rgb = malloc((size_t)c->w * c->h * k + 1);
        for (int y = 0; y < c->h; ++y)
            memcpy(rgb + (size_t)y * c->w * k, (unsigned char *)c->pixels + (size_t)y * c->pitch,
                   (size_t)c->w * k);
        if (alpha)
            put_result4(argv[i], "sdl2", c->w, c->h, rgb);
        else
            put_result(argv[i], "sdl2", c->w, c->h, rgb);
        free(rgb);
        SDL_FreeSurface(c);
    }
    return 0;
}
