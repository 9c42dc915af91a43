/*
 * Compares the interpolated ring reads with slow references in double precision, then feeds them
 * positions that no ring holds, and last runs the half-life smoother. Each reference wraps the
 * position first and splits it into a whole frame and a fraction, so a mismatch points at the
 * wrapping, indexing or weights of the fast reads. The tests share no state.
 */
#include "libs/fxcore/RingReads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace Hcy::FXCORE;

// The references in double precision, with the position wrapped in double.
double wrapped(double p, int32_t frames)
{
    // Floor rounds towards minus infinity, so negative positions come back in from the end: for p
    // = -0.25 and 7 frames it gives -1, and the result is 6.75.
    const double size = double(frames);
    return p - std::floor(p / size) * size;
}

double catmullRomReference(const std::vector<float>& ring, double position)
{
    const int32_t frames = int32_t(ring.size());
    const double p = wrapped(position, frames);
    const int64_t i = int64_t(std::floor(p));
    const double f = p - double(i);
    // The remainder is taken twice because % keeps the sign of a negative k: in a 7-frame ring k =
    // -1 becomes (-1 + 7) % 7 = 6, the last frame.
    const auto at = [&](int64_t k) { return double(ring[size_t(((k % frames) + frames) % frames)]); };
    const double ym1 = at(i - 1), y0 = at(i), y1 = at(i + 1), y2 = at(i + 2);
    const double c1 = 0.5 * (y1 - ym1);
    const double c2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
    const double c3 = 0.5 * (y2 - ym1) + 1.5 * (y0 - y1);
    return ((c3 * f + c2) * f + c1) * f + y0;
}

double linearReference(const std::vector<float>& ring, double position)
{
    const int32_t frames = int32_t(ring.size());
    const double p = wrapped(position, frames);
    const int64_t i = int64_t(std::floor(p));
    const double f = p - double(i);
    return double(ring[size_t(i)]) + (double(ring[size_t((i + 1) % frames)]) - double(ring[size_t(i)])) * f;
}

} // namespace

TEST(RingReads, CatmullRomAndLinearMatchADoubleReferenceAnywhereInTheRing)
{
    // Random rings (one of the turntable's odd length, one a power of two)
    // read at random positions, the ends and whole rings away.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (const int32_t frames : {300000, 1 << 18, 7}) {
        std::vector<float> ring(static_cast<size_t>(frames));
        for (float& x : ring) x = sample(random);
        std::uniform_real_distribution<double> inside(0.0, double(frames));
        std::vector<double> positions = {0.0, 0.5, double(frames) - 1.0, double(frames) - 0.25, double(frames) - 1e-9,
                                         -0.25, -1.5, double(frames) * 3.0 + 2.75, -double(frames) * 2.0 + 0.125};
        for (int i = 0; i < 20000; ++i) positions.push_back(inside(random));
        for (const double p : positions) {
            ASSERT_NEAR(catmullRomRingRead(ring.data(), frames, p), catmullRomReference(ring, p), 2e-5) << frames << " " << p;
            // The linear read wraps with a mask of frames - 1, which equals a remainder only for
            // powers of two, so only the 1 << 18 ring gets here.
            if ((frames & (frames - 1)) == 0) {
                ASSERT_NEAR(linearRingRead(ring.data(), uint32_t(frames - 1), p), linearReference(ring, p), 2e-6)
                    << frames << " " << p;
            }
        }
        // Catmull-Rom passes through its points.
        for (int32_t i = 0; i < std::min(frames, 1000); ++i)
            ASSERT_EQ(catmullRomRingRead(ring.data(), frames, double(i)), ring[size_t(i)]) << i;
    }
}

TEST(RingReads, PositionsFarOutsideOrNotNumbersReadInsideTheRing)
{
    // A ring inside guard frames that must never be read.
    constexpr int32_t kFrames = 1 << 10;
    std::vector<float> memory(kFrames + 64, 1000.0f);
    float* ring = memory.data() + 32;
    // Ring values stay between 0 and 0.6, so a guard of 1000 that enters with any real weight
    // breaks the bounds of 2 and 1 below.
    for (int32_t i = 0; i < kFrames; ++i) ring[i] = float(i % 7) * 0.1f;
    for (const double p : {1e9, -1e9, 1e300, -1e300, double(NAN), double(INFINITY), -double(INFINITY), 4294967296.5,
                           -4294967296.5, double(kFrames), -0.0}) {
        const float c = catmullRomRingRead(ring, kFrames, p);
        const float l = linearRingRead(ring, kFrames - 1, p);
        EXPECT_TRUE(std::isfinite(c)) << p;
        EXPECT_LT(std::fabs(c), 2.0f) << p;
        EXPECT_TRUE(std::isfinite(l)) << p;
        EXPECT_LT(std::fabs(l), 1.0f) << p;
        // Near 1e300 neighbouring doubles lie far more than a ring apart, so such a position means
        // no particular frame and only the bounds are checked.
        if (std::isfinite(p) && std::fabs(p) < 1e12) {
            EXPECT_NEAR(c, catmullRomReference(std::vector<float>(ring, ring + kFrames), p), 1e-4) << p;
        }
    }
    EXPECT_EQ(wrapIntoRing(NAN, kFrames), 0.0);
    EXPECT_EQ(wrapIntoRing(-1.0, kFrames), double(kFrames - 1));
}

TEST(RingReads, TheSmootherHalvesItsDistanceInItsHalfLifeAndNeverGoesSubnormal)
{
    float y = 1.0f;
    const float k = halfLifeCoefficient(1000.0f);
    for (int i = 0; i < 1000; ++i) smoothTowards(y, 0.0f, k);
    EXPECT_NEAR(y, 0.5f, 0.001f);
    // A thousand more half-lives: from 0.5 the value would cross the whole subnormal range, about
    // 2^-126 to 2^-149, after some 125000 frames. This test sets no float mode that could flush
    // it.
    for (int i = 0; i < 1000000; ++i) {
        smoothTowards(y, 0.0f, k);
        ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL) << i;
    }
    EXPECT_EQ(halfLifeCoefficient(0.2f), 0.693147f) << "at least one frame";
}
