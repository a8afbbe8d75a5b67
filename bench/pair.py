#!/usr/bin/env python3
"""Two bmpwright binaries timed side by side: A B A B ..., pinned to one CPU.

    bench/pair.py A B IMAGE [IMAGE ...] [--runs 15] [--pin 2] [--args "--bpp=24"]
    bench/pair.py --commits REV_A REV_B IMAGE ... [--preset release|plain]
    bench/pair.py A B STREAM --stream DIR

With --stream, each run writes the stream's images as files
(--output=DIR/f%03d.bmp) into DIR emptied before it, untimed, as a new
clip's frames go, the removal committed to the disk (sync -f).

A and B are paths to binaries, or with --commits two git revisions, each
built in a worktree of its own under build/pair/ (with the preset's
flags: "release" as the README builds, "plain" as distributions do).
Each image is converted by A and B in turn, runs alternating, so that a
drift of the machine's speed falls on both alike; the ratio B/A is taken
pair by pair.  Prints, per image, A's and B's median and slowest wall and
user time and the median, lowest and highest pair ratio.  This is how a
change of speed that instruction counts do not show (a register, a cache
line) is seen at all.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from run import run_usage  # noqa: E402  (one way to time a run)


def build_commit(rev, preset):
    """A worktree of `rev` built with `preset`; returns its binary."""
    sha = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--short", rev], check=True,
                         capture_output=True, text=True).stdout.strip()
    tree = os.path.join(SOURCE, "build", "pair", "%s-%s" % (sha, preset))
    binary = os.path.join(tree, "build", preset, "bmpwright")
    if not os.path.exists(binary):
        if not os.path.exists(tree):
            subprocess.run(["git", "-C", SOURCE, "worktree", "add", "--detach", tree, sha],
                           check=True, capture_output=True)
        build = os.path.join(tree, "build", preset)
        flags = ["-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", "-DBMPWRIGHT_BENCH=OFF"]
        if preset == "release":
            flags.append("-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON")
        subprocess.run(["cmake", "-S", tree, "-B", build, "-G", "Ninja"] + flags, check=True,
                       capture_output=True)
        subprocess.run(["cmake", "--build", build, "--target", "bmpwright"], check=True,
                       capture_output=True)
    return binary


def run_once(cmd):
    """Wall and user seconds of one run."""
    wall, usage = run_usage(cmd)
    return wall, usage.ru_utime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("images", nargs="+")
    ap.add_argument("--commits", action="store_true", help="A and B are git revisions")
    ap.add_argument("--preset", default="release", choices=("release", "plain"))
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--pin", default="2", help="CPU to pin to ('' for none)")
    ap.add_argument("--args", default="", help="options for both, e.g. --bpp=24")
    ap.add_argument("--stream", default="", help="a folder to write the images into as files")
    a = ap.parse_args()
    if a.commits:
        bins = [build_commit(r, a.preset) for r in (a.a, a.b)]
    else:
        bins = [os.path.abspath(a.a), os.path.abspath(a.b)]
    pin = ["taskset", "-c", a.pin] if a.pin and shutil.which("taskset") else []
    print("A: %s\nB: %s\npinned: %s; %d pairs a figure" % (bins[0], bins[1], a.pin or "no", a.runs))
    print("%-22s %-4s %9s %9s %9s" % ("image", "", "median s", "slowest", "user s"))
    for image in a.images:
        out = ["--output=" + os.path.join(a.stream, "f%03d.bmp")] if a.stream else []
        cmds = [pin + [b, "--quiet"] + a.args.split() + out + [image] for b in bins]

        def once(c):
            if a.stream:   # the removal committed first, as bench/run.py does
                shutil.rmtree(a.stream, ignore_errors=True)
                os.makedirs(a.stream)
                subprocess.run(["sync", "-f", a.stream], check=True)
            return run_once(c)
        for c in cmds:   # warm the page cache and both binaries
            once(c)
        runs = ([], [])
        for _ in range(a.runs):
            for i, c in enumerate(cmds):
                runs[i].append(once(c))
        name = os.path.basename(image)[:22]
        for label, r in zip("AB", runs):
            walls = [w for w, _ in r]
            print("%-22s %-4s %9.3f %9.3f %9.3f" % (name, label, statistics.median(walls),
                                                  max(walls), statistics.median(u for _, u in r)))
        ratios = sorted(b[0] / a_[0] for a_, b in zip(*runs))
        print("%-22s B/A  median %.3f, lowest %.3f, highest %.3f" % (
            name, statistics.median(ratios), ratios[0], ratios[-1]))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
