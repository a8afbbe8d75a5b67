#!/usr/bin/env python3
"""Makes driver/oklab.h: the table that takes an 8-bit sRGB sample to
linear light, for --distance=oklab.

    python3 driver/oklab.py > driver/oklab.h

Entry v is round(65535 * lin(v / 255)), lin the sRGB transfer function
(IEC 61966-2-1): c / 12.92 up to 0.04045, else ((c + 0.055) / 1.055) ** 2.4.
Made here once, in doubles, so that the program needs no floating point
for the distance and every machine has the same table.
"""


def lin(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def main():
    table = [int(round(65535 * lin(v / 255))) for v in range(256)]
    print("/* oklab.h - 8-bit sRGB to linear light, 0 to 65535, for --distance=oklab:")
    print(" * made by driver/oklab.py, do not edit it by hand. */")
    print("#ifndef BMPWRIGHT_DRIVER_OKLAB_H")
    print("#define BMPWRIGHT_DRIVER_OKLAB_H")
    print()
    print("#include <stdint.h>")
    print()
    print("// clang-format off")
    print("static const uint16_t SRGB_TO_LINEAR[256] = {")
    for k in range(0, 256, 12):
        print("    " + " ".join("%d," % v for v in table[k:k + 12]))
    print("};")
    print("// clang-format on")
    print()
    print("#endif")


if __name__ == "__main__":
    main()
