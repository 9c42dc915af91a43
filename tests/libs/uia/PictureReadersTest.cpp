/*
 * Feeds small PNG, JPEG and TGA files, built in memory, to the readers of Picture and checks the
 * pixels, the alpha flag and the refusals that come out. A layout struct is filled in, a writer
 * turns it into file bytes, and a stream over those bytes goes to one reader or to load, which
 * tries the formats in turn. Pixels are compared as 0xAARRGGBB words, top row first, against
 * literals, libjpeg's own decode or ffmpeg's. Damaged input is made by cutting, flipping or
 * rewriting bytes of a good file, or by a storage that stops delivering. The helpers keep no state
 * between calls, so the tests can run in any order.
 */
#include "libs/uia/Picture.h"

#include "PictureFiles.h"
#include "libs/gp/BinaryStream.h"
#include "tests/support/CommandLineEncoders.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Hcy::UIA;
using namespace PictureFiles;

namespace {

std::vector<uint32_t> pixelsOf(const Picture& p)
{
    // Copying into a vector lets a whole image be compared with one EXPECT_EQ. Both sides are
    // widened before the multiplication, so the count is never formed in int.
    return std::vector<uint32_t>(p.pixels(), p.pixels() + size_t(p.width()) * size_t(p.height()));
}

// A small RGB test image with every pixel distinct.
Bytes rgbImage(int w, int h)
{
    Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The sums leave the range of a byte and wrap modulo 256 in the cast. At x = 12, y = 8
            // the red value is 444 + 88 = 532, stored as 20.
            out.push_back(uint8_t(x * 37 + y * 11));
            out.push_back(uint8_t(x * 5 + y * 53 + 9));
            out.push_back(uint8_t(200 - x * 3 - y * 7));
        }
    return out;
}

bool readPng(Picture& p, const Bytes& file, bool detect = true)
{
    // The stream is local to the call, so each read starts at the first byte of the file whatever
    // an earlier read consumed. Tests that need the final position build their own BytesStream.
    BytesStream s(file);
    return p.readPNG(s.stream(), detect);
}

bool readJpeg(Picture& p, const Bytes& file, bool detect = true)
{
    BytesStream s(file);
    return p.readJPEG(s.stream(), detect);
}

bool readTga(Picture& p, const Bytes& file, bool detect = true)
{
    BytesStream s(file);
    return p.readTGA(s.stream(), detect);
}

// The CRC-32 of PNG chunks.
uint32_t chunkCrc(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Bitwise CRC, low bit first. The term 0u - (crc & 1u) is all ones when the outgoing bit
        // is set and zero otherwise, so the polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

bool loadBytes(Picture& p, const Bytes& file, bool detect = true)
{
    BytesStream s(file);
    return p.load(s.stream(), detect);
}

} // namespace

// ---- PNG ------------------------------------------------------------------

