/* libbmpwright's own contract: the pixel forms, the write callback, the
 * failures and what a call leaves behind.  That its bytes and messages are
 * the command line's, case by case, is tests/doors/python_door.py's. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "include/libbmpwright.h"

namespace {

/* A 5 x 3 image, asymmetric, red and blue distinct. */
const unsigned char RGB[5 * 3 * 3] = {
    255, 0, 0, 0, 0,   255, 0,  0,   255, 9, 9, 9,   255, 255, 255, 0,   255, 0, 255, 0, 0, 0, 0,
    255, 9, 9, 9, 200, 100, 50, 255, 0,   0, 0, 255, 0,   0,   0,   255, 9,   9, 9,   1, 2, 3,
};

// Builds a whole Netpbm file of the fixed 5 x 3 size around the samples given. One and three
// channels use P5 and P6. Two and four need an alpha channel, which those lack, so they use P7
// with a tuple type. With 3 channels and maxval 255 the header is 11 bytes, then 45 sample bytes.
std::string
ppmOf(int channels, int bytes, uint32_t maxval, const std::vector<uint16_t> &samples) {
    std::string head;
    if (channels == 1 || channels == 3)
        head = std::string(channels == 1 ? "P5" : "P6") + "\n5 3\n" + std::to_string(maxval) + "\n";
    else
        head = "P7\nWIDTH 5\nHEIGHT 3\nDEPTH " + std::to_string(channels) + "\nMAXVAL " +
               std::to_string(maxval) + "\nTUPLTYPE " +
               (channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
    for (uint16_t s : samples) {
        // Two-byte samples go high byte first, as Netpbm stores them: 1000 is written as 03 E8.
        if (bytes == 2)
            head += (char)(s >> 8);
        head += (char)(s & 255);
    }
    return head;
}

// Holds copies of a result's strings, so it stays valid after the library's own buffers are
// released.
struct Encoded {
    int code;
    std::string bytes, messages, error;
};

Encoded
take(int code, bmpw_result *r) {
    // Null pointers become empty strings, because constructing a std::string from null is
    // undefined. The data is copied by its size, as a BMP holds zero bytes that would end a C
    // string early.
    Encoded e{code, r->data ? std::string((char *)r->data, r->size) : "",
              r->messages ? r->messages : "", r->error ? r->error : ""};
    // Only after the copies are made: the pointers in r must not be read past this point.
    bmpw_result_free(r);
    return e;
}

Encoded
encodeFile(const std::string &file, const bmpw_options &o) {
    bmpw_result r;
    // Both arguments are evaluated before take's body runs, so r is filled by the time it is read.
    // It starts uninitialised, so the library has to set its fields on failure too.
    return take(bmpw_encode_file(file.data(), file.size(), &o, NULL, NULL, &r), &r);
}

Encoded
encodePixels(const bmpw_image &im, const bmpw_options &o) {
    bmpw_result r;
    return take(bmpw_encode(&im, &o, NULL, NULL, &r), &r);
}

// The library's defaults with messages turned off. A test that wants the messages initialises its
// own options.
bmpw_options
options(void) {
    bmpw_options o;
    bmpw_options_init(&o);
    o.quiet = 1;
    return o;
}

} // namespace

/* Every channel count and sample size, packed and with a row stride,
 * gives the bytes of the file that holds the same samples. */
