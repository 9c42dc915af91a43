#include "libs/fx4/Bouncer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "libs/fx4/BounceMappings.h"
#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BeatTransport.h"

// The Bouncer is heard through the time code of the input: an output
// sample read back as code names the input frame it was recorded from, so
// a run of output at rate 1 has a constant offset (frame - source): 0 while
// the output is the live input or a fresh capture played as it is
// recorded, and the distance between a capture and the bounce that
// restarted it for a repeat. The right channel carries a level per
// sixteenth and names the sixteenth a repeat came from.

namespace {

using namespace Hcy::FX4;
using TestSupport::BeatTransport;

constexpr float kRate = 44100.0f;
constexpr int64_t kFade = 309;        // 7 ms at 44.1 kHz
constexpr int64_t kEighth120 = 11025; // an eighth at 120 beats per minute

double lookAhead(float rate, double bps) { return std::rint(rate * 0.007) * bps / rate; }

struct Settings {
    float rate = kRate;
    float speed = 0.5f;
    float filter = 1.0f;
    float transp = 0.5f;
    float dryWet = 1.0f;
    int32_t x2 = 0;
    int32_t aut = 0;
    int32_t on = 0;
};

// Made and set as a slot does: rate, form, values, activate.
std::unique_ptr<Bouncer> makeBouncer(const Settings& s = {})
{
    auto fx = std::make_unique<Bouncer>();
    fx->setSampleRate(s.rate);
    fx->setGroupMode(false);
    fx->setKnob(1, s.speed);
    fx->setKnob(2, s.filter);
    fx->setKnob(3, s.transp);
    fx->setKnob(4, s.dryWet);
    fx->setButton(1, s.x2);
    fx->setButton(2, s.aut);
    fx->setButton(4, s.on);
    fx->activate();
    return fx;
}

// Runs to `delay` frames (rounded up to a block) after the next eighth
// boundary the effect sees and switches on; returns the switch-on frame.
int64_t switchOnAfterBoundary(FX4Effect& fx, BeatTransport& beat, int64_t delay, int32_t button = 4)
{
    const auto moves = beat.gridMoves(beat.frame() + 1, beat.frame() + int64_t(beat.sampleRate()) * 8,
                                      lookAhead(beat.sampleRate(), beat.beatsPerSecond()), 2);
    beat.runTo(fx, moves.at(0) + delay);
    const int64_t on = beat.frame();
    fx.setButton(button, 1);
    return on;
}

// The offsets of the repeats in [from, to): plateaus away from the live input.
std::vector<double> repeatOffsets(const BeatTransport& beat, int64_t from, int64_t to, double gain = 1.0,
                                  int64_t minLength = 64)
{
    std::vector<double> offsets;
    for (const auto& p : beat.plateaus(from, to, gain, minLength))
        if (p.offset > 50.0) offsets.push_back(p.offset);
    return offsets;
}

// Where the output leaves one plateau for the next through a crossfade:
// a bounce when the next is a repeat, a capture when a repeat turns into
// the live input.
struct Change {
    int64_t frame;
    double from;
    double to;
};
std::vector<Change> changes(const BeatTransport& beat, int64_t from, int64_t to)
{
    std::vector<Change> found;
    const auto runs = beat.plateaus(from, to);
    for (size_t i = 1; i < runs.size(); ++i)
        if (runs[i].begin - runs[i - 1].end < 2 * kFade) found.push_back({runs[i - 1].end, runs[i - 1].offset, runs[i].offset});
    return found;
}

// The first repeat after `from`: the bounce frame and the frame the
// capture it repeats began at.
struct Repeat {
    int64_t bounce = -1;
    int64_t capture = -1;
    double offset = 0.0;
};
Repeat firstRepeat(const BeatTransport& beat, int64_t from, int64_t to)
{
    Repeat r;
    for (const Change& c : changes(beat, from, to)) {
        if (c.to <= 50.0) continue;
        r.bounce = c.frame;
        r.offset = c.to;
        r.capture = c.frame - int64_t(std::llround(c.to));
        break;
    }
    return r;
}

// Frames at which a repeat turned into the live input: fresh captures.
std::vector<int64_t> returnsToLive(const BeatTransport& beat, int64_t from, int64_t to)
{
    std::vector<int64_t> frames;
    for (const Change& c : changes(beat, from, to))
        if (std::fabs(c.to) < 2.0 && c.from > 50.0) frames.push_back(c.frame);
    return frames;
}

bool sameAsInput(const BeatTransport& beat, int64_t from, int64_t to)
{
    for (int64_t n = from; n < to; ++n) {
        float l, r;
        beat.inputAt(n, l, r);
        if (beat.left[size_t(n)] != l || beat.right[size_t(n)] != r) {
            ADD_FAILURE() << "frame " << n << ": " << beat.left[size_t(n)] << " for " << l;
            return false;
        }
    }
    return true;
}

class BouncerTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(BouncerTest, EveryBuildOffersItUnderType37)
{
    for (int32_t build = 0; build <= 2; ++build) {
        const FX4EffectFactory& factory = effectFactoryOfBuild(build);
        ASSERT_EQ(factory.getStaticProperties(BouncerType), &Bouncer::staticProperties()) << build;
        std::unique_ptr<FX4Effect> fx(factory.getStaticProperties(BouncerType)->createInstance());
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->typeIndex(), 37);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(fx.get()) % 16, 0u);
    }
}