TEST(PictureReadersTest, PngColourTypesBecomeArgbWordsWithTheAlphaFlagAsTabled)
{
    struct Case {
        const char* name;
        PngLayout layout;
        std::vector<uint32_t> expected;
        bool alphaFlag; // read with detect alpha
    };
    // The rows are raw PNG samples without filter bytes: depths below 8 are packed from the high
    // bit down, and 16-bit samples put the high byte first.
    auto layout = [](int w, int h, int type, int depth, Bytes rows) {
        PngLayout s;
        s.width = w;
        s.height = h;
        s.colourType = type;
        s.bitDepth = depth;
        s.rows = std::move(rows);
        return s;
    };
    std::vector<Case> cases;
    cases.push_back({"grey 8", layout(2, 1, PNG_COLOR_TYPE_GRAY, 8, {0x10, 0xF0}), {0xFF101010, 0xFFF0F0F0}, false});
    // 0xA0 is 1010 0000 in binary. The first three bits give white, black, white, and the other
    // five only pad the row to a whole byte.
    cases.push_back({"grey 1", layout(3, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA0}), {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}, false});
    cases.push_back({"grey 16", layout(1, 1, PNG_COLOR_TYPE_GRAY, 16, {0xAB, 0xCD}), {0xFFABABAB}, false});
    // One pixel with alpha 0x80 is enough to set the flag. The grey stays 0x20 beside that alpha,
    // so colours are not premultiplied.
    cases.push_back({"grey alpha", layout(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x20, 0x80, 0x30, 0xFF}),
                     {0x80202020, 0xFF303030}, true});
    // An alpha channel alone does not set the flag: with 0xFF throughout, the picture counts as
    // opaque.
    cases.push_back({"grey alpha opaque", layout(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x20, 0xFF}), {0xFF202020}, false});
    cases.push_back({"rgb", layout(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}), {0xFF010203, 0xFF040506}, false});
    // The low bytes show that 16-bit samples are cut and not rounded. Red 0x1199 is 4505, and 4505
    // / 257 is about 17.5, which rounding would make 0x12, while 0x11 is expected.
    cases.push_back({"rgb 16", layout(1, 1, PNG_COLOR_TYPE_RGB, 16, {0x11, 0x99, 0x22, 0x99, 0x33, 0x99}),
                     {0xFF112233}, false});
    cases.push_back({"rgba", layout(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 0x40, 4, 5, 6, 0xFF}),
                     {0x40010203, 0xFF040506}, true});
    cases.push_back({"rgba opaque", layout(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 0xFF}), {0xFF010203}, false});
    {
        PngLayout s = layout(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2});
        s.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
        cases.push_back({"palette", s, {0xFF0A141E, 0xFF28323C, 0xFF46505A}, false});
        // Two alpha entries for three colours: a palette entry without its own alpha counts as
        // opaque, so index 2 stays 0xFF.
        s.paletteAlpha = {0x00, 0x7F};
        cases.push_back({"palette tRNS", s, {0x000A141E, 0x7F28323C, 0xFF46505A}, true});
    }
    {
        // At 4 bits the high nibble is the left pixel, so 0x10 means index 1 and then index 0.
        PngLayout s = layout(2, 1, PNG_COLOR_TYPE_PALETTE, 4, {0x10});
        s.palette = {{1, 2, 3}, {4, 5, 6}};
        cases.push_back({"palette 4", s, {0xFF040506, 0xFF010203}, false});
    }
    {
        // Colour type 2 with a transparent key: the key pixel gets alpha 0,
        // yet the flag is cleared (only types 3, 4 and 6 decide it).
        PngLayout s = layout(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6});
        s.hasKey = true;
        s.key.red = 1, s.key.green = 2, s.key.blue = 3;
        cases.push_back({"rgb key", s, {0x00010203, 0xFF040506}, false});
    }
    {
        PngLayout s = layout(2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 8});
        s.hasKey = true;
        s.key.gray = 8;
        cases.push_back({"grey key", s, {0xFF070707, 0x00080808}, false});
    }
    for (const Case& c : cases) {
        Picture p;
        // Starting from the opposite of the expected flag proves that the reader writes it. A
        // reader that left the flag alone would fail here.
        p.setHasAlpha(!c.alphaFlag);
        ASSERT_TRUE(readPng(p, writePng(c.layout))) << c.name;
        EXPECT_EQ(pixelsOf(p), c.expected) << c.name;
        EXPECT_EQ(p.hasAlpha(), c.alphaFlag) << c.name;
        // Without detect alpha the flag is always cleared.
        Picture q;
        q.setHasAlpha(true);
        ASSERT_TRUE(readPng(q, writePng(c.layout), false));
        EXPECT_FALSE(q.hasAlpha()) << c.name;
    }
}

TEST(PictureReadersTest, InterlacedPngGivesTheSamePixels)
{
    PngLayout s;
    // 13 x 9 is no multiple of the 8 x 8 interlace pattern, so the passes end in partly filled
    // rows and columns at the right and bottom edges.
    s.width = 13;
    s.height = 9;
    s.colourType = PNG_COLOR_TYPE_RGB;
    s.rows = rgbImage(13, 9);
    Picture plain, interlaced;
    ASSERT_TRUE(readPng(plain, writePng(s)));
    s.interlaced = true;
    ASSERT_TRUE(readPng(interlaced, writePng(s)));
    EXPECT_EQ(pixelsOf(plain), pixelsOf(interlaced));
    EXPECT_EQ(plain.pixel(12, 8) & 0xFF000000u, 0xFF000000u);
}

TEST(PictureReadersTest, DamagedPngIsRefusedWithoutReadingPastTheData)
{
    PngLayout s;
    s.width = 40;
    s.height = 30;
    s.colourType = PNG_COLOR_TYPE_RGB;
    s.rows = rgbImage(40, 30);
    const Bytes file = writePng(s);
    // Every cut: the stream holds exactly the bytes kept.
    for (size_t keep = 0; keep < file.size(); keep += (keep < 100 ? 1 : 7)) {
        Picture p;
        BytesStream stream(Bytes(file.begin(), file.begin() + long(keep)));
        EXPECT_FALSE(p.readPNG(stream.stream(), true)) << keep;
        // The position is checked even though the read failed, since a reader that gives up must
        // not have moved beyond the bytes it was given.
        EXPECT_LE(stream.storage().position(), keep);
    }
    // A flipped byte inside the compressed data fails its check.
    Bytes damaged = file;
    damaged[damaged.size() / 2] ^= 0x55;
    Picture p;
    EXPECT_FALSE(readPng(p, damaged));
}

TEST(PictureReadersTest, PngPaletteIndexesBeyondThePaletteAreRefused)
{
    PngLayout s;
    s.width = 3;
    s.height = 1;
    s.colourType = PNG_COLOR_TYPE_PALETTE;
    s.rows = {0, 1, 5};
    s.palette = {{1, 2, 3}, {4, 5, 6}};
    Picture p;
    EXPECT_FALSE(readPng(p, writePng(s)));
    // The same layout with valid indexes is the control: it shows that the index 5, and nothing
    // else in the layout, caused the refusal.
    s.rows = {0, 1, 1};
    EXPECT_TRUE(readPng(p, writePng(s)));
}