TEST(Library, PixelsInMemoryAreTheFileThatHoldsThem) {
    for (int channels = 1; channels <= 4; ++channels)
        for (int bytes = 1; bytes <= 2; ++bytes)
            for (uint32_t maxval : {255u, 1000u, 65535u, 100u})
                for (size_t pad : {(size_t)0, (size_t)3}) {
                    // Leaves five of the eight pairs: one byte with maxval 255 and 100, two bytes
                    // with 1000, 65535 and 100. The last is allowed on purpose: samples that would
                    // fit one byte, held in two.
                    if ((bytes == 1) != (maxval < 256) && !(bytes == 2 && maxval == 100))
                        continue;
                    std::vector<uint16_t> samples;
                    // Scales the 8-bit table to maxval: 200 becomes 784 at maxval 1000 and 78 at
                    // 100. A fourth channel repeats the red value, and with two channels the alpha
                    // is the green one.
                    for (int i = 0; i < 15; ++i)
                        for (int k = 0; k < channels; ++k)
                            samples.push_back((uint16_t)(RGB[3 * i + (k % 3)] * maxval / 255));
                    const size_t row = 5 * (size_t)channels * (size_t)bytes;
                    // The padding is filled with 0xee rather than zero, so an encoder that took it
                    // for samples would give different bytes.
                    std::vector<unsigned char> block(3 * (row + pad), 0xee);
                    for (size_t i = 0; i < samples.size(); ++i) {
                        // The sample's row times the stride, plus its place in the row. With 3
                        // channels of 2 bytes and padding 3 the stride is 33, so sample 17 is in
                        // row 1, place 2, at offset 33 + 4 = 37.
                        unsigned char *at = &block[(i / (5 * (size_t)channels)) * (row + pad) +
                                                   (i % (5 * (size_t)channels)) * (size_t)bytes];
                        // In memory a two-byte sample is in the machine's own byte order, unlike
                        // in the file. It is copied with memcpy because the odd padding can put it
                        // at an odd offset.
                        if (bytes == 1)
                            *at = (unsigned char)samples[i];
                        else
                            memcpy(at, &samples[i], 2);
                    }
                    bmpw_options o = options();
                    o.alpha = channels % 2 == 0;
                    // The file's sample width follows maxval alone, so two-byte samples of maxval
                    // 100 are compared with a one-byte file.
                    const Encoded want =
                        encodeFile(ppmOf(channels, maxval < 256 ? 1 : 2, maxval, samples), o);
                    ASSERT_EQ(want.code, BMPW_OK) << want.error;
                    // A stride of 0 stands for packed rows.
                    const bmpw_image im = {
                        5, 3, maxval, channels, bytes, block.data(), pad ? row + pad : 0};
                    const Encoded have = encodePixels(im, o);
                    EXPECT_EQ(have.code, BMPW_OK) << have.error;
                    EXPECT_TRUE(have.bytes == want.bytes)
                        << channels << " channels, " << bytes << " bytes, maxval " << maxval
                        << ", padding " << pad;
                }
}

namespace {

// What the callback has received. Calls are counted from 0, so a failAt of -1 never matches.
struct Pieces {
    std::string bytes;
    int calls = 0;
    int failAt = -1; /* the call that fails, or -1 */
};

int
collect(void *context, const void *data, size_t len) {
    Pieces *p = (Pieces *)context;
    // The failing call is counted but its piece is not kept. A nonzero return is what reports the
    // failure.
    if (p->calls++ == p->failAt)
        return 1;
    p->bytes.append((const char *)data, len);
    return 0;
}

} // namespace

/* The callback gets the buffer's bytes, in pieces; a callback that fails
 * fails the call with BMPW_WRITE and a message, and nothing is left. */
TEST(Library, TheWriteCallbackTakesTheBytesAndItsFailureIsTold) {
    // 360000 bytes of varied samples, enough output to arrive in more than one piece. The failure
    // at call 1 below depends on there being a second call.
    std::vector<unsigned char> big(300 * 400 * 3);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (unsigned char)(i * 2654435761u >> 13);
    const bmpw_image im = {300, 400, 255, 3, 1, big.data(), 0};
    const bmpw_options o = options();
    const Encoded whole = encodePixels(im, o);
    ASSERT_EQ(whole.code, BMPW_OK);

    Pieces p;
    bmpw_result r;
    ASSERT_EQ(bmpw_encode(&im, &o, collect, &p, &r), BMPW_OK);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.size, 0u);
    bmpw_result_free(&r);
    EXPECT_TRUE(p.bytes == whole.bytes);
    EXPECT_GT(p.calls, 1);

    // Fails the first piece, then the second, when one has already been accepted. The bytes
    // checked are those in the result, not what q collected.
    for (int failAt : {0, 1}) {
        Pieces q;
        q.failAt = failAt;
        const Encoded e = take(bmpw_encode(&im, &o, collect, &q, &r), &r);
        EXPECT_EQ(e.code, BMPW_WRITE);
        EXPECT_NE(e.error, "");
        EXPECT_EQ(e.bytes, "");
    }
}

/* Refusals carry the command line's message and leave the next call as
 * if none had failed (the message channel, the reader, the palettes). */
