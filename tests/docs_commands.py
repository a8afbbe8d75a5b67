#!/usr/bin/env python3
"""The commands the README and docs/ show, run as they stand.

    tests/docs_commands.py SOURCE_DIR PATH/TO/bmpwright

Takes every line of an indented code block of README.md and docs/*.md
whose commands are bmpwright and cat alone, on files the repository
holds (a trailing '  # comment' left out), and runs it with sh in a
scratch folder that holds the repository's samples/, bmpwright first on
PATH: each must exit 0, and a file it names with --output or '>' must be
there.  Lines that need other programs or files of the reader's own are
left to the reader.  Prints "N passed, N failed".
"""
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = {"bmpwright", "cat"}


def code_lines(path):
    """The lines of the page's indented code blocks, a line that ends in a
    pipe or a backslash joined with the next."""
    held = ""
    for line in open(path, encoding="utf-8"):
        if not (line.startswith("    ") and line.strip()):
            held = ""
            continue
        text = held + re.split(r"\s{2,}#\s", line.strip())[0]
        if text.endswith("|") or text.endswith("\\"):
            held = text.rstrip("\\") + " "
            continue
        held = ""
        yield text


def runnable(line, source):
    """The files the line writes, or None when it needs more than we hold."""
    try:
        words = shlex.split(line)
    except ValueError:
        return None
    writes, first, after = [], True, None
    for w in words:
        if w == "|":
            first = True
            continue
        if first:
            if w not in PROGRAMS:
                return None
            first = False
            continue
        if w == ">":
            after = ">"
            continue
        if after == ">":
            writes.append(w)
            after = None
            continue
        if w.startswith("--output="):
            name = w.split("=", 1)[1]
            if "%" not in name:
                writes.append(name)
            continue
        if w.startswith("-"):
            value = w.split("=", 1)[1] if "=" in w else None
            if w.startswith("--palette=") and not os.path.isfile(os.path.join(source, value)):
                return None
            continue
        if not os.path.isfile(os.path.join(source, w)):
            return None
    return writes


def main():
    source, tool = sys.argv[1], os.path.abspath(sys.argv[2])
    pages = [os.path.join(source, "README.md")] + sorted(
        glob.glob(os.path.join(source, "docs", "*.md")))
    bindir = tempfile.mkdtemp(prefix="bmpwright-docs-bin-")
    os.symlink(tool, os.path.join(bindir, "bmpwright"))
    env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
    passed = failed = 0
    try:
        for page in pages:
            for line in code_lines(page):
                writes = runnable(line, source)
                if writes is None:
                    continue
                work = tempfile.mkdtemp(prefix="bmpwright-docs-")
                try:
                    shutil.copytree(os.path.join(source, "samples"),
                                    os.path.join(work, "samples"))
                    r = subprocess.run(["sh", "-c", line], cwd=work, env=env,
                                       capture_output=True, stdin=subprocess.DEVNULL)
                    missing = [w for w in writes if not os.path.isfile(os.path.join(work, w))]
                    if r.returncode != 0 or missing:
                        failed += 1
                        print("FAIL %s: %s (status %d%s)\n%s" % (
                            os.path.relpath(page, source), line, r.returncode,
                            ", no " + " ".join(missing) if missing else "",
                            r.stderr.decode(errors="replace")))
                    else:
                        passed += 1
                finally:
                    shutil.rmtree(work, ignore_errors=True)
    finally:
        shutil.rmtree(bindir, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