TEST(PictureReadersTest, PngDimensionsBeyondTheCapsAreRefusedBeforeAnyAllocation)
{
    // A header claiming 32768 x 32768 (4 GiB of pixels) with almost no data.
    PngLayout s;
    s.width = 1;
    s.height = 1;
    s.colourType = PNG_COLOR_TYPE_RGB;
    s.rows = {1, 2, 3};
    Bytes file = writePng(s);
    // IHDR width and height, then the chunk's CRC made to match.
    auto put32 = [&](size_t at, uint32_t v) {
        // PNG numbers are big-endian, so the top byte goes first: 32768 is written as 00 00 80 00.
        for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    // The signature takes 8 bytes, and the chunk's length and type 4 each, which puts the width at
    // 16 and the height at 20. The 13 data bytes end at 29, where the CRC begins.
    put32(16, 32768);
    put32(20, 32768);
    // The CRC covers the type and the data, 4 + 13 = 17 bytes from offset 12, but not the length.
    // With a stale CRC the file could be refused as damaged, and the size check would go untested.
    put32(29, chunkCrc(file.data() + 12, 17));
    Picture p;
    EXPECT_FALSE(readPng(p, file));
    EXPECT_FALSE(p.hasPixels());
}

// ---- JPEG -----------------------------------------------------------------

namespace {

JpegLayout rgbJpeg(int w, int h, J_COLOR_SPACE stored)
{
    JpegLayout layout;
    layout.width = w;
    layout.height = h;
    layout.components = 3;
    layout.input = JCS_RGB;
    layout.stored = stored;
    layout.pixels = rgbImage(w, h);
    return layout;
}

JpegLayout greyPlane(int w, int h, uint8_t value, J_COLOR_SPACE stored)
{
    JpegLayout layout;
    layout.width = w;
    layout.height = h;
    layout.components = 3;
    layout.input = JCS_RGB;
    layout.stored = stored;
    // A single value in all samples gives flat blocks with no detail for the compression to lose,
    // so one pixel can stand for the whole image within a small tolerance.
    layout.pixels.assign(size_t(w) * size_t(h) * 3, value);
    return layout;
}

} // namespace

TEST(PictureReadersTest, JpegDecodesAsLibjpegDoesWithOpaqueAlpha)
{
    for (bool progressive : {false, true}) {
        // 37 x 21 is no multiple of 8 or 16, so the last blocks in each direction are only partly
        // visible and the reader has to crop them.
        JpegLayout layout = rgbJpeg(37, 21, JCS_YCbCr);
        layout.progressive = progressive;
        const Bytes file = writeJpeg(layout);
        Picture p;
        p.setHasAlpha(true);
        ASSERT_TRUE(readJpeg(p, file));
        int w = 0, h = 0;
        // The match must be exact, not close, because the reference is decoded by libjpeg from the
        // same bytes. Any extra colour step in the reader would show here.
        EXPECT_EQ(pixelsOf(p), plainJpegDecode(file, &w, &h));
        EXPECT_EQ(p.width(), 37);
        EXPECT_EQ(p.height(), 21);
        EXPECT_FALSE(p.hasAlpha());
    }
}

TEST(PictureReadersTest, GreyJpegComesOutGreyInAllThreeChannels)
{
    JpegLayout layout;
    layout.width = 9;
    layout.height = 4;
    layout.components = 1;
    layout.input = JCS_GRAYSCALE;
    layout.stored = JCS_GRAYSCALE;
    // The largest value is 35 * 7 = 245, so the ramp stays inside a byte and each pixel has its
    // own grey.
    for (int i = 0; i < 36; ++i) layout.pixels.push_back(uint8_t(i * 7));
    const Bytes file = writeJpeg(layout);
    Picture p;
    ASSERT_TRUE(readJpeg(p, file));
    EXPECT_EQ(pixelsOf(p), plainJpegDecode(file));
}

TEST(PictureReadersTest, EmbeddedProfilesAreHonouredForRgbButNotForYCbCr)
{
    const std::vector<Bytes> chunks = iccChunks(linearRgbProfile(), 60000);
    // Stored as RGB: the linear profile lifts mid grey toward 188 in sRGB.
    JpegLayout rgb = greyPlane(16, 16, 128, JCS_RGB);
    rgb.app2 = chunks;
    Picture managed;
    ASSERT_TRUE(readJpeg(managed, writeJpeg(rgb)));
    const uint32_t m = managed.pixel(5, 5);
    // 128 / 255 is about 0.502 of linear light. The sRGB curve gives 1.055 * 0.502^(1/2.4) -
    // 0.055, about 0.737, and times 255 that is 188. The margin of 4 takes up rounding in the
    // compression and the colour conversion.
    EXPECT_NEAR(double((m >> 8) & 0xFF), 188.0, 4.0);
    EXPECT_EQ(m >> 24, 0xFFu);

    // Without the profile the same file decodes as stored.
    rgb.app2.clear();
    Picture unmanaged;
    ASSERT_TRUE(readJpeg(unmanaged, writeJpeg(rgb)));
    EXPECT_NEAR(double((unmanaged.pixel(5, 5) >> 8) & 0xFF), 128.0, 2.0);

    // YCbCr with the same profile: no colour management.
    JpegLayout ycc = greyPlane(16, 16, 128, JCS_YCbCr);
    ycc.app2 = chunks;
    const Bytes file = writeJpeg(ycc);
    Picture plain;
    ASSERT_TRUE(readJpeg(plain, file));
    // Equality with a decode that applies no profile shows that the profile was ignored. If it
    // were applied, the grey would move toward 188 as in the first part.
    EXPECT_EQ(pixelsOf(plain), plainJpegDecode(file));
}

TEST(PictureReadersTest, CmykJpegWithAnRgbProfileFailsAndLoadFailsToo)
{
    JpegLayout layout;
    layout.width = 8;
    layout.height = 8;
    layout.components = 4;
    layout.input = JCS_CMYK;
    layout.stored = JCS_CMYK;
    layout.pixels.assign(8 * 8 * 4, 0x40);
    layout.app2 = iccChunks(srgbProfile(), 1000);
    const Bytes file = writeJpeg(layout);
    Picture p;
    EXPECT_FALSE(readJpeg(p, file));
    // load goes on to the other formats after a refusal, so this also checks that none of them
    // takes the file for its own.
    EXPECT_FALSE(loadBytes(p, file));

    // A damaged profile fails as well.
    Bytes broken(300, 0x5A);
    JpegLayout rgb = greyPlane(8, 8, 100, JCS_RGB);
    rgb.app2 = iccChunks(broken, 1000);
    EXPECT_FALSE(readJpeg(p, writeJpeg(rgb)));
}

namespace {

// Four 16 x 16 blocks of one ink each (stored values; with the Adobe
// marker 255 is no ink), and a 32-pixel band of a slow gradient below.
JpegLayout inkBlocks(J_COLOR_SPACE stored, bool adobe)
{
    JpegLayout layout;
    layout.width = 32;
    layout.height = 64;
    layout.components = 4;
    layout.input = JCS_CMYK;
    layout.stored = stored;
    layout.adobeMarker = adobe;
    layout.quality = 100;
    const uint8_t inks[4][4] = {{40, 57, 180, 100}, {255, 128, 30, 220}, {10, 200, 240, 255}, {250, 250, 250, 20}};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < 4; ++c) {
                // The block index is (y / 16) * 2 + x / 16, so x = 20, y = 5 takes the second ink
                // and x = 5, y = 20 the third. Blocks of 16 keep each ink in its own coding unit
                // even when chroma is halved in both directions.
                if (y < 32) layout.pixels.push_back(inks[(y / 16) * 2 + x / 16][c]);
                else layout.pixels.push_back(uint8_t(40 + x * 3 + (y - 32) * 2 + c * 30));
            }
    return layout;
}

// ffmpeg's decode of a JPEG as 0xFFRRGGBB words; empty when it failed.
std::vector<uint32_t> ffmpegDecode(const Bytes& file)
{
    TestSupport::TempDir dir;
    const std::string in = (dir / "in.jpg").string(), out = (dir / "out.rgb").string();
    { std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size())); }
    // The writer above is a temporary that is already destroyed here, so its data is flushed and
    // closed before ffmpeg opens the file.
    if (!TestSupport::ffmpegEncode(in, out, {"-f", "rawvideo", "-pix_fmt", "rgb24"})) return {};
    std::ifstream read(out, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    const std::string rgb((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> pixels;
    // Whole triples only, so a truncated output gives fewer pixels and fails the caller's size
    // check. The casts to uint8_t keep bytes above 127 from being sign-extended into the other
    // channels.
    for (size_t i = 0; i + 3 <= rgb.size(); i += 3)
        pixels.push_back(0xFF000000u | uint32_t(uint8_t(rgb[i])) << 16 | uint32_t(uint8_t(rgb[i + 1])) << 8 | uint8_t(rgb[i + 2]));
    return pixels;
}

// Whether every ink within two pixels of (x, y) is within 10 of its own.
bool smoothAround(const JpegLayout& layout, int x, int y)
{
    // The limit of 10 fits the gradient of inkBlocks, which climbs 3 per column and 2 per row: two
    // steps each way make 2 * 3 + 2 * 2 = 10, which still passes. Near the edge of a block the
    // jump to the next ink is far larger and the pixel is left out.
    auto ink = [&](int px, int py, int c) { return int(layout.pixels[size_t((py * layout.width + px) * 4 + c)]); };
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= layout.width || py >= layout.height) continue;
            for (int c = 0; c < 4; ++c)
                if (std::abs(ink(px, py, c) - ink(x, y, c)) > 10) return false;
        }
    return true;
}

