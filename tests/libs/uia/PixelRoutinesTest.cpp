/*
 * Holds the accelerated pixel code to the portable code, which serves as the reference. Two
 * pictures start from the same random pixels, each is given its own variant, both get the same
 * draw, and the results must match to the bit, alpha byte included. Lengths and start positions
 * are varied because code that handles several pixels at once needs separate steps for the ends of
 * a run. The last test leaves Picture out and calls the run kernels directly to cover the channel
 * values.
 */
#include "libs/uia/PixelRoutines.h"

#include "libs/gp/SystemInfo.h"
#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Hcy::UIA;
using DETAIL::PixelVariant;

namespace {

// A picture of random pixels (the same for the same seed), alpha bytes
// spread over 0, 255 and the values between.
void randomPicture(Picture& p, int32_t w, int32_t h, uint32_t seed)
{
    ASSERT_TRUE(p.resize(w, h, true));
    // The standard fixes the sequence of this generator for a given seed, so the two pictures to
    // compare start out equal and a failure can be repeated.
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t v = rng();
            // The two lowest bits decide about the alpha byte: 0 clears it, 1 sets it to 255, and
            // 2 and 3 leave it random. Purely random alpha would rarely hit the two end values.
            const uint32_t pick = v % 4;
            if (pick == 0) v &= 0x00FFFFFF;
            if (pick == 1) v |= 0xFF000000;
            p.row(y)[x] = v;
        }
}