TEST_F(BouncerTest, LabelsAndValueTextsAndTheResetButtonChangesNothing)
{
    Bouncer fx;
    const char* knobs[] = {"BOUNCER", "SPEED", "FILTER", "TRANSP", "D/W"};
    const char* buttons[] = {"ON", "x2", "AUT", "RST", "ON"};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(fx.getKnobName(i), knobs[i]);
        EXPECT_STREQ(fx.getButtonName(i), buttons[i]);
    }
    for (int32_t outside : {-1, 5, 40}) {
        EXPECT_STREQ(fx.getKnobName(outside), "");
        EXPECT_STREQ(fx.getButtonName(outside), "");
    }
    char text[FX4Effect::kValueTextSize];
    fx.knobValues[1].store(0.5f);
    fx.getValueText(1, text, sizeof text);
    EXPECT_STREQ(text, "50");

    // Two effects played alike, one given RST presses on the way: the same
    // samples, bit for bit.
    auto plain = makeBouncer({.speed = 0.7f, .aut = 1});
    auto pressed = makeBouncer({.speed = 0.7f, .aut = 1});
    BeatTransport a(kRate, 123.0), b(kRate, 123.0);
    a.runSeconds(*plain, 0.3);
    b.runSeconds(*pressed, 0.3);
    switchOnAfterBoundary(*plain, a, 0);
    switchOnAfterBoundary(*pressed, b, 0);
    for (int i = 0; i < 20; ++i) {
        pressed->setButton(3, i % 2);
        a.runSeconds(*plain, 0.1);
        b.runSeconds(*pressed, 0.1);
    }
    ASSERT_EQ(a.left.size(), b.left.size());
    EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)), 0);
}