int largestChannelDifference(uint32_t a, uint32_t b)
{
    int most = 0;
    // Shift 24 brings alpha into the comparison, so a pixel with the right colour but the wrong
    // opacity does not pass.
    for (int shift : {0, 8, 16, 24}) most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return most;
}

} // namespace

// Without a profile, CMYK and YCCK files were read with C, M, Y copied into
// R, G, B and K dropped: the ink (40, 57, 180, 100) came out (215, 198, 75)
// where ffmpeg gives (15, 22, 70). They are converted with K now, inks read
// inverted where the Adobe marker says so, and match ffmpeg within 8 a
// channel.
TEST(PictureReadersTest, CmykAndYcckJpegsWithoutAProfileDecodeAsFfmpegDoes)
{
    if (!TestSupport::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(stored == JCS_CMYK ? "CMYK" : "YCCK");
        const JpegLayout layout = inkBlocks(stored, true);
        const Bytes file = writeJpeg(layout);
        Picture p;
        ASSERT_TRUE(readJpeg(p, file));
        const std::vector<uint32_t> theirs = ffmpegDecode(file);
        // This has to stop the test when it fails: the loop below indexes theirs by the positions
        // of ours, and ffmpegDecode returns an empty vector on failure.
        ASSERT_EQ(theirs.size(), size_t(32 * 64)) << "ffmpeg decodes the file";
        const std::vector<uint32_t> ours = pixelsOf(p);
        int most = 0;
        size_t compared = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // YCCK keeps its chroma at half resolution: where the inks change
            // sharply, ffmpeg interpolates it and we repeat it, by design.
            // The colour conversion is compared wherever the inks are smooth.
            if (stored == JCS_YCCK && !smoothAround(layout, int(i % 32), int(i / 32))) continue;
            most = std::max(most, largestChannelDifference(ours[i], theirs[i]));
            ++compared;
        }
        // Guards the filter above: if it skipped nearly all pixels, the limit on the difference
        // would hold without proving anything.
        EXPECT_GT(compared, ours.size() / 2);
        EXPECT_LE(most, 8);
        // (5, 5) lies in the first ink block. Stored values count down from no ink, so each
        // channel is colour times K over 255: 40 * 100 / 255 is about 15, 57 gives 22 and 180
        // gives 70, which is 0x0F1646.
        EXPECT_LE(largestChannelDifference(p.pixel(5, 5), 0xFF0F1646u), 8) << std::hex << p.pixel(5, 5);
    }

    // Without the Adobe marker the inks are stored as they are: 0 is no ink.
    Picture plain;
    JpegLayout white = inkBlocks(JCS_CMYK, false);
    std::fill(white.pixels.begin(), white.pixels.end(), 0);
    ASSERT_TRUE(readJpeg(plain, writeJpeg(white)));
    EXPECT_LE(largestChannelDifference(plain.pixel(3, 3), 0xFFFFFFFFu), 2) << std::hex << plain.pixel(3, 3);
    JpegLayout black = white;
    // The fourth byte of each pixel is K. Setting it alone to 255 leaves C, M and Y without ink,
    // so the black can only come from K.
    for (size_t i = 3; i < black.pixels.size(); i += 4) black.pixels[i] = 255;
    ASSERT_TRUE(readJpeg(plain, writeJpeg(black)));
    EXPECT_LE(largestChannelDifference(plain.pixel(3, 3), 0xFF000000u), 2) << std::hex << plain.pixel(3, 3);
}

