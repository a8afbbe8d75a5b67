#!/usr/bin/env python3
"""Makes driver/bluenoise.h: a 64 x 64 blue-noise threshold map by
Ulichney's void-and-cluster method (1993), the values 0 to 4095 each once.

    python3 driver/bluenoise.py > driver/bluenoise.h

The parameters: a Gaussian energy of sigma 1.5 on the torus; the initial
pattern 409 points (a tenth) drawn by Python's random.Random(20270104)
and relaxed until the tightest cluster is the largest void; ties to the
lowest index (row by row).  Everything is double arithmetic in one order,
so the map is the same on every machine; its SHA-256 (of the 4096 values
as little-endian 16-bit words) is written into the header, and a test
checks it.
"""
import hashlib
import math
import random

SIDE = 64
N = SIDE * SIDE
SIGMA = 1.5
SEED = 20270104
INITIAL = N // 10


def kernel():
    """The energy a point at (0, 0) gives each cell, on the torus."""
    k = []
    for dy in range(SIDE):
        for dx in range(SIDE):
            x = min(dx, SIDE - dx)
            y = min(dy, SIDE - dy)
            k.append(math.exp(-(x * x + y * y) / (2 * SIGMA * SIGMA)))
    return k


KERNEL = kernel()


def add(energy, p, sign):
    """The energy of a point at p added (sign 1) or taken away (-1)."""
    py, px = divmod(p, SIDE)
    for y in range(SIDE):
        row = ((y - py) % SIDE) * SIDE
        base = y * SIDE
        for x in range(SIDE):
            energy[base + x] += sign * KERNEL[row + (x - px) % SIDE]


def tightest(energy, points):
    """The point of the pattern with the most energy (the lowest index on a tie)."""
    best, at = -1.0, -1
    for p in range(N):
        if points[p] and energy[p] > best:
            best, at = energy[p], p
    return at


def largest_void(energy, points):
    """The empty cell with the least energy (the lowest index on a tie)."""
    best, at = float("inf"), -1
    for p in range(N):
        if not points[p] and energy[p] < best:
            best, at = energy[p], p
    return at


def energy_of(points):
    e = [0.0] * N
    for p in range(N):
        if points[p]:
            add(e, p, 1)
    return e


def main():
    rng = random.Random(SEED)
    points = [False] * N
    for p in rng.sample(range(N), INITIAL):
        points[p] = True
    energy = energy_of(points)
    # relax the initial pattern: the tightest cluster into the largest void
    while True:
        c = tightest(energy, points)
        points[c] = False
        add(energy, c, -1)
        v = largest_void(energy, points)
        if v == c:
            points[c] = True
            add(energy, c, 1)
            break
        points[v] = True
        add(energy, v, 1)
    initial = points[:]
    rank = [0] * N
    # phase 1: the initial points ranked from the tightest cluster down
    pts, e = initial[:], energy[:]
    for r in range(INITIAL - 1, -1, -1):
        c = tightest(e, pts)
        pts[c] = False
        add(e, c, -1)
        rank[c] = r
    # phase 2: the largest voids filled up to half
    pts, e = initial[:], energy[:]
    for r in range(INITIAL, N // 2):
        v = largest_void(e, pts)
        pts[v] = True
        add(e, v, 1)
        rank[v] = r
    # phase 3: the rest, as the tightest clusters of the empty cells
    empty = [not q for q in pts]
    e = energy_of(empty)
    for r in range(N // 2, N):
        c = tightest(e, empty)
        empty[c] = False
        add(e, c, -1)
        rank[c] = r
    assert sorted(rank) == list(range(N))
    digest = hashlib.sha256(b"".join(v.to_bytes(2, "little") for v in rank)).hexdigest()
    print("/* bluenoise.h - a 64 x 64 blue-noise threshold map, the values 0 to")
    print(" * 4095 each once, made by driver/bluenoise.py (void and cluster, sigma")
    print(" * %.1f, seed %d, %d initial points): do not edit it by hand." % (SIGMA, SEED, INITIAL))
    print(" *")
    print(" * SHA-256 of the values as little-endian 16-bit words:")
    print(" *   %s" % digest)
    print(" */")
    print("#ifndef BMPWRIGHT_DRIVER_BLUENOISE_H")
    print("#define BMPWRIGHT_DRIVER_BLUENOISE_H")
    print()
    print("#include <stdint.h>")
    print()
    print("enum { BLUE_NOISE_SIDE = %d };" % SIDE)
    print()
    print("#define BLUE_NOISE_SHA256 \"%s\"" % digest)
    print()
    print("// clang-format off")
    print("static const uint16_t BLUE_NOISE[BLUE_NOISE_SIDE * BLUE_NOISE_SIDE] = {")
    for y in range(SIDE):
        row = rank[y * SIDE:(y + 1) * SIDE]
        for k in range(0, SIDE, 16):
            print("    " + " ".join("%d," % v for v in row[k:k + 16]))
    print("};")
    print("// clang-format on")
    print()
    print("#endif")


if __name__ == "__main__":
    main()