TEST_F(BouncerTest, SpeedAndX2SetTheBounceRateAgainstTheTempo)
{
    const struct {
        double bpm;
        float speed;
        int32_t x2;
        double perSecond;
    } cases[] = {
        {120.0, 0.5f, 0, 4.0},      // an eighth
        {120.0, 0.5f, 1, 8.0},      // a sixteenth
        {120.0, 0.49f, 0, 4.0},     // the centre is wide
        {120.0, 0.0f, 0, 1.0},      // one per two beats
        {120.0, 0.0f, 1, 1.0},
        {120.0, 0.7625f, 0, 38.5},  // s = 0.5
        {120.0, 0.7625f, 1, 41.5},
        {90.0, 0.5f, 0, 3.0},
        {90.0, 0.25f, 0, 3.0 - 2.25 * 0.45 / 0.95}, // s = -0.45 / 0.95 towards 0.75
    };
    for (const auto& c : cases) {
        auto fx = makeBouncer({.speed = c.speed, .x2 = c.x2});
        BeatTransport beat(kRate, c.bpm);
        beat.runSeconds(*fx, 0.3);
        const int64_t on = switchOnAfterBoundary(*fx, beat, 0);
        beat.runSeconds(*fx, 4.5);
        const auto offsets = repeatOffsets(beat, on, beat.frame());
        ASSERT_GE(offsets.size(), 2u) << c.bpm << " " << c.speed;
        // Each repeat starts one bounce period after the one before (the
        // phase adds up in 32-bit floats: within 0.1 %).
        const double expected = double(kRate) / c.perSecond;
        EXPECT_NEAR(offsets[0], expected, 2.0 + expected * 1e-3) << c.bpm << " " << c.speed << " x2 " << c.x2;
        for (size_t i = 1; i < offsets.size(); ++i)
            EXPECT_NEAR(offsets[i] - offsets[i - 1], expected, 2.0 + expected * 1e-3)
                << c.bpm << " " << c.speed << " x2 " << c.x2;
    }
}

TEST_F(BouncerTest, ASwitchOnStartsAtOnceInTheEarlyWindowAndElseAtTheNextEighth)
{
    const struct {
        double ms;
        bool atOnce;
    } cases[] = {{0.0, true}, {60.0, true}, {95.0, true}, {110.0, false}, {200.0, false}};
    for (const auto& c : cases) {
        auto fx = makeBouncer();
        BeatTransport beat(kRate, 120.0, 0.1);
        beat.runSeconds(*fx, 0.4);
        const int64_t on = switchOnAfterBoundary(*fx, beat, int64_t(c.ms * 44.1));
        beat.runSeconds(*fx, 1.0);
        const auto moves = beat.gridMoves(on + 1, beat.frame(), lookAhead(kRate, 2.0), 2);
        const int64_t expected = c.atOnce ? on : moves.at(0);
        const Repeat r = firstRepeat(beat, on, beat.frame());
        EXPECT_NEAR(double(r.capture), double(expected), 4.0) << c.ms << " ms";
        EXPECT_NEAR(r.offset, double(kEighth120), 2.0) << c.ms << " ms";
        // Until then the input passes unchanged.
        EXPECT_TRUE(sameAsInput(beat, on, expected)) << c.ms << " ms";
    }
}

TEST_F(BouncerTest, WithinTheStartupTimeASwitchOnWaitsForItsEnd)
{
    // A switch already on at activation or pressed during the 156 ms: at the
    // end of the startup time (frame 6879) it starts at once when a boundary
    // opened the window less than 100 ms before, else at the next boundary.
    const struct {
        double startBeat;
        int64_t pressedAt; // -1: on before activation
        bool atStartupEnd;
    } cases[] = {
        {0.0, -1, false},  // the first sample's boundary is 156 ms old
        {0.0, 2560, false},
        {0.246, -1, true}, // a boundary about 120 ms in
        {0.246, 1280, true},
    };
    for (const auto& c : cases) {
        auto fx = makeBouncer({.on = c.pressedAt < 0 ? 1 : 0});
        BeatTransport beat(kRate, 120.0, c.startBeat);
        if (c.pressedAt >= 0) {
            beat.runTo(*fx, c.pressedAt);
            fx->setButton(4, 1);
        }
        beat.runSeconds(*fx, 1.0);
        const auto moves = beat.gridMoves(6880, beat.frame(), lookAhead(kRate, 2.0), 2);
        const int64_t expected = c.atStartupEnd ? 6879 : moves.at(0);
        const Repeat r = firstRepeat(beat, kFade, beat.frame());
        EXPECT_NEAR(double(r.capture), double(expected), 4.0) << c.startBeat << " " << c.pressedAt;
        EXPECT_TRUE(sameAsInput(beat, kFade, std::min<int64_t>(expected, 6879)));
    }
}