namespace {

// The profile readICCProfile finds among the markers of a file.
bool profileOf(const Bytes& file, Bytes& profile)
{
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // libjpeg's standard error handler ends the process on a fatal error, so this helper is only
    // for files that are known to have a good header.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    // Markers are kept only if this is asked for before the header is read, since jpeg_read_header
    // is what passes over them. The limit 0xFFFF keeps each one whole.
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    const bool found = Picture::readICCProfile(&d, profile);
    jpeg_destroy_decompress(&d);
    return found;
}

} // namespace

TEST(PictureReadersTest, IccChunksAreJoinedInSequenceOrderOrNotAtAll)
{
    Bytes profile(250);
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 3);
    // 250 bytes in pieces of 100 give chunks of 100, 100 and 50, so the last one is shorter and
    // the joined size cannot be a mere multiple of the count.
    const std::vector<Bytes> three = iccChunks(profile, 100);
    ASSERT_EQ(three.size(), 3u);
    // Differs from a real chunk only in the last letter of the identifier. The sequence 1 and
    // count 1 after it are plausible, so a reader that compared only a prefix would take it in.
    Bytes notAChunk = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'X', 0, 1, 1, 9};
    struct Case {
        const char* name;
        std::vector<Bytes> markers;
        bool found;
        Bytes expected;
    };
    Bytes firstTwo(profile.begin(), profile.begin() + 200);
    Bytes seqZero = three[0];
    // The identifier with its closing zero fills bytes 0 to 11, byte 12 is the sequence number and
    // byte 13 the count. Sequence numbers start at 1, so 0 is invalid.
    seqZero[12] = 0;
    Bytes countTwo = three[1];
    countTwo[13] = 2;
    const Case cases[] = {
        {"in order", three, true, profile},
        {"2, 3, 1", {three[1], three[2], three[0]}, true, profile},
        {"1 and 3 of 3", {three[0], three[2]}, false, {}},
        {"repeated", {three[0], three[1], three[1], three[2]}, false, {}},
        {"sequence 0", {seqZero, three[1], three[2]}, false, {}},
        {"counts differ", {three[0], countTwo, three[2]}, false, {}},
        {"other APP2 data ignored", {notAChunk, three[2], three[0], three[1]}, true, profile},
        {"none", {}, false, {}},
    };
    for (const Case& c : cases) {
        JpegLayout layout = greyPlane(8, 8, 50, JCS_YCbCr);
        layout.app2 = c.markers;
        Bytes found;
        EXPECT_EQ(profileOf(writeJpeg(layout), found), c.found) << c.name;
        // The refused cases expect an empty profile, so chunks gathered before the fault was
        // noticed must not be left in the output.
        EXPECT_EQ(found, c.expected) << c.name;
    }
    // Chunks arriving 2, 1 (of 2) join as 1, 2.
    const std::vector<Bytes> two = iccChunks(firstTwo, 100);
    JpegLayout layout = greyPlane(8, 8, 50, JCS_YCbCr);
    layout.app2 = {two[1], two[0]};
    Bytes found;
    EXPECT_TRUE(profileOf(writeJpeg(layout), found));
    EXPECT_EQ(found, firstTwo);
}

