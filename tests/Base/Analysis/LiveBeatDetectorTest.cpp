/*
 * Drives LiveBeatDetector in two ways: most tests register onset positions by hand, and one feeds
 * synthetic kicks through process. Both fill a table of onsets for each band, from whose intervals
 * tempo and confidence follow, and the onset searches and the beat phase read the same table.
 * Order matters within a detector: a new sample rate empties the tables, and a position at or
 * before earlier entries drops those entries first. Each test builds its own detectors, so no
 * state passes between tests.
 */
#include "Base/Analysis/LiveBeatDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Decaying 60 Hz bursts (kick-like) at a steady tempo, both channels.
std::vector<float> kicks(uint32_t rate, double bpm, uint32_t frames, double amplitude = 0.9)
{
    std::vector<float> out(frames, 0.0f);
    const double beat = rate * 60.0 / bpm;
    // The first burst starts half a beat in. At 44100 Hz and 120 BPM a beat is 22050 frames, so
    // kicks start at 11025, 33075 and so on.
    for (double at = beat / 2; at < frames; at += beat) {
        const uint32_t start = uint32_t(at);
        // A burst lasts a tenth of a second, by which time it has decayed to about 5 percent
        // (e^-3). The second condition cuts the last burst at the end of the buffer.
        for (uint32_t k = 0; k < rate / 10 && start + k < frames; ++k) {
            const double t = double(k) / rate;
            out[start + k] = float(amplitude * std::exp(-t * 30.0) * std::sin(2 * M_PI * 60.0 * t));
        }
    }
    return out;
}

} // namespace

TEST(LiveBeatDetector, RateGivesTheOnsetLengthsAndEmptiesTheTables)
{
    LiveBeatDetector detector;
    EXPECT_EQ(detector.sampleRate(), 44100u);
    // Lengths are cut to whole frames: 3307.5 gives 3307 and 413.4375 gives 413.
    EXPECT_EQ(detector.minimumOnsetLength(0), 3307.0f); // 44100 x 60 / 800
    EXPECT_EQ(detector.minimumOnsetLength(1), 413.0f);  // 44100 x 60 / 6400
    detector.registerOnset(0, 100);
    detector.setSampleRate(48000);
    EXPECT_EQ(detector.onsetCount(0), 0u);
    EXPECT_EQ(detector.onsetCapacity(0), 2048u);
    EXPECT_EQ(detector.minimumOnsetLength(0), 3600.0f);
}

TEST(LiveBeatDetector, ASeekBackTruncatesTheTableBeforeAppending)
{
    LiveBeatDetector detector;
    for (uint32_t p : {1000u, 2000u, 3000u, 4000u}) detector.registerOnset(0, p);
    // Entries at or after 2000 go before the new one is added, so 2000 appears once and 3000 and
    // 4000 are gone.
    detector.registerOnset(0, 2000); // decoding restarted at 2000
    ASSERT_EQ(detector.onsetCount(0), 2u);
    EXPECT_EQ(detector.onsetPosition(0, 0), 1000.0);
    EXPECT_EQ(detector.onsetPosition(0, 1), 2000.0);
    EXPECT_EQ(detector.onsetPosition(0, -1), 0.0);
    // Reading the flag also clears it, so the second call answers false until another low onset
    // arrives.
    EXPECT_TRUE(detector.takeNewLowOnset());
    EXPECT_FALSE(detector.takeNewLowOnset());
}

TEST(LiveBeatDetector, TempoFromIntervalsWithDoublingAndLimits)
{
    struct Case {
        double bpm;
        float tempo; // 0: none
    } cases[] = {
        {125.0, float(125.0 * 1.003)},
        {250.0, float(125.0 * 1.003)}, // faster than 200: doubled
        {450.0, 0.0f},                 // still too short after doubling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        LiveBeatDetector detector;
        // 250 BPM gives 10584 frames, doubled to 21168, which is 125 BPM. 450 BPM gives 5880,
        // doubled to 11760, which is 225 BPM and still above the limit of 200.
        const uint32_t interval = uint32_t(44100 * 60 / c.bpm);
        // Intervals a few frames apart: the confidence grows with their
        // spread among the neighbours (identical ones give 0).
        uint32_t p = 0;
        for (int i = 0; i < 30; ++i) detector.registerOnset(0, p += interval + 10 * (i % 3));
        EXPECT_NEAR(detector.currentTempo(), c.tempo, 0.2f);
        if (c.tempo > 0.0f) {
            EXPECT_GT(detector.currentConfidence(), 0.05f);
            EXPECT_LE(detector.currentConfidence(), 0.99f);
            EXPECT_NEAR(detector.bestTempo(), c.tempo, 0.2f);
        } else {
            EXPECT_EQ(detector.bestTempo(), 0.0f);
        }
    }
}

