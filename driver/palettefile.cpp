/* The --palette file: an image's pixels (through the image reader, with
 * a colour map's limit), or the forms beside the images: the built-in
 * grey ramps (grey:N), GIMP and JASC palettes, Adobe colour tables and
 * hex lists, each to at most MAXCOLORS entries in file order.
 *
 * State: none.
 */
#include "driver/palettefile.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "imagelib/pm.h"

namespace {

/* The most a palette file may hold, and a line of its text. */
const size_t FILE_MOST = (size_t)1 << 20;
const size_t LINE_MOST = 1024;

// The form follows from the file's first bytes, except FORM_ACT, which the name alone decides;
// FORM_HEX is what remains when no known first line is found.
enum PaletteForm { FORM_GIMP, FORM_JASC, FORM_ACT, FORM_HEX };

// The tail must be given in lower case: OR with 32 sets the bit that turns an ASCII capital into
// its small letter, so "PANEL.GPL" ends with ".gpl". The dot already has that bit and stays as it
// is.
bool
endsWith(const std::string &name, const char *tail) {
    const size_t n = strlen(tail);
    if (name.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if ((name[name.size() - n + i] | 32) != tail[i])
            return false;
    return true;
}

bool
startsWith(const std::string &text, const char *head) {
    // A text shorter than head compares unequal instead of reading past its end, so a file of
    // three bytes is simply not a match.
    return text.compare(0, strlen(head), head) == 0;
}

/* A palette file read whole, with what is needed to tell of a fault. */
struct PaletteText {
    std::string name; /* quoted, as pm_streamname gives it */
    std::string bytes;
    // Where addEntry puts the colours. The parsers take the struct as const, yet the palette
    // behind this pointer is still written.
    FixedPalette *fixed;
};

// Does not return, so callers go on as if the checked condition held. Lines count from 1, and a
// long line is cut to 80 bytes before it is quoted.
[[noreturn]] void
badLine(const PaletteText &t, int line, const char *what, const std::string &text) {
    const std::string shown = text.size() > 80 ? text.substr(0, 80) + "..." : text;
    pm_error("%s: line %d: %s: '%s'", t.name.c_str(), line, what, pm_quoted(shown.c_str()).c_str());
}

// Appends at the next free index, so the order of calls is the order of the colour map. Equal
// colours are not merged: each takes its own index. The parsers have already held r, g and b to
// 0..255, so the casts lose nothing.
void
addEntry(const PaletteText &t, int line, const std::string &text, unsigned r, unsigned g,
         unsigned b) {
    if (t.fixed->count == MAXCOLORS)
        badLine(t, line, "more than 256 entries, which a colour map cannot hold", text);
    const int32_t i = t.fixed->count++;
    t.fixed->entries.red[i] = (unsigned char)r;
    t.fixed->entries.green[i] = (unsigned char)g;
    t.fixed->entries.blue[i] = (unsigned char)b;
}

/* The text's lines, each without its line end (LF, CR LF or CR); a line
 * past LINE_MOST or a byte that no text has (NUL, or a control other than
 * tab) is refused. */
std::vector<std::string>
linesOf(const PaletteText &t) {
    std::vector<std::string> lines;
    std::string line;
    const std::string &s = t.bytes;
    // One step past the last byte, where a line end is made up, so that a last line without one is
    // still taken.
    for (size_t i = 0; i <= s.size(); ++i) {
        const bool end = i == s.size();
        const unsigned char c = end ? '\n' : (unsigned char)s[i];
        if (c == '\n' || c == '\r') {
            // Text that closes with a line end has no further line after it: "a\n" gives one line,
            // not two.
            if (!(end && line.empty() && !lines.empty() && i > 0 &&
                  (s[i - 1] == '\n' || s[i - 1] == '\r')))
                lines.push_back(line);
            line.clear();
            // CR LF is one line end; without this skip each such line would be followed by an
            // empty one and the line numbers in messages would double.
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
            continue;
        }
        // Bytes from 0x80 up pass, so a colour name in UTF-8 is accepted.
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            badLine(t, (int)lines.size() + 1,
                    "a byte that is not text: this is a binary file, not a palette of text", line);
        line += (char)c;
        if (line.size() > LINE_MOST)
            badLine(t, (int)lines.size() + 1, "a line longer than 1024 bytes", line);
    }
    // Drops one empty line at the end; for an empty file this removes the only line, so the result
    // can be an empty vector.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

bool
isBlank(const std::string &line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

/* "R G B" at the start of a line, decimal, each 0..255; the rest of the
 * line after it in *restP.  False when the line does not start so; a
 * value above 255 is refused. */
bool
readTriple(const PaletteText &t, int line, const std::string &text, unsigned v[3], size_t *restP) {
    size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        if (at == text.size() || text[at] < '0' || text[at] > '9')
            return false;
        unsigned n = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            n = n * 10 + (unsigned)(text[at++] - '0');
            // Tested at each digit, so n never passes 2559 and a long run of digits cannot
            // overflow.
            if (n > 255)
                badLine(t, line, "a value above 255", text);
        }
        // A number must end at a blank or the line's end: "12x 0 0" is no colour, nor is "1,2,3".
        if (at < text.size() && text[at] != ' ' && text[at] != '\t')
            return false;
        v[k] = n;
    }
    *restP = at;
    return true;
}

void
readGimp(const PaletteText &t) {
    const std::vector<std::string> lines = linesOf(t);
    // Starts at the second line, since readPaletteForm has already matched the first. The index is
    // from 0, hence i + 1 in messages.
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        const int n = (int)i + 1;
        // isBlank comes first: it ensures that the search for the first non-blank finds a position
        // to index.
        if (isBlank(l) || l[l.find_first_not_of(" \t")] == '#' || startsWith(l, "Name:") ||
            startsWith(l, "Columns:"))
            continue;
        unsigned v[3];
        size_t rest;
        // What follows the three numbers is the colour's name and is ignored.
        if (!readTriple(t, n, l, v, &rest))
            badLine(t, n, "not a colour as 'R G B name'", l);
        addEntry(t, n, l, v[0], v[1], v[2]);
    }
}

void
readJasc(const PaletteText &t) {
    const std::vector<std::string> lines = linesOf(t);
    auto trimmed = [](const std::string &s) {
        const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    if (lines.size() < 2 || trimmed(lines[1]) != "0100")
        badLine(t, 2, "a JASC palette's second line is 0100", lines.size() < 2 ? "" : lines[1]);
    const std::string countText = lines.size() < 3 ? "" : trimmed(lines[2]);
    int count = 0;
    for (char c : countText) {
        // The size test stops the sum before it can overflow: "99999" reaches 999 and is given up
        // at the fourth digit.
        if (c < '0' || c > '9' || count > MAXCOLORS) {
            count = -1;
            break;
        }
        count = count * 10 + (c - '0');
    }
    if (countText.empty() || count < 1 || count > MAXCOLORS)
        badLine(t, 3, "the count of entries must be 1 to 256", countText);
    int got = 0;
    for (size_t i = 3; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        const int n = (int)i + 1;
        if (isBlank(l))
            continue;
        unsigned v[3];
        size_t rest;
        if (!readTriple(t, n, l, v, &rest) || !isBlank(l.substr(rest)))
            badLine(t, n, "not a colour as 'R G B'", l);
        // Held to the declared count, itself at most 256, so addEntry's own limit is not reached
        // from here.
        if (++got > count)
            badLine(t, n, "more entries than the count on line 3", l);
        addEntry(t, n, l, v[0], v[1], v[2]);
    }
    if (got < count)
        pm_error("%s: %d entries, fewer than the count of %d on line 3", t.name.c_str(), got,
                 count);
}

/* One colour a line: rrggbb, #rrggbb, or Paint.NET's opaque aarrggbb
 * (aa ff; another alpha is refused, since a colour map has none).  A
 * line starting ';' (Paint.NET's comments) and a '#' that is not a
 * colour's (a heading, "# name") is a comment. */
void
readHex(const PaletteText &t) {
    const std::vector<std::string> lines = linesOf(t);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string l = lines[i];
        const int n = (int)i + 1;
        if (isBlank(l))
            continue;
        const size_t a = l.find_first_not_of(" \t"), b = l.find_last_not_of(" \t");
        std::string h = l.substr(a, b - a + 1);
        if (h[0] == ';')
            continue;
        if (h[0] == '#') {
            h = h.substr(1);
            if (h.size() != 6 || hexValue(h) < 0)
                continue;
        }
        const long v = h.size() == 6 || h.size() == 8 ? hexValue(h) : -1;
        if (v < 0)
            badLine(t, n, "not a colour as rrggbb, #rrggbb or aarrggbb", l);
        if (h.size() == 8 && (v >> 24) != 0xff)
            badLine(t, n, "a colour with an alpha other than ff: a colour map has no alpha", l);
        addEntry(t, n, l, (unsigned)(v >> 16 & 255), (unsigned)(v >> 8 & 255), (unsigned)(v & 255));
    }
}

void
readAct(const PaletteText &t) {
    const std::string &s = t.bytes;
    if (s.size() != 768 && s.size() != 772)
        pm_error("%s: an Adobe colour table (.act) has 768 or 772 bytes, not %zu", t.name.c_str(),
                 s.size());
    int count = 256;
    if (s.size() == 772) {
        // In the longer form the count follows the 768 colour bytes, high byte first: 0x00 0x10 is
        // 16 entries. The last two bytes are not used.
        count = (unsigned char)s[768] << 8 | (unsigned char)s[769];
        if (count < 1 || count > 256)
            pm_error("%s: an Adobe colour table of %d entries: it holds 1 to 256", t.name.c_str(),
                     count);
    }
    for (int i = 0; i < count; ++i)
        addEntry(t, 0, "", (unsigned char)s[(size_t)i * 3], (unsigned char)s[(size_t)i * 3 + 1],
                 (unsigned char)s[(size_t)i * 3 + 2]);
}

/* The palette file's header: more pixels than a colour map holds is
 * refused before its raster is read. */
void
checkPaletteHeader(int32_t cols, int32_t rows, uint32_t maxval, void *context) {
    (void)maxval;
    const uint64_t entries = (uint64_t)cols * (uint64_t)rows;
    if (entries > MAXCOLORS)
        pm_error("%s: a palette of %llu entries (%d x %d pixels): a colour map holds at "
                 "most %d",
                 pm_streamname((FILE *)context), (unsigned long long)entries, cols, rows,
                 MAXCOLORS);
}

} // namespace