TEST(PictureReadersTest, JpegEndingInsideTheEntropyDataEndsTheImage)
{
    JpegLayout layout = rgbJpeg(64, 64, JCS_YCbCr);
    const Bytes file = writeJpeg(layout);
    const std::vector<uint32_t> whole = plainJpegDecode(file);
    // Cut halfway through the scan: the image still comes out, its first
    // rows as in the whole file.
    const Bytes cut(file.begin(), file.begin() + long(file.size() * 6 / 10));
    Picture p;
    BytesStream stream(cut);
    ASSERT_TRUE(p.readJPEG(stream.stream(), true));
    EXPECT_EQ(p.width(), 64);
    EXPECT_EQ(p.height(), 64);
    // Only the first row is compared: its data lies well before the cut, while rows beyond the cut
    // have no data of their own.
    for (int x = 0; x < 64; ++x) EXPECT_EQ(p.pixel(x, 0), whole[size_t(x)]);
    EXPECT_LE(stream.storage().position(), cut.size());

    // Cut inside the header: no image.
    for (size_t keep : {size_t(0), size_t(2), size_t(20), size_t(150)}) {
        Picture q;
        EXPECT_FALSE(readJpeg(q, Bytes(file.begin(), file.begin() + long(keep)))) << keep;
    }
}

namespace {

// A storage that holds the bytes but fails every read from a position on,
// as a file on a failing disc does.
class FailingStorage : public Hcy::GP::IStorage {
public:
    FailingStorage(Bytes bytes, uint32_t failFrom) : m_bytes(std::move(bytes)), m_failFrom(failFrom)
    {
        m_state = Hcy::GP::StorageGood;
        m_mode = Hcy::GP::StorageModeRead;
    }
    uint32_t read(void* buffer, uint32_t count) override
    {
        // Once failed, the storage gives nothing more until a seek restores its state, so a reader
        // cannot get past the failure by simply reading again.
        if (!isGood()) return 0;
        // The subtraction cannot go below zero, because both read and seek64 keep m_position at or
        // before the size of the data.
        uint32_t n = std::min<uint32_t>(count, uint32_t(m_bytes.size()) - m_position);
        // Delivers what lies before the failing position and no more. With m_position 20, a count
        // of 18 and m_failFrom 30, n becomes 10, and the short count then marks the storage as
        // failed.
        if (m_position + n > m_failFrom) n = m_failFrom > m_position ? m_failFrom - m_position : 0;
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        if (n < count) m_state = Hcy::GP::StorageFailed;
        return n;
    }
    uint32_t write(const void*, uint32_t) override { return 0; }
    int64_t getPosition64() override { return m_position; }
    void seek64(int64_t offset, int origin) override
    {
        // Origin 0 counts from the start, 1 from the current position, and other values from the
        // end. A target outside the data fails and leaves the position as it was.
        const int64_t base = origin == 0 ? 0 : origin == 1 ? m_position : int64_t(m_bytes.size());
        const int64_t to = base + offset;
        if (to < 0 || to > int64_t(m_bytes.size())) {
            m_state = Hcy::GP::StorageFailed;
            return;
        }
        m_position = uint32_t(to);
        // A successful seek clears the failure, so load can go back and try the next format.
        // Reading bytes from m_failFrom on still fails again.
        m_state = Hcy::GP::StorageGood;
    }

private:
    Bytes m_bytes;
    uint32_t m_failFrom;
    uint32_t m_position = 0;
};

} // namespace

