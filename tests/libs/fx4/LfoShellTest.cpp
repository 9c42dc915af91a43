// The LFO shell: what its engine sees of the beat-locked clock (rate
// tables, speed, grid correction, restarts, group mode, tempo of 0) and how
// it routes the controls. A recording engine writes the LFO phase it was
// given into the left channel, so the output shows what an engine sees.
#include "libs/fx4/LfoShell.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"

using namespace Hcy::FX4;

namespace {

constexpr float kRate = 44100.0f;

struct RecordingEngine {
    float rate = 0.0f;
    int prepares = 0;
    float mode = -1.0f;
    float knobs[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    float buttons[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    float phase = 0.0f;
    float dirt = 1.0f; // reset must clear it

    void reset(float r)
    {
        *this = RecordingEngine{};
        dirt = 0.0f;
        rate = r;
    }
    void prepare() { ++prepares; }
    void setMode(float m) { mode = m; }
    void setKnob(int32_t i, float v) { knobs[i] = v; }
    void setButton(int32_t i, float v) { buttons[i] = v; }
    void setLfoPhase(float p) { phase = p; }
    void step(float& left, float& right)
    {
        right = left;
        left = phase;
    }
    void endBlock() {}
};

template <const Hcy::FXCORE::BeatDivision* Rows>
struct TestTraits {
    static constexpr int32_t kType = 10;
    static constexpr const char* kKnobNames[5] = {"F92-O", "RATE", "RES", "SHAPE", "D/RNG"};
    static constexpr const char* kButtonNames[5] = {"ON", "FR.R", "UP", "RST", "ON"};
    static constexpr const Hcy::FXCORE::BeatDivision* kRates = Rows;
};

using FilterShell = LfoShell<RecordingEngine, TestTraits<LfoRateTables::kFilter>>;
using SweepShell = LfoShell<RecordingEngine, TestTraits<LfoRateTables::kSweep>>;

// A transport at a steady tempo: the beat phase of each block follows from
// the frames played, as the mixer computes it.
struct Transport {
    float beatsPerSecond = 2.0f; // 120 BPM
    uint64_t frame = 0;
    std::vector<float> seen; // the engine's phase, per frame

    double beatPhase(int64_t offsetFrames = 0) const
    {
        const double beats = double(int64_t(frame) + offsetFrames) * double(beatsPerSecond) / double(kRate);
        return beats - std::floor(beats);
    }
    void run(FX4Effect& fx, uint32_t frames, uint32_t blockSize = 128, int64_t offsetFrames = 0,
             float tempo = std::numeric_limits<float>::quiet_NaN())
    {
        std::vector<float> left(blockSize), right(blockSize);
        while (frames > 0) {
            const uint32_t n = std::min(frames, blockSize);
            FX4ProcessBlock block{left.data(), right.data(), n, beatPhase(offsetFrames),
                                  std::isnan(tempo) ? beatsPerSecond : tempo};
            fx.process(block);
            seen.insert(seen.end(), left.begin(), left.begin() + n);
            frame += n;
            frames -= n;
        }
    }
};

template <class Shell>
void startUp(Shell& fx, float rateKnob, bool freeRate)
{
    fx.deactivate();
    fx.setSampleRate(kRate);
    fx.setGroupMode(false);
    fx.setKnob(1, rateKnob);
    for (int32_t k = 2; k < 5; ++k) fx.setKnob(k, 0.5f);
    fx.setButton(1, freeRate ? 1 : 0);
    fx.setButton(2, 0);
    fx.setButton(4, 1);
    fx.activate();
}

std::string text(const FX4Effect& fx, int32_t knob)
{
    char buffer[FX4Effect::kValueTextSize];
    fx.getValueText(knob, buffer, sizeof buffer);
    return buffer;
}

} // namespace

TEST(LfoShellRates, TableTextsInSynchronisedAndFreeRateMode)
{
    struct Case {
        float position;
        const char* filter;
        const char* sweep;
        const char* freeText; // the filter table's
    };
    for (const Case& c : {Case{0.0f, "16 Bars", "16 Bars", "128.00"}, Case{0.4f, "1 Bar", "1 Bar", "8.00"},
                          Case{0.5f, "2/4", "2/4", "4.00"}, Case{0.6f, "1/4", "3/8", "2.00"},
                          Case{0.7f, "3/16", "1/4", "1.50"}, Case{1.0f, "1/32", "1/16", "0.25"}}) {
        FilterShell filter;
        SweepShell sweep;
        startUp(filter, c.position, false);
        startUp(sweep, c.position, false);
        EXPECT_EQ(text(filter, 1), c.filter) << c.position;
        EXPECT_EQ(text(filter, 0), c.filter) << c.position;
        EXPECT_EQ(text(sweep, 1), c.sweep) << c.position;
        filter.setButton(1, 1);
        EXPECT_EQ(text(filter, 1), c.freeText) << c.position;
    }
    // The other knobs keep the framework's default text.
    FilterShell fx;
    startUp(fx, 0.5f, false);
    fx.knobValues[3].store(0.42f);
    EXPECT_EQ(text(fx, 3), "42");
}

TEST(LfoShellRates, SpeedFollowsTheTempo)
{
    // 120 BPM: "1 Bar" rises by 1 / (2 fs) per sample, one cycle per 2 s;
    // "3/16" lasts 0.375 s; the same in free-rate mode at "1 Bar".
    struct Case {
        float position;
        bool freeRate;
        double seconds;
    };
    for (const Case& c : {Case{0.4f, false, 2.0}, Case{0.7f, false, 0.375}, Case{0.4f, true, 2.0}}) {
        FilterShell fx;
        startUp(fx, c.position, c.freeRate);
        Transport t;
        t.run(fx, uint32_t(kRate * 5.0));
        std::vector<size_t> wraps;
        double worst = 0.0;
        for (size_t i = 1; i < t.seen.size(); ++i) {
            if (t.seen[i] < t.seen[i - 1] - 0.5f) wraps.push_back(i);
            else if (i > 1000) worst = std::max(worst, std::fabs(double(t.seen[i] - t.seen[i - 1]) - 1.0 / (c.seconds * kRate)));
        }
        EXPECT_LT(worst, 2e-7) << c.position;
        ASSERT_GE(wraps.size(), 2u) << c.position;
        for (size_t w = 1; w < wraps.size(); ++w)
            EXPECT_NEAR(double(wraps[w] - wraps[w - 1]), c.seconds * kRate, 1.0) << c.position;
    }
}

TEST(LfoShellGrid, AnOffBlockPhaseMovesTheClockWhileTheEngineGlides)
{
    FilterShell fx;
    startUp(fx, 0.4f, false); // "1 Bar", synchronised
    Transport t;
    t.run(fx, uint32_t(kRate * 0.6)); // locked, mid-cycle, far from a wrap
    const double increment = 1.0 / (2.0 * kRate);
    const double before = fx.clock().cyclePhase();
    const float lastSeen = t.seen.back();

    // One block whose beat phase is 5 samples ahead of the frames played.
    t.run(fx, 128, 128, 5);
    const float* block = t.seen.data() + t.seen.size() - 128;
    EXPECT_NEAR(block[0] - lastSeen, increment, 2e-7) << "the engine's phase jumps";
    EXPECT_NEAR(fx.clock().cyclePhase() - before, (128.0 + 5.0) * increment, 1e-7);
    const double delta = 5.0 * increment;
    EXPECT_NEAR(block[50] - block[0], 50.0 * increment + delta * (1.0 - std::pow(0.98, 50.0)), 2e-7);
    EXPECT_NEAR(fx.clock().phaseCorrection(), -delta * std::pow(0.98, 128.0), 1e-8);
}

TEST(LfoShellGrid, BlockSizeDoesNotChangeWhatTheEngineSees)
{
    std::vector<float> reference;
    for (uint32_t size : {128u, 32u, 441u}) {
        FilterShell fx;
        startUp(fx, 0.7f, false); // "3/16"
        Transport t;
        t.run(fx, uint32_t(kRate * 3.0), size);
        if (reference.empty()) {
            reference = t.seen;
            continue;
        }
        ASSERT_EQ(t.seen.size(), reference.size());
        float worst = 0.0f;
        for (size_t i = 0; i < reference.size(); ++i) {
            const float d = std::fabs(t.seen[i] - reference[i]);
            worst = std::max(worst, std::min(d, 1.0f - d)); // a wrap one sample apart is no fault
        }
        EXPECT_LT(worst, 1e-5f) << size;
    }
}

TEST(LfoShellRestart, FreeRateRestartsAtZeroOnTheNextBlock)
{
    FilterShell fx;
    startUp(fx, 0.4f, true);
    Transport t;
    t.run(fx, 20000);
    ASSERT_GT(t.seen.back(), 0.1f);
    fx.resetLfo();
    t.run(fx, 128);
    EXPECT_EQ(t.seen[t.seen.size() - 128], 0.0f);
    EXPECT_NEAR(t.seen.back(), 127.0 / (2.0 * kRate), 1e-7);
}

TEST(LfoShellRestart, SynchronisedRestartAlignsAtOnceOrWaitsForTheNextHalfBeat)
{
    // "1 Bar" at 120 BPM: a half-beat lasts 0.25 s. A request 100 ms after
    // one starts the grid cycle that began on it; 200 ms after, it waits.
    struct Case {
        double afterHalfBeat;
        bool waits;
    };
    for (const Case& c : {Case{0.1, false}, Case{0.2, true}}) {
        FilterShell fx;
        startUp(fx, 0.4f, false);
        Transport t;
        // Run to the half-beat at 1.25 s, then to the request.
        t.run(fx, uint32_t(kRate * 1.25), 1);
        ASSERT_LT(fx.clock().phase(), 0.9f); // away from the wrap the restart makes
        t.run(fx, uint32_t(std::lround(kRate * c.afterHalfBeat)), 1);
        const float running = t.seen.back();
        fx.resetLfo();
        t.run(fx, 1, 1);
        if (!c.waits) {
            // The cycle starts on the half-beat just passed.
            EXPECT_NEAR(t.seen.back(), c.afterHalfBeat / 2.0, 1e-4);
            continue;
        }
        EXPECT_TRUE(fx.clock().waitingForEighth());
        EXPECT_NEAR(t.seen.back() - running, 1.0 / (2.0 * kRate), 1e-6) << "keeps running until then";
        const size_t request = t.seen.size() - 1;
        t.run(fx, uint32_t(kRate * 0.1), 128);
        const size_t halfBeat = request + size_t(std::lround(kRate * (0.25 - c.afterHalfBeat)));
        EXPECT_LT(t.seen[halfBeat + 2], 1e-3f);
        EXPECT_GT(t.seen[halfBeat - 2], 0.01f);
    }
}

TEST(LfoShellControls, GroupModeButtonZeroRunsTheRateKnobFreely)
{
    FilterShell fx;
    startUp(fx, 0.5f, false);
    fx.setGroupMode(true);
    EXPECT_EQ(fx.engine().mode, 1.0f);
    fx.setButton(0, 1);
    EXPECT_TRUE(fx.clock().freeRate());
    EXPECT_EQ(fx.engine().buttons[0], 1.0f);
    // Between rows the length is interpolated: 0.45 lies halfway between
    // "1 Bar" (8 eighths) and "2/4" (4).
    for (const auto& [position, shown] : {std::pair{0.45f, "6.00"}, std::pair{0.5f, "4.00"}, std::pair{0.42f, "7.20"}}) {
        fx.setKnob(0, position);
        EXPECT_EQ(text(fx, 0), shown) << position;
    }
    fx.setButton(0, 0);
    EXPECT_FALSE(fx.clock().freeRate());
    EXPECT_EQ(text(fx, 0), "1 Bar");
    EXPECT_EQ(fx.engine().buttons[0], 0.0f);
}

TEST(LfoShellControls, RoutingToTheEngineAndTheClock)
{
    FilterShell fx;
    fx.setSampleRate(48000.0f);
    EXPECT_EQ(fx.engine().rate, 48000.0f);
    EXPECT_EQ(fx.engine().dirt, 0.0f);
    // Knobs 0 and 1 are the clock's only; 2 to 4 the engine's.
    fx.setKnob(0, 0.3f);
    fx.setKnob(1, 0.3f);
    fx.setKnob(2, 0.25f);
    fx.setKnob(4, 0.75f);
    fx.setKnob(5, 0.9f);
    fx.setKnob(-1, 0.9f);
    EXPECT_EQ(fx.engine().knobs[0], -1.0f);
    EXPECT_EQ(fx.engine().knobs[1], -1.0f);
    EXPECT_EQ(fx.engine().knobs[2], 0.25f);
    EXPECT_EQ(fx.engine().knobs[4], 0.75f);
    // "FR.R" is the clock's only, "RST" nothing, "UP" and "ON" the engine's.
    fx.setButton(1, 0);
    EXPECT_FALSE(fx.clock().freeRate());
    fx.setButton(1, 1);
    EXPECT_TRUE(fx.clock().freeRate());
    fx.setButton(3, 1);
    fx.setButton(2, 1);
    fx.setButton(4, 1);
    fx.setButton(7, 1);
    EXPECT_EQ(fx.engine().buttons[1], -1.0f);
    EXPECT_EQ(fx.engine().buttons[3], -1.0f);
    EXPECT_EQ(fx.engine().buttons[2], 1.0f);
    EXPECT_EQ(fx.engine().buttons[4], 1.0f);
    // Names, with an empty text outside 0..4.
    EXPECT_STREQ(fx.getKnobName(0), "F92-O");
    EXPECT_STREQ(fx.getButtonName(3), "RST");
    EXPECT_STREQ(fx.getKnobName(5), "");
    EXPECT_STREQ(fx.getButtonName(-1), "");
    EXPECT_EQ(fx.typeIndex(), 10);
    // Prepare runs once per activation.
    fx.activate();
    fx.activate();
    EXPECT_EQ(fx.engine().prepares, 1);
    EXPECT_TRUE(fx.isPrepared());
    fx.deactivate();
    EXPECT_FALSE(fx.isPrepared());
    fx.activate();
    EXPECT_EQ(fx.engine().prepares, 2);
}

TEST(LfoShellControls, ActivationRealignsASynchronisedClockToTheNextHalfBeat)
{
    FilterShell fx;
    startUp(fx, 0.4f, false);
    Transport t;
    t.run(fx, uint32_t(kRate * 0.6));
    fx.deactivate();
    fx.activate();
    t.frame += uint32_t(kRate * 0.1); // the slot was silent for a while
    t.run(fx, uint32_t(kRate * 0.3));
    // 0.7 s is 0.2 s into a half-beat: the cycle starts 0.05 s later.
    const size_t start = size_t(std::lround(kRate * 0.6)) + size_t(std::lround(kRate * 0.05));
    EXPECT_LT(t.seen[start + 2], 1e-3f);
    EXPECT_GT(t.seen[start - 2], 0.01f);
}

TEST(LfoShellTempo, NoTempoOrABadOneStopsTheLfo)
{
    for (float tempo : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (bool freeRate : {false, true}) {
            FilterShell fx;
            startUp(fx, 0.7f, freeRate);
            Transport t;
            t.run(fx, 30000);
            std::vector<float> left(128, 0.3f), right(128, 0.3f);
            float held = 0.0f;
            for (int b = 0; b < 20; ++b) {
                FX4ProcessBlock block{left.data(), right.data(), 128, t.beatPhase(), tempo};
                fx.process(block);
                if (b == 0) held = left[0];
            }
            // Only the glide of the last correction may still move it.
            EXPECT_NEAR(held, t.seen.back(), 1e-4f) << "a steady phase before";
            EXPECT_NEAR(left[127], held, 1e-6f) << tempo << freeRate;
            EXPECT_TRUE(std::isfinite(left[127]));
        }
    }
}

TEST(LfoShellRealTime, ProcessAndControlsNeitherAllocateNorLeaveTheNormalRange)
{
    Hcy::GP::AudioFloatModeScope mode;
    ASSERT_EQ(Hcy::GP::currentFloatMode(), 0x9F80u);
    FilterShell fx;
    startUp(fx, 0.5f, false);
    constexpr uint32_t kFrames = 128;
    std::vector<float> left(kFrames), right(kFrames);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    double beat = 0.0;
    uint64_t bad = 0;
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        const float bps = block % 2500 < 2000 ? 1.0f + float(block / 2500) * 0.4f : 0.0f;
        FX4ProcessBlock b{left.data(), right.data(), kFrames, beat - std::floor(beat), bps};
        fx.process(b);
        beat += double(bps) * kFrames / kRate + (block % 97 == 0 ? 0.01 : 0.0); // phase jumps
        for (uint32_t i = 0; i < kFrames; ++i)
            if (!std::isfinite(left[i]) || std::fpclassify(left[i]) == FP_SUBNORMAL || left[i] < -1.0f ||
                left[i] > 2.0f)
                ++bad;
        switch (random() % 10) {
        case 0: fx.setKnob(int32_t(random() % 5), unit(random)); break;
        case 1: fx.setButton(int32_t(random() % 5), int32_t(random() % 2)); break;
        case 2: fx.setGroupMode(random() % 3 == 0); break;
        case 3: fx.resetLfo(); break;
        default: break;
        }
    }
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(bad, 0u);
}