TEST_F(BouncerTest, AutCapturesEveryEightSixteenthsFromTheStartAndWithoutItOnlyAtTheStart)
{
    // 2.9 bounces per second, so that no bounce falls on a capture.
    for (int32_t aut : {1, 0}) {
        auto fx = makeBouncer({.speed = 0.3f, .aut = aut});
        BeatTransport beat(kRate, 120.0, 0.3);
        beat.runSeconds(*fx, 0.4);
        const int64_t on = switchOnAfterBoundary(*fx, beat, 1000);
        beat.runSeconds(*fx, 5.5);
        const auto sixteenths = beat.gridMoves(on + 1, beat.frame(), lookAhead(kRate, 2.0), 4);
        const auto captures = returnsToLive(beat, on + 2000, beat.frame());
        if (!aut) {
            EXPECT_TRUE(captures.empty()) << captures.size();
            // The one capture is repeated all along: each repeat starts a
            // bounce period further from it.
            const auto offsets = repeatOffsets(beat, on, beat.frame());
            ASSERT_GE(offsets.size(), 10u);
            for (size_t i = 1; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i] - offsets[i - 1], offsets[0], 20.0) << i;
            continue;
        }
        // Steps 8, 16, 24, 0 (of the next cycle) and 8 again.
        ASSERT_EQ(captures.size(), 5u);
        for (size_t i = 0; i < captures.size(); ++i) {
            const int64_t step = sixteenths.at(8 * i + 7);
            EXPECT_NEAR(double(captures[i]), double(step), 3.0) << "capture " << i;
            // Its repeat plays that capture's sixteenth.
            const Repeat r = firstRepeat(beat, captures[i] + 100, beat.frame());
            const int64_t inRepeat = r.bounce + 3000;
            EXPECT_NEAR(double(r.capture), double(step), 3.0) << "capture " << i;
            EXPECT_NEAR(beat.right[size_t(inRepeat)], beat.marker(step + 3000), 1e-5) << "capture " << i;
        }
    }
}

TEST_F(BouncerTest, ASwitchOffCancelsAStartWaitingForItsBoundary)
{
    auto fx = makeBouncer();
    BeatTransport beat(kRate, 120.0);
    beat.runSeconds(*fx, 0.4);
    const int64_t on = switchOnAfterBoundary(*fx, beat, int64_t(110 * 44.1)); // too late: pending
    beat.runSeconds(*fx, 0.02);
    fx->setButton(4, 0);
    beat.runSeconds(*fx, 3.0);
    // The boundary passes and the input stays as it is: no repeats while off.
    EXPECT_TRUE(sameAsInput(beat, on, beat.frame()));
}

TEST_F(BouncerTest, SwitchedOnAgainWhileTheRunGoesOnTheRepeatsComeBack)
{
    // A switch-off moves the repeats out; a switch-on within the 32
    // sixteenths of the run, or within the window of a start already made,
    // brings them back (in the window without a second capture).
    enum First { AtStartupEnd, ByHand };
    const struct {
        First first;
        int32_t aut;
        int64_t offAfter;   // frames after the first start
        bool sameWindow;    // on again before the window closes
    } cases[] = {
        {AtStartupEnd, 0, 44100, false},
        {AtStartupEnd, 1, 44100, false},
        {ByHand, 0, 30000, false},
        {ByHand, 1, 30000, false},
        {ByHand, 0, 1000, true},
    };
    for (const auto& c : cases) {
        auto fx = makeBouncer({.aut = c.aut, .on = c.first == AtStartupEnd ? 1 : 0});
        BeatTransport beat(kRate, 120.0);
        int64_t first = 10752; // the eighth after the startup time
        if (c.first == ByHand) {
            beat.runSeconds(*fx, 0.4);
            first = switchOnAfterBoundary(*fx, beat, 200); // in the window: it started this window
        }
        beat.runTo(*fx, first + c.offAfter);
        fx->setButton(4, 0);
        int64_t on;
        if (c.sameWindow) {
            beat.run(*fx, 1000);
            on = beat.frame();
            fx->setButton(4, 1);
        } else {
            beat.runSeconds(*fx, 0.3);
            on = switchOnAfterBoundary(*fx, beat, 200);
        }
        beat.runSeconds(*fx, 1.5);
        ASSERT_GE(repeatOffsets(beat, first, on).size(), c.sameWindow ? 0u : 1u);
        const auto offsets = repeatOffsets(beat, on + kFade, beat.frame());
        ASSERT_FALSE(offsets.empty()) << c.first << " AUT " << c.aut << ": the repeats stay silent";
        const Repeat r = firstRepeat(beat, on, beat.frame());
        if (c.sameWindow) {
            // The first capture goes on.
            EXPECT_NEAR(double(r.capture), double(first), 4.0);
        } else if (!c.aut) {
            // A fresh capture at the switch-on, repeated an eighth later.
            EXPECT_NEAR(double(r.capture), double(on), 4.0);
        }
    }
}