// Takes the size from a alone, so b must be at least as large. Comparing whole pixels also covers
// those outside the drawn area, which reveals writes past the end of a run.
bool samePixels(const Picture& a, const Picture& b)
{
    for (int32_t y = 0; y < a.height(); ++y)
        for (int32_t x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

// Only variants listed here are compared with the portable code.
const PixelVariant kAccelerated[] = {PixelVariant::Sse, PixelVariant::Sse2};

} // namespace

TEST(PixelRoutinesTest, TheWidestVariantTheProcessorHasIsChosen)
{
    using namespace Hcy::GP;
    using Hcy::UIA::DETAIL::pixelVariantFor;
    // MMX alone gains nothing over the portable code. SSE2 is decisive on its own, even when the
    // SSE bit is missing.
    EXPECT_EQ(pixelVariantFor(0), PixelVariant::Portable);
    EXPECT_EQ(pixelVariantFor(CpuMMX), PixelVariant::Portable);
    EXPECT_EQ(pixelVariantFor(CpuSSE), PixelVariant::Sse);
    EXPECT_EQ(pixelVariantFor(CpuSSE | CpuSSE2), PixelVariant::Sse2);
    EXPECT_EQ(pixelVariantFor(CpuSSE2), PixelVariant::Sse2);
    // The features are read in before the picture is created, so its default variant can be
    // compared with the choice made from them.
    ASSERT_TRUE(SystemInfo::init());
    Picture p;
    EXPECT_EQ(p.pixelVariant(), pixelVariantFor(SystemInfo::cpuFeatures()));
}

// Every run length 0..100 at every 16-byte alignment, single rows and
// rectangles, for fills, tints and alpha blits: the accelerated variants
// give the portable pixels exactly.
TEST(PixelRoutinesTest, AcceleratedFillsAndTintsMatchThePortableCodeAtEveryLengthAndAlignment)
{
    // Covers a plain store at alpha 255, nothing drawn at alpha 0, and tints between, with the
    // extremes 1 and 254 among them.
    const uint32_t colours[] = {0xFF123456, 0x80FF0000, 0x01ABCDEF, 0xFE00FF7F, 0x7F808080, 0x00FFFFFF};
    for (PixelVariant variant : kAccelerated) {
        for (uint32_t colour : colours) {
            for (int32_t length = 0; length <= 100; ++length) {
                // A pixel has four bytes, so four neighbouring starts give the four possible
                // positions within 16 bytes. The longest run ends at 3 + 100 = 103, which leaves a
                // few of the 108 columns to show an overrun.
                for (int32_t x = 0; x < 4; ++x) {
                    Picture portable, wide;
                    randomPicture(portable, 108, 3, uint32_t(length * 7 + x));
                    randomPicture(wide, 108, 3, uint32_t(length * 7 + x));
                    portable.setPixelVariant(PixelVariant::Portable);
                    wide.setPixelVariant(variant);
                    portable.fillRect(x, 0, length, 1, colour);
                    wide.fillRect(x, 0, length, 1, colour);
                    // Rows of a rectangle narrower than the picture.
                    portable.fillRect(x, 1, length, 2, colour);
                    // Two rows narrower than the picture make the code step from one row to the
                    // next, apart from the single run in row 0.
                    wide.fillRect(x, 1, length, 2, colour);
                    ASSERT_TRUE(samePixels(portable, wide))
                        << "variant " << int(variant) << " colour " << std::hex << colour << std::dec << " length "
                        << length << " at " << x;
                }
            }
            // Whole rows end to end, one run.
            Picture portable, wide;
            randomPicture(portable, 37, 5, 1);
            randomPicture(wide, 37, 5, 1);
            portable.setPixelVariant(PixelVariant::Portable);
            wide.setPixelVariant(variant);
            // Full width makes the three rows adjoin in memory as 3 * 37 = 111 pixels. Rows 0 and
            // 4 stay untouched and bound the run on both sides.
            portable.fillRect(0, 1, 37, 3, colour);
            wide.fillRect(0, 1, 37, 3, colour);
            ASSERT_TRUE(samePixels(portable, wide));
        }
    }
}

TEST(PixelRoutinesTest, AcceleratedAlphaBlitsMatchThePortableCodeAtEveryLengthAndAlignment)
{
    Picture source;
    randomPicture(source, 108, 2, 99);
    source.setHasAlpha(true);
    for (PixelVariant variant : kAccelerated) {
        for (int32_t length = 0; length <= 100; ++length) {
            for (int32_t x = 0; x < 4; ++x) {
                // Source and destination starts vary independently, which gives 16 pairs, so the
                // two need not share an alignment.
                for (int32_t sx = 0; sx < 4; ++sx) {
                    Picture portable, wide;
                    randomPicture(portable, 108, 2, uint32_t(length * 13 + x));
                    randomPicture(wide, 108, 2, uint32_t(length * 13 + x));
                    portable.setPixelVariant(PixelVariant::Portable);
                    wide.setPixelVariant(variant);
                    portable.blit(x, 0, length, 2, source, sx, 0);
                    wide.blit(x, 0, length, 2, source, sx, 0);
                    ASSERT_TRUE(samePixels(portable, wide))
                        << "variant " << int(variant) << " length " << length << " at " << x << " from " << sx;
                }
            }
        }
    }
}

TEST(PixelRoutinesTest, KernelsAgreeOnEveryAlphaAndChannelValue)
{
    // Every destination channel value against every alpha, in runs long
    // enough for the wide paths.
    std::vector<uint32_t> source(256 * 256), base(256 * 256);
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t v = 0; v < 256; ++v) {
            // Alpha is fixed within a block of 256 while v runs through the channel values. As 7
            // is odd, v * 7 modulo 256 also takes each value once, in another order, so the
            // channels do not move in step.
            source[a * 256 + v] = (a << 24) | ((255 - v) << 16) | (v << 8) | ((v * 7) & 0xFF);
            base[a * 256 + v] = (v << 24) | (v << 16) | ((255 - v) << 8) | v;
        }
    const DETAIL::RunKernels portable = DETAIL::runKernels(PixelVariant::Portable);
    for (PixelVariant variant : kAccelerated) {
        const DETAIL::RunKernels wide = DETAIL::runKernels(variant);
        std::vector<uint32_t> a = base, b = base;
        portable.blend(a.data(), source.data(), a.size());
        wide.blend(b.data(), source.data(), b.size());
        ASSERT_EQ(a, b);
        // 0 and 255 are left out because those colours are skipped or stored and never reach a
        // tint.
        for (uint32_t alpha = 1; alpha < 255; ++alpha) {
            const uint32_t colour = (alpha << 24) | 0x00C86432;
            // Tinting works in place, so both buffers go back to the base values before each
            // alpha; otherwise the pixels would drift away from the full range.
            a = base, b = base;
            portable.tint(a.data(), a.size(), colour);
            wide.tint(b.data(), b.size(), colour);
            ASSERT_EQ(a, b) << alpha;
        }
    }
}
