#!/usr/bin/env python3
"""Every message the program can print is documented.

Collects the format of every pm_error and pm_message call in driver/, bmp/
and imagelib/ (string literals joined as the compiler joins them; and the
reasons the --output code hands to its own error call), and
checks that each appears in the table of docs/messages.md by its first
three words (see lead), so that a new message cannot go out
undocumented.  The manual page's DIAGNOSTICS entries are made from that
table (one source): the check fails when the committed page is not what
the table makes.

    tests/messages.py SOURCE_DIR
    tests/messages.py --write SOURCE_DIR   (the manual's DIAGNOSTICS made anew)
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
    text = text.replace("\\fB", "").replace("\\&", "").replace("\\e", "\\")
    text = re.sub(r"\\\[u([0-9A-F]{4})\]", lambda m: chr(int(m.group(1), 16)), text)
    return " " + bare(text) + " "


# The manual page's DIAGNOSTICS is made from docs/messages.md: its intro,
# written by hand, ends at this line; the entries after it, to EXIT
# STATUS, are the table's rows and the paragraphs after the table.
DIAG_INTRO_END = "file can write to the terminal:\n"


def roff_text(md):
    """A line of the Markdown table as roff: code spans bold, links as their
    text, backslashes and hyphens escaped, a leading dot or quote made
    plain."""
    md = md.replace("\\|", "|")
    md = re.sub(r"\[([^]]*)\]\([^)]*\)", r"\1", md)
    out = []
    for part in re.split(r"(`[^`]*`)", md):
        code = len(part) > 1 and part.startswith("`") and part.endswith("`")
        text = (part[1:-1] if code else part).replace("\\", "\\e").replace("-", "\\-")
        out.append("\\fB" + text + "\\fR" if code else text)
    line = "".join(out).strip()
    # beyond ASCII, as groff names the character
    line = "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in line)
    return "\\&" + line if line[:1] in (".", "'") else line


def diagnostics_of(md):
    """The manual's DIAGNOSTICS entries, from docs/messages.md: a .TP a row
    of its table (the message, then its meaning), then the paragraphs after
    the table."""
    lines, after, in_table = [], [], False
    for line in md.splitlines():
        if line.startswith("| message |") or line.startswith("|---"):
            in_table = True
            continue
        if in_table and line.startswith("|"):
            cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
            lines += [".TP", roff_text(cells[0]), roff_text(cells[1][:1].upper() + cells[1][1:]) + "."]
        elif in_table:
            after.append(line)
    text = " ".join(a.strip() for a in after if a.strip())
    if text:
        lines += [".PP", roff_text(text)]
    return "\n".join(lines) + "\n"


def write_manual(src):
    path = os.path.join(src, "docs", "bmpwright.1")
    manual = open(path, encoding="utf-8").read()
    md = open(os.path.join(src, "docs", "messages.md"), encoding="utf-8").read()
    start = manual.index(DIAG_INTRO_END, manual.index(".SH DIAGNOSTICS")) + len(DIAG_INTRO_END)
    end = manual.index(".SH EXIT STATUS")
    return manual[:start] + diagnostics_of(md) + manual[end:], manual


def main():
    src = sys.argv[-1]
    if sys.argv[1] == "--write":
        made, _ = write_manual(src)
        open(os.path.join(src, "docs", "bmpwright.1"), "w", encoding="utf-8").write(made)
        return 0
    made, manual = write_manual(src)
    if made != manual:
        print("MISSING the manual page's DIAGNOSTICS is not docs/messages.md's table: "
              "run python3 tests/messages.py --write SOURCE_DIR")
        print("messages: 0 passed, 1 failed")
        return 1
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
