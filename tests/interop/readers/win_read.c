/* Windows' own BMP readers, run under wine: win_read MODE FILE...
 *   wic       the Windows Imaging Component, converted to 32-bit BGRA
 *   gdi       LoadImageW, then GetDIBits into 32-bit rows
 *   gdi-dib   the same with LR_CREATEDIBSECTION */
#define COBJMACROS
#include <wincodec.h>
#include <windows.h>

#include "result.h"

/* Drops the alpha and swaps blue with red: the bytes 10 20 30 FF become 30 20 10. The caller frees
   the result; the extra byte keeps the allocation above zero for an empty image. */
static unsigned char *
bgra_to_rgb(const unsigned char *bgra, int w, int h) {
    unsigned char *rgb = malloc((size_t)w * h * 3 + 1);
    for (size_t i = 0; i < (size_t)w * h; ++i) {
        rgb[3 * i] = bgra[4 * i + 2];
        rgb[3 * i + 1] = bgra[4 * i + 1];
        rgb[3 * i + 2] = bgra[4 * i];
    }
    return rgb;
}

/* The length -1 makes the call convert up to and including the terminating NUL, so w is a complete
   string; n counts wide characters, not bytes. */
static void
wide(const char *s, WCHAR *w, int n) {
    MultiByteToWideChar(CP_ACP, 0, s, -1, w, n);
}

/* hr carries the first failure through the whole function: each later step runs only while it is a
   success, and the one block at the end writes either pixels or that error. Every exit passes the
   releases, which is why the pointers start as NULL. */
static void
read_wic(IWICImagingFactory *factory, const char *file) {
    WCHAR path[4096];
    wide(file, path, 4096);
    IWICBitmapDecoder *dec = NULL;
    IWICBitmapFrameDecode *frame = NULL;
    IWICBitmapSource *conv = NULL;
    UINT w = 0, h = 0;
    HRESULT hr = IWICImagingFactory_CreateDecoderFromFilename(factory, path, NULL, GENERIC_READ,
                                                              WICDecodeMetadataCacheOnDemand, &dec);
    if (SUCCEEDED(hr))
        hr = IWICBitmapDecoder_GetFrame(dec, 0, &frame);
    if (SUCCEEDED(hr)) {
        /* the colour map, where the frame has one, and the resolution */
        IWICPalette *pal = NULL;
        UINT n = 0;
        WICColor colours[256];
        /* These results stay out of hr on purpose of the flow: a frame without a colour map fails
           in CopyPalette, yet its pixels must still be read. */
        if (SUCCEEDED(IWICImagingFactory_CreatePalette(factory, &pal)) &&
            SUCCEEDED(IWICBitmapFrameDecode_CopyPalette(frame, pal)) &&
            SUCCEEDED(IWICPalette_GetColors(pal, 256, colours, &n)) && n > 0) {
            unsigned char rgb[3 * 256];
            for (UINT k = 0; k < n; ++k) {
                /* A WICColor is 0xAARRGGBB, so 0xFFFF8000 gives the bytes 255, 128, 0. */
                rgb[3 * k] = (unsigned char)(colours[k] >> 16);
                rgb[3 * k + 1] = (unsigned char)(colours[k] >> 8);
                rgb[3 * k + 2] = (unsigned char)colours[k];
            }
            put_palette(file, "wic", (int)n, rgb);
        }
        if (pal)
            IWICPalette_Release(pal);
        double dx = 0, dy = 0;
        if (SUCCEEDED(IWICBitmapFrameDecode_GetResolution(frame, &dx, &dy)))
            put_dpi(file, "wic", dx, dy);
    }
    if (SUCCEEDED(hr))
        hr =
            WICConvertBitmapSource(&GUID_WICPixelFormat32bppBGRA, (IWICBitmapSource *)frame, &conv);
    if (SUCCEEDED(hr))
        hr = IWICBitmapSource_GetSize(conv, &w, &h);
    unsigned char *bgra = NULL;
    if (SUCCEEDED(hr)) {
        bgra = malloc((size_t)w * h * 4 + 4);
        /* The stride is w * 4 with no padding, as both the swap and bgra_to_rgb index the pixels
           as one run. */
        hr = IWICBitmapSource_CopyPixels(conv, NULL, w * 4, w * h * 4, bgra);
    }
    if (SUCCEEDED(hr) && wants_alpha(file)) {
        /* Red and blue change places in the buffer itself; green and alpha already sit where RGBA
           wants them. */
        for (size_t i = 0; i < (size_t)w * h; ++i) { /* BGRA to RGBA */
            const unsigned char b = bgra[4 * i];
            bgra[4 * i] = bgra[4 * i + 2];
            bgra[4 * i + 2] = b;
        }
        put_result4(file, "wic", (int)w, (int)h, bgra);
    } else if (SUCCEEDED(hr)) {
        unsigned char *rgb = bgra_to_rgb(bgra, (int)w, (int)h);
        put_result(file, "wic", (int)w, (int)h, rgb);
        free(rgb);
    } else {
        char why[64];
        snprintf(why, sizeof why, "HRESULT 0x%08lx", (unsigned long)hr);
        put_error(file, "wic", why);
    }
    free(bgra);
    if (conv)
        IWICBitmapSource_Release(conv);
    if (frame)
        IWICBitmapFrameDecode_Release(frame);
    if (dec)
        IWICBitmapDecoder_Release(dec);
}