TEST_F(BouncerTest, ARateChangeBetweenBlocksNeverRestartsTheVoiceJustStarted)
{
    // The last phase step is taken again at every block start (the tempo
    // update) and with every SPEED change. When that step made a bounce, a
    // second bounce would restart the voice left behind a sample earlier,
    // at full level, from the capture's start: a jump in the output. Bounces
    // fall on the last frame of a block now and then over these runs.
    const struct {
        float speed;
        double seconds;
        bool turnKnob;
    } cases[] = {{1.0f, 8.0, false}, {0.7625f, 20.0, false}, {0.9f, 8.0, true}};
    for (const auto& c : cases) {
        auto fx = makeBouncer({.speed = c.speed});
        BeatTransport beat(kRate, 120.0);
        beat.runSeconds(*fx, 0.4);
        const int64_t on = switchOnAfterBoundary(*fx, beat, 0);
        std::mt19937 random(5);
        for (int64_t end = beat.frame() + int64_t(c.seconds * kRate); beat.frame() < end;) {
            beat.run(*fx, 128);
            if (c.turnKnob) fx->setKnob(1, c.speed + 0.01f * float(random() % 5));
        }
        double largest = 0.0;
        int64_t at = 0;
        for (int64_t n = on + kFade + 1; n < beat.frame(); ++n) {
            const double step = std::fabs(beat.sourceAt(n) - beat.sourceAt(n - 1));
            if (step > largest) largest = step, at = n;
        }
        // A crossfade moves the code by a period over 7 ms (with the
        // filter's ringing on top); a restart jumps by the whole period.
        const double period = kRate / double(BounceMappings::bounceRate(2.0f, 2.0f, BounceMappings::speedPosition(c.speed),
                                                                         BounceMappings::speedPosition(c.speed) * BounceMappings::speedPosition(c.speed), 0.0f));
        EXPECT_LT(largest, 5.0 + period / 10.0) << c.speed << " at frame " << at;
    }
}

TEST_F(BouncerTest, TranspResamplesEachRepeatAtTheRatioItsBounceTook)
{
    const struct {
        float transp;
        double ratio;
    } cases[] = {{0.0f, 0.12499979}, {0.33f, 0.5}, {0.5f, 1.0}, {0.505f, 1.0}, {0.75f, 1.6644}, {1.0f, 8.0000134}};
    for (const auto& c : cases) {
        auto fx = makeBouncer({.transp = c.transp});
        BeatTransport beat(kRate, 120.0);
        beat.runSeconds(*fx, 0.4);
        const int64_t on = switchOnAfterBoundary(*fx, beat, 0);
        beat.runSeconds(*fx, 0.6);
        const int64_t bounce = on + kEighth120 - 1;
        // The repeat reads the capture from its start at the ratio, never
        // ahead of the recording: at 8 it reaches the live input after
        // 11025 / 7 frames.
        EXPECT_NEAR(beat.slope(bounce + 400, bounce + 1400), c.ratio, c.ratio * 2e-4) << c.transp;
        EXPECT_NEAR(beat.sourceAt(bounce + 400) - double(on), 400.0 * c.ratio, 2.0 * c.ratio + 0.5) << c.transp;
    }

    // A repeat keeps its ratio when TRANSP turns; the next bounce takes the new.
    auto fx = makeBouncer({.transp = 0.0f});
    BeatTransport beat(kRate, 120.0);
    beat.runSeconds(*fx, 0.4);
    const int64_t on = switchOnAfterBoundary(*fx, beat, 0);
    beat.runTo(*fx, on + kEighth120 + 2000);
    fx->setKnob(3, 0.5f);
    beat.runSeconds(*fx, 0.5);
    EXPECT_NEAR(beat.slope(on + kEighth120 + 2500, on + 2 * kEighth120 - 100), 0.12499979, 1e-3);
    EXPECT_NEAR(beat.slope(on + 2 * kEighth120 + 500, on + 3 * kEighth120 - 100), 1.0, 1e-3);
}

