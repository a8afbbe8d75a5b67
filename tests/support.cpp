/*
 * Turns library errors into exceptions and gives the tests streams they can inspect or make fail.
 * The handler is installed through a global test environment before the first test runs, so
 * errorOf can catch a PmFailure. Output goes to a MemOut, whose bytes are then compared with
 * bytesDiff against what hex built. A FailingOut shares its counters with the write callback,
 * through which a test sees how the writer behaved after an error.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <string.h>

#include "imagelib/pm.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Leaves by throwing, so control never returns to the code that reported the error; cleanup there
// happens only through destructors.
void
throwFailure(const char *message) {
    throw PmFailure{message};
}

/* Every test binary: errors become exceptions, and informational
 * messages go nowhere unless a test asks for them. */
struct FailureEnvironment : testing::Environment {
    void SetUp() override {
        pm_setfailhandler(throwFailure);
        pm_setmessagestream(nullptr);
        pm_setquiet(1);
    }
};

// The initialiser does the work: it runs before main, early enough for googletest, which then owns
// the environment and deletes it.
const testing::Environment *const installed =
    testing::AddGlobalTestEnvironment(new FailureEnvironment);

#if BMPWRIGHT_HAVE_FAILING_STREAMS
ssize_t
failingWrite(void *cookie, const char *, size_t size) {
    FailingOut *s = static_cast<FailingOut *>(cookie);
    if (s->failed) {
        ++s->attemptsAfterFailure;
        return -1;
    }
    if (s->written >= s->limit) {
        s->failed = true;
        return -1;
    }
    // The write that crosses the limit is taken in part: with limit 10, 8 written and size 5 it
    // returns 2. The next call is refused and sets failed; only calls after that are counted.
    size_t n = s->limit - s->written;
    if (n > size)
        n = size;
    s->written += n;
    return (ssize_t)n;
}
#endif

} // namespace

#if defined(_WIN32)
/* The C runtime's tmpfile picks names that test programs running side by
 * side share: one of our own, per process, deleted on close ("D"). */
static FILE *
tempStream(void) {
    static int counter;
    const char *dir = getenv("TEMP");
    char name[512];
    snprintf(name, sizeof name, "%s\\bmpwright-test-%lu-%d.tmp", dir ? dir : ".",
             (unsigned long)GetCurrentProcessId(), ++counter);
    return fopen(name, "w+bD");
}

/* No memory streams here: a temporary file, read back. */
MemOut::MemOut() : f(tempStream()) {}

MemOut::~MemOut() {
    if (f)
        fclose(f);
}

Bytes
MemOut::bytes() {
    fflush(f);
    const long end = ftell(f);
    Bytes b(end > 0 ? (size_t)end : 0);
    rewind(f);
    if (!b.empty() && fread(b.data(), 1, b.size(), f) != b.size())
        b.clear();
    // Back to the end, so that later writes append and a second call sees everything.
    fseek(f, 0, SEEK_END);
    return b;
}
#else
MemOut::MemOut() : f(open_memstream(&data, &size)) {}

// The stream is closed first because open_memstream may still update the buffer at fclose; freeing
// it is the caller's job.
MemOut::~MemOut() {
    if (f)
        fclose(f);
    free(data);
}

Bytes
MemOut::bytes() {
    // data and size are only brought up to date by a flush or a close.
    fflush(f);
    return Bytes(data, data + size);
}
#endif

#if BMPWRIGHT_HAVE_FAILING_STREAMS
FailingOut::FailingOut(size_t lim) : limit(lim) {
    cookie_io_functions_t io{};
    io.write = failingWrite;
    f = fopencookie(this, "w", io);
    // Without a buffer, stdio passes writes on at once, so the failure shows at the write that
    // causes it and not at a later flush.
    setvbuf(f, nullptr, _IONBF, 0);
}

FailingOut::~FailingOut() {
    clearerr(f);
    fclose(f);
}
#endif

FILE *
memIn(const std::string &text) {
    /* a file rather than fmemopen: a real descriptor, as the program has */
#if defined(_WIN32)
    FILE *f = tempStream();
#else
    FILE *f = tmpfile();
#endif
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    return f;
}

// ptrs points into data, one entry a row, so data must keep its size for as long as the rows are
// used.
Image::Image(int32_t c, int32_t r)
    : cols(c), rows(r), data((size_t)c * (size_t)r), ptrs((size_t)r) {
    for (int32_t y = 0; y < r; ++y)
        ptrs[(size_t)y] = data.data() + (size_t)y * (size_t)c;
}

Bytes
hex(const std::string &text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (isxdigit((unsigned char)c))
            digits += c;
    // Digits are paired after everything else is dropped, so spacing need not follow byte borders;
    // an odd last digit is ignored.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back((unsigned char)std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

std::string
toText(const Bytes &b) {
    return std::string(b.begin(), b.end());
}

std::string
bytesDiff(const Bytes &have, const Bytes &want) {
    size_t i = 0;
    while (i < have.size() && i < want.size() && have[i] == want[i])
        ++i;
    if (i == have.size() && i == want.size())
        return "";
    char line[160];
    std::string out;
    if (i < have.size() && i < want.size())
        snprintf(line, sizeof line, "have 0x%02X, want 0x%02X at offset %zu", have[i], want[i], i);
    else
        snprintf(line, sizeof line, "have %zu bytes, want %zu (first %zu agree)", have.size(),
                 want.size(), i);
    out = line;
    // The dump shows up to 24 bytes of each side, from 8 before the difference: for i = 10,
    // offsets 2 to 25.
    const size_t from = i >= 8 ? i - 8 : 0;
    for (const auto *b : {&have, &want}) {
        out += b == &have ? "\n  have:" : "\n  want:";
        for (size_t k = from; k < from + 24 && k < b->size(); ++k) {
            snprintf(line, sizeof line, " %02X", (*b)[k]);
            out += line;
        }
    }
    return out;
}