TEST(PictureReadersTest, AStorageFailingMidReadFailsEveryReader)
{
    PngLayout png;
    png.width = 30;
    png.height = 30;
    png.colourType = PNG_COLOR_TYPE_RGB;
    png.rows = rgbImage(30, 30);
    const Bytes files[] = {writePng(png), writeJpeg(rgbJpeg(64, 64, JCS_YCbCr))};
    for (const Bytes& file : files) {
        // Half the size falls inside the compressed data, so the headers read well and the failure
        // comes during decoding. Unlike a JPEG that merely ends early, which still gives an image,
        // a failing storage must give none.
        FailingStorage storage(file, uint32_t(file.size() / 2));
        Hcy::GP::Stream stream(&storage);
        Picture p;
        EXPECT_FALSE(p.load(stream, true));
    }
    Bytes tga = tgaHeader(TgaHeader{.width = 4, .height = 4, .depth = 24});
    tga.resize(tga.size() + 48, 0x11);
    // After the 18 header bytes, failing at 30 leaves 12 of the 48 pixel bytes, exactly one row of
    // four 24-bit pixels. A complete first row must not be enough.
    FailingStorage storage(tga, 30);
    Hcy::GP::Stream stream(&storage);
    Picture p;
    EXPECT_FALSE(p.readTGA(stream, true));
}

// ---- TGA ------------------------------------------------------------------

TEST(PictureReadersTest, TgaRowsAreFlippedUnlessStoredTopDown)
{
    // 2 x 2, 24 bits: rows (bottom-up in the file) blue, green / red, white.
    const Bytes data = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    Picture up, down;
    ASSERT_TRUE(readTga(up, concat(tgaHeader(TgaHeader{.width = 2, .height = 2, .depth = 24}), data)));
    EXPECT_EQ(pixelsOf(up), (std::vector<uint32_t>{0xFFFF0000, 0xFFFFFFFF, 0xFF0000FF, 0xFF00FF00}));
    // Bit 0x20 of the descriptor says that the first row in the file is the top one, so the same
    // data now keeps its order.
    ASSERT_TRUE(readTga(down, concat(tgaHeader(TgaHeader{.width = 2, .height = 2, .depth = 24, .descriptor = 0x20}), data)));
    EXPECT_EQ(pixelsOf(down), (std::vector<uint32_t>{0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}));
    EXPECT_FALSE(down.hasAlpha());
}

TEST(PictureReadersTest, Tga16BitWordsSpreadTheirFiveBitChannels)
{
    // 0x7FFF, 0x0000, 0x7C00 (red), 0x03E0 (green), 0x001F (blue), 0x8000.
    const Bytes data = {0xFF, 0x7F, 0x00, 0x00, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x00, 0x80};
    Picture p;
    ASSERT_TRUE(readTga(p, concat(tgaHeader(TgaHeader{.width = 6, .height = 1, .depth = 16, .descriptor = 0x20}), data)));
    // Each five-bit channel is shifted up by three with the low bits left zero, so 31 becomes 0xF8
    // and not 0xFF. The top bit is not used as alpha: 0x7FFF has it clear and is opaque, and only
    // the word 0x0000 becomes transparent.
    EXPECT_EQ(pixelsOf(p), (std::vector<uint32_t>{0xFFF8F8F8, 0x00000000, 0xFFF80000, 0xFF00F800, 0xFF0000F8,
                                                  0xFF000000}));
    EXPECT_TRUE(p.hasAlpha()); // the zero word
    const Bytes opaque = {0xFF, 0x7F};
    Picture q;
    q.setHasAlpha(true);
    ASSERT_TRUE(readTga(q, concat(tgaHeader(TgaHeader{.width = 1, .height = 1, .depth = 16}), opaque)));
    EXPECT_FALSE(q.hasAlpha());
}