TEST_F(BouncerTest, FilterLowPassesTheRepeatsAndStaysStableAtTheTop)
{
    // A 5 kHz tone through repeats at three cutoffs; FILTER 1 asks for a
    // coefficient above 1.9 at 44.1 kHz, where the filter would diverge.
    const double tone = 5000.0;
    const struct {
        float filter;
        double low, high; // output RMS relative to the input's
    } cases[] = {{1.0f, 0.5, 1.5}, {0.5f, 0.0, 0.1}, {0.0f, 0.0, 0.002}};
    for (const auto& c : cases) {
        auto fx = makeBouncer({.filter = c.filter});
        BeatTransport beat(kRate, 120.0);
        beat.setInput([&](int64_t n, float& l, float& r) {
            l = float(0.5 * std::sin(2.0 * std::numbers::pi * tone * double(n) / kRate));
            r = -l;
        });
        beat.runSeconds(*fx, 0.4);
        const int64_t on = switchOnAfterBoundary(*fx, beat, 0);
        beat.runSeconds(*fx, 10.0);
        double sum = 0.0;
        int64_t count = 0;
        for (int64_t n = on + 2 * kFade; n < beat.frame(); ++n, ++count) sum += double(beat.left[size_t(n)]) * beat.left[size_t(n)];
        const double rms = std::sqrt(sum / double(count)) / (0.5 / std::sqrt(2.0));
        EXPECT_GE(rms, c.low) << c.filter;
        EXPECT_LE(rms, c.high) << c.filter;
    }
}

TEST_F(BouncerTest, DryWetBalancesInputAndRepeatsAndEveryLevelMovesIn7Ms)
{
    auto fx = makeBouncer({.dryWet = 0.5f});
    BeatTransport beat(kRate, 120.0);
    beat.runSeconds(*fx, 0.4);
    const int64_t on = switchOnAfterBoundary(*fx, beat, 0);
    beat.runTo(*fx, on + kEighth120 + 3000);
    // Until the first bounce the repeat is the capture as it is recorded:
    // 0.75 + 0.75 of the input.
    int64_t bounce = on + 2 * kFade;
    while (std::fabs(beat.left[size_t(bounce)] - 1.5 * double(BeatTransport::code(bounce))) < 1e-6) ++bounce;
    EXPECT_NEAR(double(bounce), double(on + kEighth120), 2.0);
    const int64_t off = beat.frame();
    fx->setButton(4, 0);
    beat.runSeconds(*fx, 0.1);
    // D/W 0.5: wet (2 - v) v = 0.75, dry 1 - v^2 = 0.75. Within a repeat the
    // output is 0.75 of the repeat and 0.75 of the input.
    const auto expected = [&](int64_t n, double wet, double dry) {
        return wet * double(BeatTransport::code(on + (n - bounce))) + dry * double(BeatTransport::code(n));
    };
    for (int64_t n = bounce + kFade + 10; n < off; n += 97)
        EXPECT_NEAR(beat.left[size_t(n)], expected(n, 0.75, 0.75), 2e-7) << n;
    // Switched off, the wet level falls to 0 and the dry rises to 1 along 7 ms.
    for (int64_t k = 1; k < 400; k += 7) {
        const double moved = std::min(double(k) / (kRate * 0.007), 1.0);
        EXPECT_NEAR(beat.left[size_t(off + k - 1)], expected(off + k - 1, 0.75 * (1.0 - moved), 0.75 + 0.25 * moved), 2e-7)
            << k;
    }
    EXPECT_TRUE(sameAsInput(beat, off + kFade, beat.frame()));

    // At D/W 0 the effect switched on leaves the input as it is.
    auto dry = makeBouncer({.dryWet = 0.0f, .aut = 1});
    BeatTransport plain(kRate, 120.0);
    plain.runSeconds(*dry, 0.4);
    const int64_t start = switchOnAfterBoundary(*dry, plain, 0);
    plain.runSeconds(*dry, 3.0);
    EXPECT_TRUE(sameAsInput(plain, start, plain.frame()));
}

