// The shared helpers of the stream folder: beat arithmetic, loop ranges, the
// value smoother, the phase controller and the cue-list lookups.
#include "Base/Audio/Streams/BeatMath.h"
#include "Base/Audio/Streams/PhaseController.h"
#include "Base/Audio/Streams/TrackCueLookup.h"
#include "Base/Audio/Streams/ValueSmoother.h"
#include "Base/Database/ContentEntryTrackCue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// A cue record as the collection keeps it: type and start in milliseconds.
class Cue {
public:
    Cue(int32_t type, double start) : m_type(type), m_start(start) {}
    int32_t getType() const { return m_type; }
    double getStart() const { return m_start; }

private:
    int32_t m_type;
    double m_start;
};

} // namespace

// The collection's cue record is what the players search: it fits as it is
// (checked at compile time only; nothing of the collection is linked).
static_assert(TrackCueRecord<ContentEntryTrackCue>);
static_assert(TrackCueRecord<Cue>);

TEST(BeatMath, LoopRangesAndBeatArithmetic)
{
    struct Case {
        float beats;
        bool length, size;
    };
    const Case cases[] = {
        {0.00625f, true, false}, {0.006f, false, false}, {0.03125f, true, true}, {0.03f, true, false},
        {1.0f, true, true},      {32.0f, true, true},    {32.5f, true, false},   {48.0f, true, false},
        {48.1f, false, false},   {-1.0f, false, false},  {std::nanf(""), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isLoopLengthInRange(c.beats), c.length) << c.beats;
        EXPECT_EQ(isLoopSizeInRange(c.beats), c.size) << c.beats;
    }
    EXPECT_FLOAT_EQ(samplesPerBeat(44100.0f, 120.0f), 22050.0f);
    EXPECT_FLOAT_EQ(samplesPerBeat(48000.0f, 125.0f), 23040.0f);
    EXPECT_FLOAT_EQ(beatsForDuration(2.0f, 120.0f), 4.0f);
    EXPECT_FLOAT_EQ(beatsForDuration(30.0f, 128.0f), 64.0f);
}

TEST(ValueSmoother, BlockTimeConstantsFollowTheFormat)
{
    ValueSmoother s;
    EXPECT_EQ(s.sampleRate(), 44100.0f);
    EXPECT_EQ(s.blockFrames(), 128u);
    const float t = 128.0f / 44100.0f;
    EXPECT_FLOAT_EQ(s.blockTime(), t);
    EXPECT_FLOAT_EQ(s.slewStep(), t * 5.5f);
    EXPECT_FLOAT_EQ(s.gain(), 0.0015f / t);
    EXPECT_FLOAT_EQ(s.scale(), t * 16.666668f);
    EXPECT_FLOAT_EQ(s.clampSpeed(), 8.0f / (0.0015f / t));
    EXPECT_FLOAT_EQ(s.coefficient(), t * 6.283f * 10.0f);

    s.setFormat(48000.0f, 139);
    EXPECT_FLOAT_EQ(s.blockTime(), 139.0f / 48000.0f);
    // No rate or no block: the format stays (no block time to divide by).
    s.setFormat(0.0f, 128);
    s.setFormat(44100.0f, 0);
    s.setFormat(std::nanf(""), 128);
    EXPECT_EQ(s.sampleRate(), 48000.0f);
    EXPECT_EQ(s.blockFrames(), 139u);
}

TEST(ValueSmoother, SlewModeMovesByAtMostTheStepAndJumpsOnRequest)
{
    ValueSmoother s;
    const float step = s.slewStep();
    EXPECT_FLOAT_EQ(s.process(1.0f), step);
    EXPECT_FLOAT_EQ(s.process(1.0f), 2 * step);
    EXPECT_FLOAT_EQ(s.process(-1.0f), step);
    EXPECT_FLOAT_EQ(s.process(step + step / 2), step + step / 2) << "within a step: taken as is";
    s.jumpNext();
    EXPECT_EQ(s.process(0.9f), 0.9f);
    EXPECT_FLOAT_EQ(s.process(0.0f), 0.9f - step) << "only the next value jumps";
}

TEST(ValueSmoother, FollowModesTurnDeltasIntoVelocity)
{
    ValueSmoother s;
    s.jumpNext();
    s.process(0.25f);
    s.setModeFollow();
    EXPECT_EQ(s.mode(), ValueSmoother::Follow);
    EXPECT_FLOAT_EQ(s.velocity(), 0.25f / s.gain()) << "the output carries on as velocity";
    EXPECT_EQ(s.position(), 0.0f);

    // A delta moves the target; the position heads there at
    // (target - position) x scale per block and stops on it.
    s.addDelta(1.0f, false);
    EXPECT_EQ(s.target(), 8192.0f);
    const float stepSize = 8192.0f * s.scale();
    s.process(0.0f);
    EXPECT_FLOAT_EQ(s.position(), stepSize);
    float output = 0.0f;
    for (int i = 0; i < 200; ++i) output = s.process(0.0f);
    EXPECT_EQ(s.position(), 8192.0f);
    EXPECT_EQ(output, s.gain() * s.velocity());

    // Mode 2 adds the input on top of the same output.
    s.setMode(ValueSmoother::FollowAdd);
    EXPECT_EQ(s.mode(), ValueSmoother::FollowAdd);
    EXPECT_EQ(s.position(), 8192.0f) << "switching between follow modes keeps the state";
    const float followed = s.gain() * (((s.position() - s.secondOrder()) * s.coefficient() - s.velocity() * 1.34f) *
                                           s.coefficient() + s.velocity());
    EXPECT_FLOAT_EQ(s.process(0.5f), followed + 0.5f);

    // A clamped delta moves no faster than the clamp speed, either way.
    s.addDelta(100.0f, true);
    float before = s.position();
    s.process(0.0f);
    EXPECT_NEAR(s.position() - before, s.clampSpeed(), 1e-3f);
    s.addDelta(-1000.0f, true);
    before = s.position();
    s.process(0.0f);
    EXPECT_NEAR(s.position() - before, -s.clampSpeed(), 1e-3f);

    // Back to mode 0 and out again: the follower starts from the output.
    s.setMode(ValueSmoother::Slew);
    s.jumpNext();
    s.process(0.5f);
    s.setMode(ValueSmoother::Follow);
    EXPECT_EQ(s.position(), 0.0f);
    EXPECT_EQ(s.target(), 0.0f);
    EXPECT_EQ(s.secondOrder(), 0.0f);
    EXPECT_FLOAT_EQ(s.velocity(), 0.5f / s.gain());
}