TEST(LiveBeatDetector, HighBandIntervalsUnder150msOnlyAccumulate)
{
    // Hi-hats every 3000 frames (68 ms): intervals are summed until they
    // span 150 ms (6615 frames), so the history holds 9000s (294 BPM,
    // doubled to 147). Counted one by one, 3000 (882 BPM) would give none.
    LiveBeatDetector detector;
    detector.registerOnset(1, 0);
    detector.registerOnset(1, 3000);
    detector.registerOnset(1, 6000);
    // The sum so far is 6000 frames, short of 6615. The onset at 9000 completes the first
    // interval.
    EXPECT_EQ(detector.currentTempo(), 0.0f); // still accumulating
    for (uint32_t p = 9000; p < 3000 * 100; p += 3000) detector.registerOnset(1, p);
    EXPECT_NEAR(detector.currentTempo(), 44100.0 * 60 / 18000 * 1.003, 0.01);
    // Summing affects only the interval history: every onset still enters the table, 3 above plus
    // 97 from the loop.
    EXPECT_EQ(detector.onsetCount(1), 100u);
    EXPECT_EQ(detector.onsetCount(0), 0u);
}

TEST(LiveBeatDetector, OnsetSearchLinearAndBinary)
{
    for (uint32_t entries : {4u, 1000u}) {
        SCOPED_TRACE(entries);
        LiveBeatDetector detector;
        for (uint32_t i = 1; i <= entries; ++i) detector.registerOnset(0, i * 100);
        struct Case {
            uint32_t p;
            int32_t next;
            uint32_t nextAt;
            int32_t previous;
            uint32_t previousAt;
        } cases[] = {
            {0, 0, 100, -1, 0},
            {100, 1, 200, -1, 0}, // strictly after / before
            {250, 2, 300, 1, 200},
            {entries * 100, -1, 0, int32_t(entries) - 2, (entries - 1) * 100},
            {entries * 100 + 50, -1, 0, int32_t(entries) - 1, entries * 100},
        };
        for (const Case& c : cases) {
            // The argument goes both ways: it brings the position asked about and returns that of
            // the onset found, or 0 if there is none. It must therefore be set again before the
            // second search.
            uint32_t at = c.p;
            EXPECT_EQ(detector.findOnset(0, at), c.next) << c.p;
            EXPECT_EQ(at, c.nextAt) << c.p;
            at = c.p;
            EXPECT_EQ(detector.findPreviousOnset(0, at), c.previous) << c.p;
            EXPECT_EQ(at, c.previousAt) << c.p;
        }
    }
}

TEST(LiveBeatDetector, TheSearchFromAHintAnswersAsTheFullSearchForEveryHint)
{
    LiveBeatDetector detector;
    std::vector<uint32_t> onsets;
    // The gaps cycle through 50, 87, 124, 161 and 198 frames, so an index cannot be worked out
    // from an even spacing.
    for (uint32_t i = 0, p = 0; i < 40; ++i) onsets.push_back(p += 50 + 37 * (i % 5));
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        const int32_t count = int32_t(detector.onsetCount(0));
        std::vector<uint32_t> positions = {0u, onsets.back() + 1000};
        // One frame either side of each onset, and the onset itself, catch a search that is not
        // strictly after the position.
        for (uint32_t o : onsets) positions.insert(positions.end(), {o - 1, o, o + 1});
        for (uint32_t p : positions)
            for (int32_t hint = -2; hint <= count + 2; ++hint) {
                // The hint may only change where the search starts, never its answer, so negative
                // hints and hints past the end are tried too.
                uint32_t expected = p, found = p;
                ASSERT_EQ(detector.findOnsetFrom(hint, found), detector.findOnset(0, expected)) << p << " " << hint;
                ASSERT_EQ(found, expected) << p << " " << hint;
            }
    };
    check("empty");
    for (uint32_t o : onsets) detector.registerOnset(0, o);
    check("filled");
    // A seek back drops the later entries: hints beyond the count stay safe.
    detector.registerOnset(0, onsets[10] + 1);
    // Mirrors the detector's table after the seek: entries 0 to 10 stay and the new position
    // follows them, 12 in all.
    onsets.resize(11);
    onsets.push_back(onsets.back() + 1);
    check("after a seek back");
}