TEST(Library, ARefusalIsAMessageAndTheNextCallIsClean) {
    const std::string ppm = ppmOf(3, 1, 255, std::vector<uint16_t>(RGB, RGB + 45));
    bmpw_options o = options();
    const Encoded good = encodeFile(ppm, o);
    ASSERT_EQ(good.code, BMPW_OK);

    struct Case {
        const char *what;
        void (*set)(bmpw_options *);
        const char *message; /* its start */
    };
    // The image has seven colours, which is why one bit per pixel is refused.
    const Case cases[] = {
        {"--bpp=3", [](bmpw_options *p) { p->bpp = 3; }, "Invalid --bpp value specified."},
        {"--bpp=1", [](bmpw_options *p) { p->bpp = 1; }, "too many colors"},
        {"--os2 --rle", [](bmpw_options *p) { p->os2 = p->rle = 1; }, "--rle"},
        {"--palette of no file", [](bmpw_options *p) { p->palette = "/nonexistent/x.gpl"; },
         "--palette: "},
        {"--dither alone", [](bmpw_options *p) { p->dither = "fl"; }, "--dither"},
        {"--header=v3", [](bmpw_options *p) { p->header = "v3"; }, "--header"},
    };
    for (const Case &c : cases) {
        // Fresh options for each case, so one bad setting cannot carry over into the next.
        bmpw_options bad = options();
        c.set(&bad);
        const Encoded e = encodeFile(ppm, bad);
        EXPECT_EQ(e.code, BMPW_REFUSED) << c.what;
        EXPECT_EQ(e.bytes, "") << c.what;
        EXPECT_NE(e.error.find(c.message), std::string::npos) << c.what << ": " << e.error;
        EXPECT_EQ(e.error.find("bmpwright: "), std::string::npos) << e.error;
        // The same good call after each refusal must match the first result byte for byte, which
        // would show any state left behind.
        const Encoded again = encodeFile(ppm, o);
        EXPECT_EQ(again.code, BMPW_OK) << "after " << c.what << ": " << again.error;
        EXPECT_TRUE(again.bytes == good.bytes) << "after " << c.what;
    }
    /* the input named as the command line names a FILE */
    bmpw_options named = options();
    named.input_name = "photo.ppm";
    // Twenty bytes are the 11-byte header and 9 samples, short of the 15 that row 1 needs.
    EXPECT_EQ(encodeFile(ppm.substr(0, 20), named).error,
              "photo.ppm: truncated: the image data stops in row 1 of 3");
    EXPECT_EQ(encodeFile(ppm.substr(0, 20), o).error,
              "Standard input: truncated: the image data stops in row 1 of 3");
    /* informational messages, without the program's name, unless quiet */
    bmpw_options told;
    bmpw_options_init(&told);
    const Encoded t = encodeFile(ppm, told);
    // Seven colours are too many for 1 bit and fit the 16 entries of 4 bits.
    EXPECT_EQ(t.messages, "analyzing colors...\n7 colors found\n"
                          "Writing 4 bits per pixel with a color pallette\n");
    EXPECT_EQ(good.messages, "");
}

/* What describes no image is refused before anything is read. */
TEST(Library, AnImageThatDescribesNoImageIsRefused) {
    const bmpw_options o = options();
    unsigned char px[16] = {0};
    // In order: no width, a negative height, five channels, three-byte samples, maxval 256 in one
    // byte, maxval 0, maxval beyond 16 bits, no pixels, and a stride of 11 where four RGB pixels
    // take 12.
    const bmpw_image bad[] = {
        {0, 3, 255, 3, 1, px, 0},   {5, -1, 255, 3, 1, px, 0},  {1, 1, 255, 5, 1, px, 0},
        {1, 1, 255, 3, 3, px, 0},   {1, 1, 256, 3, 1, px, 0},   {1, 1, 0, 3, 1, px, 0},
        {1, 1, 65536, 3, 2, px, 0}, {1, 1, 255, 3, 1, NULL, 0}, {4, 1, 255, 3, 1, px, 11},
    };
    for (const bmpw_image &im : bad) {
        const Encoded e = encodePixels(im, o);
        EXPECT_EQ(e.code, BMPW_ARGUMENT) << im.width << " x " << im.height;
        EXPECT_NE(e.error, "");
    }
    bmpw_result r;
    EXPECT_EQ(bmpw_encode(NULL, &o, NULL, NULL, &r), BMPW_ARGUMENT);
    bmpw_result_free(&r);
    EXPECT_EQ(bmpw_encode_file(NULL, 1, &o, NULL, NULL, &r), BMPW_ARGUMENT);
    bmpw_result_free(&r);
    // With no result to hold a message, the return code is all the caller gets.
    EXPECT_EQ(bmpw_encode(NULL, NULL, NULL, NULL, NULL), BMPW_ARGUMENT);
}