TEST(ValueSmoother, TinyVelocitiesAreFlushedToZero)
{
    // Without the flush a velocity of 2e-9 would take some 600 blocks of
    // ever slower denormal arithmetic to reach 0; with it, some 60.
    ValueSmoother s;
    s.jumpNext();
    s.process(1e-9f);
    s.setModeFollow();
    ASSERT_GT(s.velocity(), 1e-12f);
    int settled = -1;
    for (int block = 1; block <= 1000; ++block) {
        s.process(0.0f);
        // Never a value the flush should have caught.
        ASSERT_TRUE(s.velocity() == 0.0f || std::fabs(s.velocity()) >= 1e-12f) << block;
        ASSERT_TRUE(s.secondOrder() == 0.0f || std::fabs(s.secondOrder()) >= 1e-12f) << block;
        if (s.velocity() == 0.0f && settled < 0) settled = block;
        if (settled > 0) {
            ASSERT_EQ(s.output(), 0.0f) << "stays silent from block " << settled;
        }
    }
    EXPECT_GT(settled, 0);
    EXPECT_LT(settled, 150);
}

TEST(PhaseController, WeightsOfErrorAndItsChanges)
{
    PhaseController c;
    // First block: d = 0.2, second = 0.2, first = 0.17.
    EXPECT_FLOAT_EQ(c.process(0.2f), -100.0f * 0.2f - 10.0f * 0.17f - 0.05f * 0.2f);
    EXPECT_FLOAT_EQ(c.first(), 0.17f);
    EXPECT_FLOAT_EQ(c.second(), 0.2f);
    // Unchanged error: d = 0, second = -0.17, first = 0.0255.
    EXPECT_FLOAT_EQ(c.process(0.2f), -100.0f * -0.17f - 10.0f * 0.0255f - 0.05f * 0.2f);
    // A jump of more than half a beat counts as half a beat.
    PhaseController jump;
    jump.process(2.0f);
    EXPECT_FLOAT_EQ(jump.second(), 0.5f);
    EXPECT_EQ(jump.lastInput(), 2.0f);
    jump.process(0.0f);
    EXPECT_FLOAT_EQ(jump.second(), -0.5f - 0.425f);
    jump.reset();
    EXPECT_EQ(jump.process(0.0f), 0.0f);
}

TEST(TrackCueLookup, FindsByIndexTypeAndDistance)
{
    std::vector<Cue> cues = {Cue(4, 0.0), Cue(0, 1000.0), Cue(5, 2000.0), Cue(0, 3000.0), Cue(3, 3000.0)};

    EXPECT_EQ(getTrackCueAt(cues, 2), &cues[2]);
    EXPECT_EQ(getTrackCueAt(cues, -1), nullptr);
    EXPECT_EQ(getTrackCueAt(cues, 5), nullptr);

    EXPECT_EQ(findTrackCueIndex(cues, 0, 0), 1);
    EXPECT_EQ(findTrackCueIndex(cues, 0, 2), 3);
    EXPECT_EQ(findTrackCueIndex(cues, 0, 4), -1);
    EXPECT_EQ(findTrackCueIndex(cues, 6, 2), 2) << "type 6 is any type";
    EXPECT_EQ(findTrackCueIndex(cues, 3, -5), 4);
    EXPECT_EQ(findTrackCueIndex(cues, 5, 99), -1);

    struct Case {
        double position, distance;
        int32_t type;
        int expected; // index, -1 for none
    };
    const Case cases[] = {
        {1100, 500, 0, 1},   {2900, 500, 0, 3},    {1900, 500, 0, -1}, // 0-cues too far
        {1900, 500, 6, 2},   {2500, 500, 6, -1},                       // 500 away is not closer than 500
        {2500, 501, 0, 3},   {2000, 1001, 0, 1},                       // tie between 1 and 3 keeps the earlier
        {1500, 501, 6, 1},   {3000, 10, 3, 4},   {3000, 10, 6, 3},     // same start: the earlier record
        {-100, 150, 4, 0},   {500, 1000, 2, -1},
    };
    for (const Case& c : cases) {
        const Cue* found = findNearestTrackCue(cues, c.position, c.distance, c.type);
        EXPECT_EQ(found, c.expected < 0 ? nullptr : &cues[size_t(c.expected)])
            << c.position << " within " << c.distance << " type " << c.type;
    }
    EXPECT_EQ(findNearestTrackCue(std::vector<Cue>{}, 0.0, 1e9, 6), nullptr);

    EXPECT_EQ(indexOfTrackCue(cues, cues[3]), 3);
    const Cue equalButOther = cues[3];
    EXPECT_EQ(indexOfTrackCue(cues, equalButOther), -1) << "by identity, not by value";
    EXPECT_EQ(appendTrackCue(cues, Cue(0, 4000.0)), 5);
    EXPECT_EQ(cues.size(), 6u);
    EXPECT_EQ(cues[5].getStart(), 4000.0);
}