TEST(PictureReadersTest, TgaRunLengthPacketsRepeatOrCarryLiteralPixels)
{
    // 0x82: a run of three of the next pixel; 0x02: three literal pixels.
    const Bytes data = {0x82, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Picture p;
    // The high bit of a packet byte marks a run, and the low seven bits hold the count less one:
    // 0x82 gives 2 + 1 = 3 pixels. Literal packets use the same count, so 0x02 also stands for
    // three.
    ASSERT_TRUE(readTga(p, concat(tgaHeader(TgaHeader{.imageType = 10, .width = 3, .height = 2, .depth = 24,
                                                      .descriptor = 0x20}),
                                  data)));
    EXPECT_EQ(pixelsOf(p), (std::vector<uint32_t>{0xFF030201, 0xFF030201, 0xFF030201, 0xFF060504, 0xFF090807,
                                                  0xFF0C0B0A}));

    // A packet running past the last pixel is cut there.
    const Bytes past = {0x85, 1, 2, 3, 4};
    Picture q;
    // 0x85 announces 5 + 1 = 6 pixels where the image has room for two. The read succeeds, and the
    // four surplus pixels must not be written.
    ASSERT_TRUE(readTga(q, concat(tgaHeader(TgaHeader{.imageType = 10, .width = 2, .height = 1, .depth = 32}), past)));
    EXPECT_EQ(pixelsOf(q), (std::vector<uint32_t>{0x04030201, 0x04030201}));
    EXPECT_TRUE(q.hasAlpha());
}

TEST(PictureReadersTest, TgaSkipsItsIdentificationAndColourMap)
{
    // Before the pixel come 3 identification bytes and 2 map entries of 24 bits, 3 + 6 = 9 bytes.
    // The map is skipped by its size although the image itself does not use it.
    TgaHeader h{.idLength = 3, .mapType = 1, .mapLength = 2, .mapEntryBits = 24, .width = 1, .height = 1, .depth = 32,
                .descriptor = 0x20};
    const Bytes data = {'a', 'b', 'c', 9, 9, 9, 9, 9, 9, 0x10, 0x20, 0x30, 0xFF};
    Picture p;
    ASSERT_TRUE(readTga(p, concat(tgaHeader(h), data)));
    EXPECT_EQ(p.pixel(0, 0), 0xFF302010u);
    EXPECT_FALSE(p.hasAlpha());
}

TEST(PictureReadersTest, DamagedOrUnsupportedTgaIsRefused)
{
    const Bytes pixel24 = {1, 2, 3};
    // Runs of 128 pixels, 2 MiB of pixels in all.
    Bytes runs;
    // 0xFF is a run of 127 + 1 = 128 pixels, each four bytes long. The runs give real data to
    // write, so a buffer sized by a wrapped 32-bit product would be overrun instead of the input
    // simply ending.
    for (int i = 0; i < 4096; ++i) runs.insert(runs.end(), {0xFF, 1, 2, 3, 4});
    struct Case {
        const char* name;
        Bytes file;
    };
    // The short cases each lack part of what their header promises: two 24-bit pixels need 6 bytes
    // but get 3, and the run 0x81 has two bytes of a three-byte pixel. For the 65535 square, the
    // pixel count 4294836225 still fits 32 bits, and only the multiplication by 4 overflows.
    const Case cases[] = {
        {"colour-mapped", concat(tgaHeader(TgaHeader{.imageType = 1, .width = 1, .height = 1, .depth = 24}), pixel24)},
        {"8 bits", concat(tgaHeader(TgaHeader{.width = 1, .height = 1, .depth = 8}), pixel24)},
        {"short pixels", concat(tgaHeader(TgaHeader{.width = 2, .height = 1, .depth = 24}), pixel24)},
        {"short run", concat(tgaHeader(TgaHeader{.imageType = 10, .width = 4, .height = 1, .depth = 24}), {0x81, 1, 2})},
        {"short header", Bytes(10, 0)},
        {"no pixels", tgaHeader(TgaHeader{.width = 0, .height = 5, .depth = 24})},
        {"map past the end", concat(tgaHeader(TgaHeader{.mapType = 1, .mapLength = 500, .mapEntryBits = 24,
                                                        .width = 1, .height = 1, .depth = 24}),
                                    pixel24)},
        // 32768 x 32768 x 4 is 2^32: in 32 bits the buffer would be 40 bytes.
        {"4 GiB", concat(tgaHeader(TgaHeader{.width = 32768, .height = 32768, .depth = 32}), Bytes(4096, 7))},
        {"4 GiB run-length", concat(tgaHeader(TgaHeader{.imageType = 10, .width = 32768, .height = 32768, .depth = 32}),
                                    runs)},
        {"65535 square", concat(tgaHeader(TgaHeader{.width = 65535, .height = 65535, .depth = 32}), Bytes(4096, 7))},
    };
    for (const Case& c : cases) {
        Picture p;
        EXPECT_FALSE(readTga(p, c.file)) << c.name;
    }
}

// ---- load ------------------------------------------------------------------

TEST(PictureReadersTest, LoadTriesPngThenJpegThenTgaFromWhereTheStreamStands)
{
    PngLayout png;
    png.width = 2;
    png.height = 1;
    png.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    png.rows = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes jpeg = writeJpeg(rgbJpeg(8, 8, JCS_YCbCr));
    const Bytes tga = concat(tgaHeader(TgaHeader{.width = 1, .height = 1, .depth = 24}), {7, 8, 9});
    struct Case {
        const char* name;
        Bytes file;
        int width;
    };
    // The three widths differ, so the width alone tells which of the files was decoded.
    const Case cases[] = {{"png", writePng(png), 2}, {"jpeg", jpeg, 8}, {"tga", tga, 1}};
    for (const Case& c : cases) {
        // Five bytes of something else in front: the stream starts after them.
        const Bytes file = concat(Bytes{9, 9, 9, 9, 9}, c.file);
        // The second argument is the starting position. Between attempts load has to return to 5
        // and not to 0, or the JPEG and TGA readers would meet the five leading bytes.
        BytesStream stream(file, 5);
        Picture p;
        ASSERT_TRUE(p.load(stream.stream(), true)) << c.name;
        EXPECT_EQ(p.width(), c.width) << c.name;
    }
    Picture p;
    EXPECT_TRUE(loadBytes(p, writePng(png)));
    EXPECT_TRUE(p.hasAlpha());
    EXPECT_EQ(p.pixel(0, 0), 0x04010203u);
    // The text has 20 bytes, more than the 18 of a TGA header, so the last reader gets a full
    // header and must refuse it by its fields. The third byte, the image type, is the letter t,
    // which is neither 2 nor 10.
    EXPECT_FALSE(loadBytes(p, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '.', '.', '.',
                                    '.', '.', '.', '.'}));
    EXPECT_FALSE(loadBytes(p, Bytes{}));
    // A stream with no storage attached must make load return false, like an empty one.
    Hcy::GP::Stream detached;
    EXPECT_FALSE(p.load(detached, true));
}