TEST(LiveBeatDetector, BeatPhaseFollowsTheLockedOnsetOrHalfASecond)
{
    LiveBeatDetector detector;
    // No onset: reference 0, the phase of the position itself in a beat of
    // half a second (no confident tempo).
    EXPECT_DOUBLE_EQ(detector.beatPhase(5512.5, 120.0f), 0.25);
    // 16537.5 / 22050 is 0.75, which wraps to -0.25 because the phase is measured to the nearer
    // beat.
    EXPECT_DOUBLE_EQ(detector.beatPhase(16537.5, 120.0f), -0.25);

    const uint32_t beat = 22050; // 120 BPM
    uint32_t p = 1000;
    for (int i = 0; i < 30; ++i) detector.registerOnset(0, p += beat + 10 * (i % 3));
    ASSERT_GT(detector.bestConfidence(), 0.01f);
    // Locked on the first onset after the position.
    const float tempo = detector.bestTempo();
    const double c = std::trunc(44100.0 * 60.0 / tempo);
    // This is 227017, about a quarter beat after the tenth onset at 221590. The search finds the
    // eleventh at 243650, so the distance is -16633 frames, and wrapping adds one beat to give
    // about 0.24.
    const uint32_t asked = 1000 + beat * 10 + 5 + beat / 4;
    uint32_t reference = asked;
    ASSERT_GE(detector.findOnset(0, reference), 0);
    auto wrapped = [c](double d) {
        while (d < -std::floor(c / 2)) d += c;
        while (d > std::floor(c / 2)) d -= c;
        return d / c;
    };
    EXPECT_DOUBLE_EQ(detector.beatPhase(double(asked), tempo), wrapped(double(asked) - reference));
    EXPECT_NEAR(detector.beatPhase(double(asked), tempo), 0.25, 0.02);
    // Past the last onset the reference stays.
    const double later = double(p + 10 * beat + 77);
    // No onset follows this position, so the reference found by the calls above is still in use.
    // This check depends on running after them.
    EXPECT_DOUBLE_EQ(detector.beatPhase(later, tempo), wrapped(later - reference));
    // A tempo of 4 BPM or less counts as missing: half a second.
    LiveBeatDetector none;
    // 11025 is exactly half of 22050 and stays +0.5; only larger distances wrap to the negative
    // side.
    EXPECT_DOUBLE_EQ(none.beatPhase(11025.0, 4.0f), 0.5);
}

TEST(LiveBeatDetector, KicksAtATempoAreFoundOnTheLowBandAndGiveTheTempo)
{
    constexpr uint32_t rate = 44100;
    const std::vector<float> signal = kicks(rate, 120.0, rate * 20);
    LiveBeatDetector detector;
    detector.reserveFor(uint32_t(signal.size()));
    // Taken after reserving and before any audio, so that the last check can show the table kept
    // its size.
    const uint32_t capacity = detector.onsetCapacity(0);
    for (uint32_t at = 0; at < signal.size(); at += 1024) {
        const uint32_t n = std::min<uint32_t>(1024, uint32_t(signal.size()) - at);
        detector.process(at, signal.data() + at, signal.data() + at, n);
    }
    const uint32_t found = detector.onsetCount(0);
    // Twenty seconds at 120 BPM hold 40 kicks. Up to two may be missed, but none may be counted
    // twice.
    EXPECT_GE(found, 38u);
    EXPECT_LE(found, 40u);
    // Each onset lies just after its kick's start.
    for (uint32_t i = 0; i < found; ++i) {
        const double at = detector.onsetPosition(0, int32_t(i));
        // Rounds to the nearest kick start, so an onset reported early fails the first check and
        // one 1500 frames (34 ms) late fails the second.
        const double kick = 11025.0 + 22050.0 * std::round((at - 11025.0) / 22050.0);
        EXPECT_GE(at, kick);
        EXPECT_LT(at, kick + 1500.0) << i;
    }
    EXPECT_NEAR(detector.currentTempo(), 120.0 * 1.003, 0.5);
    EXPECT_EQ(detector.onsetCapacity(0), capacity); // reserved: never grew
}

TEST(LiveBeatDetector, AFullTableGrowsWithItsEntriesIntact)
{
    LiveBeatDetector detector;
    for (uint32_t i = 0; i < 3000; ++i) detector.registerOnset(0, i * 10);
    EXPECT_EQ(detector.onsetCapacity(0), 4096u);
    EXPECT_EQ(detector.onsetCount(0), 3000u);
    // Entry 2047 is the last that fits in a table of 2048 and 2999 was added after the growth, so
    // both sides of the move are checked.
    EXPECT_EQ(detector.onsetPosition(0, 2047), 20470.0);
    EXPECT_EQ(detector.onsetPosition(0, 2999), 29990.0);
}