/* One routine serves both GDI modes: flags is 0 or LR_CREATEDIBSECTION, and reader only names the
   output files. The bitmap belongs to this function from LoadImageW until DeleteObject. */
static void
read_gdi(const char *file, const char *reader, UINT flags) {
    WCHAR path[4096];
    wide(file, path, 4096);
    HBITMAP bm = (HBITMAP)LoadImageW(NULL, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | flags);
    if (!bm) {
        char why[64];
        snprintf(why, sizeof why, "LoadImageW failed: error %lu", GetLastError());
        put_error(file, reader, why);
        return;
    }
    BITMAP info;
    GetObjectW(bm, sizeof info, &info);
    const int w = info.bmWidth, h = info.bmHeight;
    BITMAPINFO bi;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    /* A negative height asks GetDIBits for the top row first, the order the result files use. At
       32 bits a row is exactly w * 4 bytes, so no padding has to be skipped. */
    bi.bmiHeader.biHeight = -h; /* top row first */
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    unsigned char *bgra = malloc((size_t)w * h * 4 + 4);
    HDC dc = GetDC(NULL);
    /* GetDIBits wants a bitmap that is not selected into a device context, so it runs before the
       SelectObject below. It returns the number of rows copied, which is compared with h further
       down. */
    const int got = GetDIBits(dc, bm, 0, (UINT)h, bgra, &bi, DIB_RGB_COLORS);
    ReleaseDC(NULL, dc);
    if (flags & LR_CREATEDIBSECTION) {
        /* a DIB section keeps the file's colour map */
        HDC mem = CreateCompatibleDC(NULL);
        /* GetDIBColorTable reads the map of the section selected into the context. The old object
           goes back before DeleteDC, so that bm is free of any context when it is deleted. A
           section without a map gives n = 0, and no .pal is written. */
        HGDIOBJ old = SelectObject(mem, bm);
        RGBQUAD quads[256];
        const UINT n = GetDIBColorTable(mem, 0, 256, quads);
        SelectObject(mem, old);
        DeleteDC(mem);
        if (n > 0) {
            unsigned char rgb[3 * 256];
            for (UINT k = 0; k < n; ++k) {
                rgb[3 * k] = quads[k].rgbRed;
                rgb[3 * k + 1] = quads[k].rgbGreen;
                rgb[3 * k + 2] = quads[k].rgbBlue;
            }
            put_palette(file, reader, (int)n, rgb);
        }
    }
    if (got != h) {
        put_error(file, reader, "GetDIBits failed");
    } else {
        unsigned char *rgb = bgra_to_rgb(bgra, w, h);
        put_result(file, reader, w, h, rgb);
        free(rgb);
    }
    free(bgra);
    DeleteObject(bm);
}

/* Returns 2 without a MODE and 3 when the WIC factory cannot be made; failures on single files
   only leave their .err. A non-null factory also serves as the sign of wic mode in the loop, and a
   MODE other than wic or gdi is run as gdi-dib. */
int
main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    IWICImagingFactory *factory = NULL;
    if (strcmp(argv[1], "wic") == 0) {
        /* COM must be initialised on this thread before CoCreateInstance can succeed. */
        CoInitializeEx(NULL, COINIT_MULTITHREADED);
        if (FAILED(CoCreateInstance(&CLSID_WICImagingFactory, NULL, CLSCTX_INPROC_SERVER,
                                    &IID_IWICImagingFactory, (void **)&factory)))
            return 3;
    }
    for (int i = 2; i < argc; ++i) {
        if (factory)
            read_wic(factory, argv[i]);
        else if (strcmp(argv[1], "gdi") == 0)
            read_gdi(argv[i], "gdi", 0);
        else
            read_gdi(argv[i], "gdi-dib", LR_CREATEDIBSECTION);
    }
    if (factory)
        IWICImagingFactory_Release(factory);
    return 0;
}
