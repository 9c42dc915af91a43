#include "Base/Audio/Streams/SampleArray.h"

#include "Base/Audio/Streams/AudioWavePair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A buffer attached to storage with guard frames after its frames in use.
struct Guarded {
    explicit Guarded(uint32_t frames, uint32_t guard = 8) : left(frames + guard, 1.0f), right(frames + guard, 2.0f)
    {
        buffer.attach(left.data(), right.data(), frames, 44100);
    }
    std::vector<float> left, right;
    AudioWavePair buffer;
};

} // namespace

TEST(SampleArray, RaisedCosineFromZero)
{
    const SampleArray r(32);
    ASSERT_EQ(r.size(), 32u);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_FLOAT_EQ(r[16], 0.5f);
    EXPECT_FLOAT_EQ(r[8], float(0.5 - 0.5 * std::cos(M_PI / 4)));
    for (uint32_t i = 1; i < 32; ++i) EXPECT_GT(r[i], r[i - 1]) << i;
    EXPECT_LT(r[31], 1.0f);

    SampleArray resized(4);
    resized.setSize(32);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(resized[i], r[i]) << "filled anew for the new size";
    resized.setSize(0);
    EXPECT_EQ(resized.size(), 0u);
}

TEST(SampleArray, FadesWithARampOffset)
{
    const SampleArray r(32);
    {
        Guarded g(64);
        r.fadeIn(g.buffer, 2, 5); // frames 2 .. 28 x r[5 ..31]
        EXPECT_EQ(g.left[1], 1.0f);
        for (uint32_t k = 0; k < 27; ++k) {
            EXPECT_EQ(g.left[2 + k], r[5 + k]) << k;
            EXPECT_EQ(g.right[2 + k], 2.0f * r[5 + k]) << k;
        }
        EXPECT_EQ(g.left[29], 1.0f);
    }
    {
        Guarded g(64);
        r.fadeOut(g.buffer, 10, 3); // frames 10 .. 38 x r[28 .. 0]
        EXPECT_EQ(g.left[9], 1.0f);
        for (uint32_t k = 0; k < 29; ++k) EXPECT_EQ(g.left[10 + k], r[28 - k]) << k;
        EXPECT_EQ(g.left[38], 0.0f) << "the ramp ends at r[0]";
        EXPECT_EQ(g.left[39], 1.0f);
    }
}

TEST(SampleArray, FadesStayInsideTheBuffer)
{
    const SampleArray r(32);
    // A ramp longer than what is left of the buffer stops at its end.
    Guarded shortBuffer(10);
    r.fadeIn(shortBuffer.buffer, 4, 0);
    r.fadeOut(shortBuffer.buffer, 4, 0);
    for (uint32_t i = 10; i < 18; ++i) {
        EXPECT_EQ(shortBuffer.left[i], 1.0f) << i;
        EXPECT_EQ(shortBuffer.right[i], 2.0f) << i;
    }
    // An offset at or beyond the ramp, a start beyond the frames, an empty
    // buffer: nothing is touched.
    Guarded g(64);
    for (uint32_t offset : {32u, 33u, 1000u, 0xFFFFFFFFu}) {
        r.fadeIn(g.buffer, 0, offset);
        r.fadeOut(g.buffer, 0, offset);
    }
    r.fadeIn(g.buffer, 64, 0);
    r.fadeOut(g.buffer, 0xFFFFFFF0u, 0);
    for (float v : g.left) EXPECT_EQ(v, 1.0f);
    AudioWavePair empty;
    r.fadeIn(empty, 0, 0);
    const SampleArray none(0);
    none.fadeOut(g.buffer, 0, 0);
    EXPECT_EQ(g.left[0], 1.0f);
}