namespace {

struct Frames {
    std::vector<std::string> bmps;
    int stopAt = 0;
};

int
frameOf(void *context, long number, const unsigned char *bmp, size_t size, const unsigned char *,
        size_t) {
    Frames *f = (Frames *)context;
    // Images are numbered from 1, so the default stopAt of 0 never stops. The check comes before
    // the copy, so stopping at 2 leaves one frame.
    if (number == f->stopAt)
        return 1;
    f->bmps.emplace_back((const char *)bmp, size);
    return 0;
}

} // namespace

/* A stream's images each as a file of its own; a stopped or failing
 * stream keeps the frames before. */
TEST(Library, AStreamGivesEachImage) {
    const std::string a = ppmOf(3, 1, 255, std::vector<uint16_t>(RGB, RGB + 45));
    const std::string b = "P5\n2 2\n255\n\x01\x40\x80\xff";
    const bmpw_options o = options();
    // One join has a newline between the images and the other has none; both must be accepted. The
    // colour image comes again after the grey one to show that nothing carries over.
    const std::string stream = a + "\n" + b + a;
    Frames f;
    bmpw_result r;
    ASSERT_EQ(bmpw_encode_stream(stream.data(), stream.size(), &o, frameOf, &f, &r), BMPW_OK);
    bmpw_result_free(&r);
    ASSERT_EQ(f.bmps.size(), 3u);
    EXPECT_TRUE(f.bmps[0] == encodeFile(a, o).bytes);
    EXPECT_TRUE(f.bmps[1] == encodeFile(b, o).bytes);
    EXPECT_TRUE(f.bmps[2] == f.bmps[0]);

    Frames stopped;
    stopped.stopAt = 2;
    EXPECT_EQ(
        take(bmpw_encode_stream(stream.data(), stream.size(), &o, frameOf, &stopped, &r), &r).code,
        BMPW_WRITE);
    EXPECT_EQ(stopped.bmps.size(), 1u);

    Frames cut;
    // The second image keeps its 11-byte header and one of its four samples.
    const std::string broken = a + b.substr(0, 12);
    const Encoded e =
        take(bmpw_encode_stream(broken.data(), broken.size(), &o, frameOf, &cut, &r), &r);
    EXPECT_EQ(e.code, BMPW_REFUSED);
    EXPECT_EQ(e.error.rfind("image 2: ", 0), 0u) << e.error;
    EXPECT_EQ(cut.bmps.size(), 1u);
}

/* Calls from several threads at once each get their own image's bytes. */
TEST(Library, ThreadsMayCallAtOnce) {
    std::vector<std::string> files, want;
    for (int k = 0; k < 4; ++k) {
        std::vector<uint16_t> s(RGB, RGB + 45);
        // Changes the last pixel's blue to 0, 50, 100 or 150, so the four input files differ.
        s[44] = (uint16_t)(k * 50);
        files.push_back(ppmOf(3, 1, 255, s));
        bmpw_options o = options();
        o.palette = k % 2 ? "grey:4" : NULL;
        o.dither = k % 2 ? "floyd-steinberg" : NULL;
        // The expected bytes are made one call at a time, before any thread starts.
        want.push_back(encodeFile(files.back(), o).bytes);
    }
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    // k is captured by value because the loop goes on changing it. Each thread writes only its own
    // element of wrong, whose size is fixed beforehand, so no lock is needed.
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            bmpw_options o = options();
            o.palette = k % 2 ? "grey:4" : NULL;
            o.dither = k % 2 ? "floyd-steinberg" : NULL;
            for (int i = 0; i < 50; ++i)
                wrong[(size_t)k] += encodeFile(files[(size_t)k], o).bytes != want[(size_t)k];
        });
    // The counts may be read only after joining, and destroying a thread that was not joined would
    // end the program.
    for (std::thread &t : threads)
        t.join();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(wrong[(size_t)k], 0) << "thread " << k;
}