TEST_F(BouncerTest, TheGroupFormPlaysKnobZeroAsSpeedAndKeepsTheSingleFormsValues)
{
    // Single form values that the group form must not hear: slow bounces,
    // three octaves down, a closed filter, half dry.
    auto fx = makeBouncer({.speed = 0.0f, .filter = 0.0f, .transp = 0.0f, .dryWet = 0.5f, .x2 = 1, .aut = 1});
    fx->setGroupMode(true);
    fx->setKnob(0, 0.7625f); // 38.5 bounces per second
    BeatTransport beat(kRate, 120.0);
    beat.runSeconds(*fx, 0.4);
    const int64_t on = switchOnAfterBoundary(*fx, beat, 0, 0);
    beat.runSeconds(*fx, 2.0);
    // Repeats at rate 1 through the open filter, all wet (else no plateaus),
    // one after the other from the one capture (AUT would restart them).
    const auto offsets = repeatOffsets(beat, on, beat.frame());
    ASSERT_GE(offsets.size(), 10u);
    for (size_t i = 1; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i] - offsets[i - 1], kRate / 38.5, 2.0) << i;
    // Button 4 is not the switch in the group form.
    fx->setButton(4, 0);
    beat.runSeconds(*fx, 0.3);
    EXPECT_GE(repeatOffsets(beat, beat.frame() - 10000, beat.frame()).size(), 3u);

    // Back in the single form its values apply again: repeats three octaves
    // down, 0.75 of them beside 0.75 of the input (D/W 0.5). The code then
    // moves at 0.75 x 0.125 + 0.75 per frame.
    fx->setGroupMode(false);
    fx->setButton(4, 1);
    const int64_t back = beat.frame();
    beat.runSeconds(*fx, 3.0);
    int windows = 0;
    for (int64_t n = back + 2000; n + 2000 < beat.frame(); n += 1000)
        if (std::fabs(beat.slope(n, n + 1000) - 0.84375) < 0.005) ++windows;
    EXPECT_GE(windows, 20) << "the single form's TRANSP and D/W are heard again";
}

TEST_F(BouncerTest, ACapturePlaysThroughItsBufferThenTheLiveInputUntilTheVoiceAgesOut)
{
    // Stopped at 0 beats per minute after the first repeat began, the voice
    // plays on: the capture at half speed (TRANSP an octave down) to its
    // 131,072nd frame, then the last slot, which the input keeps
    // overwriting. After 10 s the voice is released and fades, halving in
    // 25 ms.
    for (float rate : {44100.0f, 96000.0f}) {
        auto fx = makeBouncer({.rate = rate, .transp = 0.33f});
        BeatTransport beat(rate, 120.0);
        beat.runSeconds(*fx, 0.4);
        const int64_t on = switchOnAfterBoundary(*fx, beat, 0);
        const int64_t eighth = int64_t(rate / 4.0f);
        beat.runTo(*fx, on + eighth + 200);
        beat.setBpm(0.0);
        const double ratio = double(BounceMappings::transpRatio(0.33f));
        const int64_t through = int64_t(131071.0 / ratio);
        beat.runTo(*fx, on + eighth + through + 2000);
        const int64_t bounce = on + eighth - 1;
        for (int64_t k = 1000; k < through - 500; k += 4999)
            EXPECT_NEAR(beat.sourceAt(bounce + k), double(on) + double(k) * ratio, 2.0) << rate << " " << k;
        // No second bounce at the centre of SPEED without a tempo; past the
        // capture's end the output is the live input.
        for (int64_t n = bounce + through + 50; n < beat.frame(); n += 101)
            EXPECT_NEAR(beat.sourceAt(n), double(n), 1.0) << rate << " " << n;
        if (rate != kRate) continue;
        const int64_t released = bounce + 441000;
        beat.runTo(*fx, released + 5000);
        EXPECT_NEAR(beat.left[size_t(released - 100)] / BeatTransport::code(released - 100), 1.0, 1e-3);
        EXPECT_NEAR(beat.left[size_t(released + 1102)] / BeatTransport::code(released + 1102), 0.5, 0.02);
        EXPECT_NEAR(beat.left[size_t(released + 2204)] / BeatTransport::code(released + 2204), 0.25, 0.02);
    }
}

