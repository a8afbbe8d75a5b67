#!/usr/bin/env python3
"""Every message the program can print is documented.

Collects the format of every pm_error and pm_message call in driver/, bmp/
and imagelib/ (string literals joined as the compiler joins them; and the
reasons the --output code hands to its own error call), and
checks that each appears in the table of docs/messages.md and in the
manual page's DIAGNOSTICS by its first three words (see lead), so that a
new message cannot go out undocumented and the three copies cannot drift
apart.

    tests/messages.py SOURCE_DIR
Prints one line per missing message and "N passed, N failed".
"""
import os
import re
import sys

CALL = re.compile(r'\b(pm_error|pm_message|replaceError|refusal|formatted)\s*\(')
LITERAL = re.compile(r'\s*"((?:[^"\\]|\\.)*)"')
CONVERSION = re.compile(r"'?%[-0-9.]*(?:ll|l|z)?[sdiuxc]'?")


def formats(path):
    text = open(path, encoding="utf-8").read()
    for m in CALL.finditer(text):
        at, parts = m.end(), []
        while True:
            lit = LITERAL.match(text, at)
            if not lit:
                break
            parts.append(lit.group(1))
            at = lit.end()
        if parts:   # a call with a format held elsewhere is not a message text
            yield m.group(1), "".join(parts).replace('\\n', '\n').replace('\\"', '"')


def lead(fmt):
    """The words a message is known by: the first three of its first piece
    of text between conversions and line breaks that has two words or more
    (a "%s: " naming the file left out), without punctuation."""
    fmt = re.sub(r"^%s: ", "", fmt)
    if "internal error!" in fmt:   # one entry for every broken rule
        return "internal error"
    for piece in re.split(r"\n|" + CONVERSION.pattern, fmt):
        words = bare(piece).split()
        if len(words) >= 2:
            return " ".join(words[:3])
    return ""   # no text of its own: a wrapper that prints what it is given


def bare(text):
    return " ".join(re.sub(r"[:;,.'\"()!?…`*-]", " ", text).split())


def normal(text):
    text = text.replace("\\-", "-").replace("\\(em", " ").replace("\\fI", "").replace("\\fR", "")
    return " " + bare(text) + " "


def main():
    src = sys.argv[1]
    readme = open(os.path.join(src, "docs", "messages.md"), encoding="utf-8").read()
    table = normal(readme)
    manual = open(os.path.join(src, "docs", "bmpwright.1"), encoding="utf-8").read()
    diag = normal(manual[manual.index(".SH DIAGNOSTICS"):manual.index(".SH EXIT STATUS")])
    seen, failed = set(), 0
    for sub in ("driver", "bmp", "imagelib"):
        d = os.path.join(src, sub)
        for name in sorted(os.listdir(d)):
            if not name.endswith(".cpp"):
                continue
            for kind, fmt in formats(os.path.join(d, name)):
                key = lead(fmt)
                if not key or key in seen:
                    continue
                seen.add(key)
                words = " " + key + " "
                where = [w for w, ok in (("docs/messages.md", words in table), ("manual page", words in diag))
                         if not ok]
                if where:
                    failed += 1
                    print("MISSING %s/%s %s %r in the %s" % (sub, name, kind, key, " and the ".join(where)))
    print("messages: %d passed, %d failed" % (len(seen) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