long
hexValue(const std::string &h) {
    long v = 0;
    for (const char c : h) {
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// The copy is malloc'ed and passes to the caller, because the palette's name must outlive the
// string it came from.
const char *
keptName(const std::string &name) {
    char *copy = (char *)malloc(name.size() + 1);
    if (!copy)
        pm_error("out of memory: cannot copy the palette file's name");
    memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
}

bool
readPaletteForm(const char *filespec, FixedPalette *fixed) {
    const std::string spec = filespec;
    fixed->count = 0;
    fixed->shown = NULL;
    if (startsWith(spec, "grey:")) {
        const std::string n = spec.substr(5);
        const int levels = n == "2" ? 2 : n == "4" ? 4 : n == "16" ? 16 : n == "256" ? 256 : 0;
        if (!levels)
            pm_error("--palette=grey:N is a ramp of N greys, N 2, 4, 16 or 256, not '%s' (a file "
                     "of that name is ./%s)",
                     pm_quoted(n.c_str()).c_str(), pm_quoted(filespec).c_str());
        for (int k = 0; k < levels; ++k) {
            const unsigned char v = (unsigned char)(k * 255 / (levels - 1));
            fixed->entries.red[k] = fixed->entries.green[k] = fixed->entries.blue[k] = v;
        }
        fixed->count = levels;
        fixed->name = keptName(spec);
        return true;
    }
    const bool act = endsWith(spec, ".act");
    const bool gpl = endsWith(spec, ".gpl"), pal = endsWith(spec, ".pal");
    const bool text = gpl || pal || endsWith(spec, ".hex") || endsWith(spec, ".txt");
    /* any other name is an image's, for the image reader, unopened here:
     * a pipe (--palette=<(...)) is read once */
    if (!act && !text)
        return false;
    pm_setmessageprefix("--palette: ");
    FILE *f = pm_openr(filespec);
    PaletteText t{pm_streamname(f), std::string(), fixed};
    char head[16];
    const size_t got = fread(head, 1, sizeof head, f);
    if (got == 0 && ferror(f))
        /* a folder under a palette's name: what the image reader says */
        pm_error("%s: read error: %s", t.name.c_str(), strerror(errno));
    std::string first(head, got);
    /* the byte-order mark Windows' Notepad writes before a text's UTF-8 */
    const bool bom = !act && startsWith(first, "\xEF\xBB\xBF");
    if (bom)
        first.erase(0, 3);
    /* an image under a palette's name, as --palette always read: back to
     * the image reader, which opens the file again */
    if (!act && !bom && got >= 2 && first[0] == 'P' && first[1] >= '1' && first[1] <= '7' &&
        pm_isfile(f)) {
        pm_close(f);
        pm_setmessageprefix(NULL);
        return false;
    }
    /* a text palette is told by its first line, whatever its name */
    const PaletteForm form = act                                 ? FORM_ACT
                             : startsWith(first, "GIMP Palette") ? FORM_GIMP
                             : startsWith(first, "JASC-PAL")     ? FORM_JASC
                                                                 : FORM_HEX;
    if (form == FORM_HEX && (gpl || pal))
        pm_error("%s: not a %s palette: its first line is not '%s'", t.name.c_str(),
                 gpl ? "GIMP" : "JASC", gpl ? "GIMP Palette" : "JASC-PAL");
    t.bytes = first;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        t.bytes.append(buf, n);
        if (t.bytes.size() > FILE_MOST)
            pm_error("%s: more than %zu bytes: not a palette", t.name.c_str(), FILE_MOST);
    }
    if (ferror(f))
        pm_error("%s: read error", t.name.c_str());
    pm_close(f);
    switch (form) {
    case FORM_GIMP: readGimp(t); break;
    case FORM_JASC: readJasc(t); break;
    case FORM_ACT: readAct(t); break;
    default: readHex(t); break;
    }
    if (fixed->count == 0)
        pm_error("%s: no colours in it: a palette needs one at least", t.name.c_str());
    pm_setmessageprefix(NULL);
    fixed->name = keptName(t.name);
    return true;
}

void
readPaletteFile(const char *filespec, FixedPalette *fixed) {
    fixed->shown = NULL;
    if (readPaletteForm(filespec, fixed))
        return;
    /* the reader's messages name the file; they say it is the palette */
    pm_setmessageprefix("--palette: ");
    FILE *f = pm_openr(filespec);
    /* the reader's own limits, and a colour map's */
    ppm_setheadercheck(checkPaletteHeader, (void *)f);
    int32_t cols, rows;
    uint32_t maxval;
    PixelRows px = ppm_readppm(f, &cols, &rows, &maxval);
    ppm_setheadercheck(NULL, NULL);
    const std::string name = pm_streamname(f);
    pm_close(f);
    pm_setmessageprefix(NULL);
    fixed->count = cols * rows;
    for (int32_t i = 0; i < fixed->count; ++i) {
        const Pixel &p = px[i / cols][i % cols];
        fixed->entries.red[i] = (unsigned char)BMPscalesample(p.r, maxval);
        fixed->entries.green[i] = (unsigned char)BMPscalesample(p.g, maxval);
        fixed->entries.blue[i] = (unsigned char)BMPscalesample(p.b, maxval);
    }
    ppm_freearray(px);
    fixed->name = keptName(name);
}

void
matchPalette(FixedPalette *fixed, const FixedPalette *shown) {
    if (shown->count != fixed->count)
        pm_error("the palettes of --match and --palette have %d and %d entries: each entry of "
                 "the palette needs the colour it shows (--match=%s, --palette=%s)",
                 shown->count, fixed->count, shown->name, fixed->name);
    fixed->shown = &shown->entries;
}