TEST_F(BouncerTest, WithoutATempoSpeedAboveTheCentreStillBounces)
{
    const struct {
        float speed;
        double perSecond; // 0: none
    } cases[] = {{0.5f, 0.0}, {0.2f, 0.0}, {0.7625f, 35.5}, {1.0f, 142.0}};
    for (const auto& c : cases) {
        auto fx = makeBouncer({.speed = c.speed});
        BeatTransport beat(kRate, 120.0);
        beat.runSeconds(*fx, 0.4);
        switchOnAfterBoundary(*fx, beat, 0);
        beat.runSeconds(*fx, 0.01);
        beat.setBpm(0.0);
        const int64_t stopped = beat.frame();
        beat.runSeconds(*fx, 2.0);
        const auto offsets = repeatOffsets(beat, stopped + 2 * kFade, beat.frame());
        if (c.perSecond == 0.0) {
            EXPECT_LE(offsets.size(), 1u) << c.speed;
        } else if (c.perSecond < 100.0) {
            ASSERT_GE(offsets.size(), 20u) << c.speed;
            for (size_t i = 1; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i] - offsets[i - 1], kRate / c.perSecond, 2.0);
        }
        for (int64_t n = stopped; n < beat.frame(); ++n) ASSERT_TRUE(std::isfinite(beat.left[size_t(n)]));
    }
}

TEST_F(BouncerTest, ProcessAndSettersNeitherAllocateNorLeaveTheNormalRange)
{
    // 10,000 blocks at 142 bounces per second with AUT on, knobs, buttons and
    // forms turned between blocks, tempo changes and silence; no allocation,
    // and every output sample finite and never subnormal.
    auto fx = makeBouncer({.speed = 1.0f, .aut = 1, .on = 1});
    constexpr uint32_t kFrames = 128;
    std::vector<float> left(kFrames), right(kFrames);
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    double beat = 0.0;
    uint64_t bad = 0;
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        const float bps = block % 2000 < 1500 ? 2.0f + float(block / 2000) * 0.3f : 0.0f;
        const bool silent = block % 3000 > 2500;
        for (uint32_t i = 0; i < kFrames; ++i) {
            const float x = silent ? 0.0f : std::sin(float(block * kFrames + i) * 0.05f) * 0.8f;
            left[i] = x;
            right[i] = -x * 0.5f;
        }
        FX4ProcessBlock b{left.data(), right.data(), kFrames, beat - std::floor(beat), bps};
        fx->process(b);
        beat += double(bps) * kFrames / kRate;
        for (uint32_t i = 0; i < kFrames; ++i)
            for (float y : {left[i], right[i]})
                if (!std::isfinite(y) || std::fpclassify(y) == FP_SUBNORMAL) ++bad;
        switch (random() % 12) {
        case 0: fx->setKnob(int32_t(random() % 5), unit(random)); break;
        case 1: fx->setButton(int32_t(random() % 5), int32_t(random() % 2)); break;
        case 2: fx->setGroupMode(random() % 4 == 0); break;
        case 3: fx->setButton(4, 1); break;
        default: break;
        }
    }
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(bad, 0u);
}
