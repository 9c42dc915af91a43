// What the three reverb cores share: activation without a fade, the same
// output whatever the block size, a long freeze that stays clean and
// bounded, and no heap call in process or the setters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "libs/fxcore/Frostverb.h"
#include "libs/fxcore/HyperverbImpl.h"
#include "libs/fxcore/QX3ReverbImpl.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ReverbDecay.h"
#include "tests/support/SineLevel.h"

namespace {

using namespace Hcy::FXCORE;

constexpr float kRate = 44100.0f;

// Each model behind the same few verbs: the single form, on, a neutral
// tone (flat shelves; Frostverb at COLOR 0.5, ICING 1).
struct QX3 {
    static constexpr float kRampSeconds = 0.025f;
    static constexpr bool kTickFirst = true;
    using Model = QX3ReverbImpl;
    static void configure(Model& m, float size, float dryWet)
    {
        m.setSampleRate(kRate);
        m.setGroupMode(false);
        m.setSizeKnob(size);
        m.setLowPassKnob(1.0f);
        m.setHighPassKnob(0.0f);
        m.setDryWetKnob(dryWet);
        m.setOn(1);
    }
    static void setSize(Model& m, float x) { m.setSizeKnob(x); }
    static void setDryWet(Model& m, float x) { m.setDryWetKnob(x); }
    static void setTone(Model& m, float x) { m.setLowPassKnob(x); }
    static void setFreeze(Model& m, int32_t b) { m.setFreeze(b); }
    static void setOn(Model& m, int32_t b) { m.setOn(b); }
};

struct Hyperverb {
    static constexpr float kRampSeconds = 0.14f;
    static constexpr bool kTickFirst = false; // the ramp steps, then ticks
    using Model = HyperverbImpl;
    static void configure(Model& m, float size, float dryWet)
    {
        m.setSampleRate(kRate);
        m.setGroupMode(false);
        m.setSize(size);
        m.setLowPass(1.0f);
        m.setHighPass(0.0f);
        m.setDryWet(dryWet);
        m.setOn(1);
    }
    static void setSize(Model& m, float x) { m.setSize(x); }
    static void setDryWet(Model& m, float x) { m.setDryWet(x); }
    static void setTone(Model& m, float x) { m.setLowPass(x); }
    static void setFreeze(Model& m, int32_t b) { m.setFreeze(b); }
    static void setOn(Model& m, int32_t b) { m.setOn(b); }
};

struct Frost {
    static constexpr float kRampSeconds = 0.025f;
    static constexpr bool kTickFirst = true;
    using Model = Frostverb;
    static void configure(Model& m, float size, float dryWet)
    {
        m.setSampleRate(kRate);
        m.setGroupMode(false);
        m.setSizeKnob(size);
        m.setColorKnob(0.5f);
        m.setIcingKnob(1.0f);
        m.setDryWetKnob(dryWet);
        m.setOn(1);
    }
    static void setSize(Model& m, float x) { m.setSizeKnob(x); }
    static void setDryWet(Model& m, float x) { m.setDryWetKnob(x); }
    static void setTone(Model& m, float x) { m.setColorKnob(x); }
    static void setFreeze(Model& m, int32_t b) { m.setFreeze(b); }
    static void setOn(Model& m, int32_t b) { m.setOn(b); }
};

template <class T>
class ReverbModels : public testing::Test {};
using Models = testing::Types<QX3, Hyperverb, Frost>;
class ModelNames {
public:
    template <class T>
    static std::string GetName(int)
    {
        if (std::is_same_v<T, QX3>) return "QX3Reverb";
        if (std::is_same_v<T, Hyperverb>) return "Hyperverb";
        return "Frostverb";
    }
};
TYPED_TEST_SUITE(ReverbModels, Models, ModelNames);

std::vector<float> noise(size_t n, uint32_t seed, float amplitude = 0.5f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v) x = value(random);
    return v;
}

TYPED_TEST(ReverbModels, ActivationStartsOnTheTargetsWithoutAFadeFromSilence)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // All dry: from the first sample after activation the output is the
    // input, bit for bit; a glide from 0 would fade the music in over the
    // ramp instead.
    auto model = std::make_unique<typename TypeParam::Model>();
    TypeParam::configure(*model, 0.5f, 0.0f);
    model->activate();
    std::vector<float> l = noise(2000, 1), r = noise(2000, 2);
    const std::vector<float> inL = l, inR = r;
    model->process(l.data(), r.data(), 2000);
    for (size_t n = 0; n < l.size(); ++n) {
        ASSERT_EQ(l[n], inL[n]) << "sample " << n;
        ASSERT_EQ(r[n], inR[n]) << "sample " << n;
    }
}

// The model's output for noise until `quiet`, then silence, with an impulse
// of 1 added to both channels at `impulse` (none when 0); `control` runs
// before each 128-frame block with the block's first sample. The gains do
// not depend on the signal, so the difference of two runs is what the
// impulse alone makes of the state at its sample.
template <class T, class Control>
std::vector<float> playWithImpulse(size_t length, size_t quiet, size_t impulse, Control control, int channel)
{
    auto model = std::make_unique<typename T::Model>();
    T::configure(*model, 0.6f, 0.5f);
    model->activate();
    std::vector<float> l = noise(length, 11), r = noise(length, 12);
    std::fill(l.begin() + long(quiet), l.end(), 0.0f);
    std::fill(r.begin() + long(quiet), r.end(), 0.0f);
    if (impulse) l[impulse] = r[impulse] = 1.0f;
    for (size_t at = 0; at < length; at += 128) {
        control(*model, at);
        model->process(l.data() + at, r.data() + at, int32_t(std::min<size_t>(128, length - at)));
    }
    return channel == 0 ? l : r;
}

} // namespace

TYPED_TEST(ReverbModels, FreezeKeepsTheInputOpenFor125MsThenMutesInputAndDryAndOffLetsTheTailRingOut)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // Probed on the channel whose wet signal cannot answer an impulse in
    // the same sample: there the difference at the impulse is the dry gain.
    const int channel = std::is_same_v<TypeParam, Frost> ? 1 : 0;
    constexpr size_t kPress = 688 * 128; // about 2 s of noise, then FRZ
    const size_t length = kPress + 40000;
    const size_t open = 5512; // 125 ms
    const size_t muted =
        kPress + open + 128 + size_t(rampTicks(kRate, TypeParam::kRampSeconds)) * 128 + 256;
    auto freeze = [](typename TypeParam::Model& m, size_t at) {
        if (at == kPress) TypeParam::setFreeze(m, 1);
    };
    const std::vector<float> base = playWithImpulse<TypeParam>(length, kPress, 0, freeze, channel);
    {
        // Inside the 125 ms the input still feeds the tail and the dry
        // signal still passes.
        const size_t at = kPress + 5000;
        const std::vector<float> probed = playWithImpulse<TypeParam>(length, kPress, at, freeze, channel);
        EXPECT_NEAR(probed[at] - base[at], 1.0f, 1e-5f);
        double tail = 0;
        for (size_t n = at + 1; n < length; ++n) tail += std::fabs(double(probed[n] - base[n]));
        EXPECT_GT(tail, 1.0) << "the input closed too early";
    }
    {
        // Afterwards neither reaches the output: the runs are the same.
        const std::vector<float> probed = playWithImpulse<TypeParam>(length, kPress, muted, freeze, channel);
        for (size_t n = muted; n < length; ++n) ASSERT_EQ(probed[n], base[n]) << "sample " << n - kPress << " after FRZ";
        // While the frozen tail goes on.
        double level = 0;
        for (size_t n = muted; n < length; ++n) level += std::fabs(double(base[n]));
        EXPECT_GT(level / double(length - muted), 1e-3);
    }

    // Switched off: the dry signal passes whole, the input is closed and the
    // tail rings out.
    auto off = [](typename TypeParam::Model& m, size_t at) {
        if (at == kPress) TypeParam::setOn(m, 0);
    };
    const std::vector<float> offBase = playWithImpulse<TypeParam>(length, kPress, 0, off, channel);
    const size_t after = kPress + size_t(rampTicks(kRate, TypeParam::kRampSeconds)) * 128 + 256;
    const std::vector<float> probed = playWithImpulse<TypeParam>(length, kPress, after, off, channel);
    EXPECT_NEAR(probed[after] - offBase[after], 1.0f, 1e-6f);
    for (size_t n = after + 1; n < length; ++n) ASSERT_EQ(probed[n], offBase[n]) << "sample " << n - after;
    double ringing = 0;
    for (size_t n = after; n < after + 4410; ++n) ringing += std::fabs(double(offBase[n]));
    EXPECT_GT(ringing / 4410.0, 1e-3) << "the tail was cut";
}

TYPED_TEST(ReverbModels, AChangeGlidesLinearlyOverItsRampFromTheNextControlTick)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // D/W 0.5 -> 0.75 takes the dry gain from 1 to 0.5. The control tick
    // comes every 128 samples from the first; the change, made before
    // sample 1280, starts at the tick of that sample and lasts the ramp
    // (25 ms: 9 ticks, 140 ms: 48). A model that ticks before it steps
    // moves at the tick's own sample, one that steps first a sample later.
    // Probed with a lone impulse, whose wet part comes later.
    const int channel = std::is_same_v<TypeParam, Frost> ? 1 : 0;
    constexpr size_t kChange = 1280;
    const int32_t ramp = rampTicks(kRate, TypeParam::kRampSeconds) * 128;
    const int32_t shift = TypeParam::kTickFirst ? 1 : 0;
    for (int32_t i : {-1, 0, 1, 2, ramp / 2, ramp - 1, ramp, ramp + 1, ramp + 300}) {
        auto model = std::make_unique<typename TypeParam::Model>();
        TypeParam::configure(*model, 0.6f, 0.5f);
        model->activate();
        const size_t probe = size_t(int32_t(kChange) + i);
        std::vector<float> l(probe + 1, 0.0f), r(probe + 1, 0.0f);
        l[probe] = r[probe] = 1.0f;
        model->process(l.data(), r.data(), int32_t(kChange));
        TypeParam::setDryWet(*model, 0.75f);
        model->process(l.data() + kChange, r.data() + kChange, int32_t(probe + 1 - kChange));
        const float dry = (channel == 0 ? l : r)[probe];
        const double expected = 1.0 - 0.5 * std::clamp(i + shift, 0, ramp) / double(ramp);
        // The first steps exactly, later ones with the float sum's rounding.
        EXPECT_NEAR(dry, expected, i <= 2 ? 1e-6 : 1e-3) << i << " samples after the tick";
    }
}

TYPED_TEST(ReverbModels, TheOutputDoesNotDependOnTheBlockSize)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // Changes land between blocks, at sample counts that all three block
    // sizes share (32, 128 and 441 all divide 56448).
    constexpr size_t kCommon = 56448;
    const size_t length = 4 * kCommon;
    const std::vector<float> inL = noise(length, 3), inR = noise(length, 4);
    std::vector<float> outputs[3][2];
    const size_t blocks[3] = {32, 128, 441};
    for (int b = 0; b < 3; ++b) {
        auto model = std::make_unique<typename TypeParam::Model>();
        TypeParam::configure(*model, 0.4f, 0.6f);
        model->activate();
        std::vector<float> l = inL, r = inR;
        for (size_t at = 0; at < length; at += blocks[b]) {
            if (at == kCommon) {
                TypeParam::setSize(*model, 0.8f);
                TypeParam::setTone(*model, 0.3f);
            }
            if (at == 2 * kCommon) TypeParam::setFreeze(*model, 1);
            if (at == 3 * kCommon) {
                TypeParam::setFreeze(*model, 0);
                TypeParam::setDryWet(*model, 0.2f);
            }
            model->process(l.data() + at, r.data() + at, int32_t(std::min(blocks[b], length - at)));
        }
        outputs[b][0] = std::move(l);
        outputs[b][1] = std::move(r);
    }
    for (int b = 1; b < 3; ++b)
        for (int c = 0; c < 2; ++c)
            for (size_t n = 0; n < length; ++n)
                ASSERT_EQ(outputs[b][c][n], outputs[0][c][n])
                    << "blocks of " << blocks[b] << ", channel " << c << ", sample " << n;
}

TYPED_TEST(ReverbModels, AMinuteOfFreezeAtTheLargestSizeStaysCleanAndDoesNotGrow)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    ASSERT_EQ(Hcy::GP::currentFloatMode(), 0x9F80u);
    auto model = std::make_unique<typename TypeParam::Model>();
    TypeParam::configure(*model, 1.0f, 1.0f);
    model->activate();
    constexpr size_t kBlock = 128;
    const size_t second = size_t(kRate);
    // Two seconds of noise, then FRZ and a minute of silence in.
    std::vector<float> l = noise(2 * second, 5), r = noise(2 * second, 6);
    TestSupport::SampleScan scan;
    for (size_t at = 0; at < l.size(); at += kBlock)
        model->process(l.data() + at, r.data() + at, int32_t(std::min(kBlock, l.size() - at)));
    scan.add(l.data(), l.size());
    scan.add(r.data(), r.size());
    TypeParam::setFreeze(*model, 1);
    std::vector<double> windows; // RMS of each half second
    std::vector<float> bl(kBlock), br(kBlock);
    double sum = 0;
    size_t count = 0;
    for (size_t at = 0; at < 60 * second; at += kBlock) {
        std::fill(bl.begin(), bl.end(), 0.0f);
        std::fill(br.begin(), br.end(), 0.0f);
        model->process(bl.data(), br.data(), kBlock);
        scan.add(bl.data(), kBlock);
        scan.add(br.data(), kBlock);
        for (size_t n = 0; n < kBlock; ++n) sum += double(bl[n]) * bl[n] + double(br[n]) * br[n];
        count += kBlock;
        if (count >= second / 2) {
            windows.push_back(std::sqrt(sum / double(count)));
            sum = 0;
            count = 0;
        }
    }
    EXPECT_EQ(scan.nonFinite, 0u);
    EXPECT_EQ(scan.subnormal, 0u);
    // From the first half second after the input has closed (125 ms and
    // the glide), no half second louder than it by more than 1 dB.
    ASSERT_GT(windows.size(), 100u);
    const double reference = windows[1];
    ASSERT_GT(reference, 1e-4) << "the freeze kept no tail";
    for (size_t w = 1; w < windows.size(); ++w)
        EXPECT_LE(TestSupport::toDb(windows[w] / reference), 1.0) << "half second " << w;
}

TYPED_TEST(ReverbModels, ProcessAndTheSettersNeverTouchTheHeap)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    auto model = std::make_unique<typename TypeParam::Model>();
    TypeParam::configure(*model, 0.7f, 0.5f);
    model->activate();
    std::vector<float> l = noise(128, 7), r = noise(128, 8);
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        // Something moves every block: sizes glide, the tone changes, the
        // freeze and the on switch come and go.
        TypeParam::setSize(*model, float(block % 97) / 96.0f);
        TypeParam::setTone(*model, float(block % 13) / 12.0f);
        if (block % 500 == 0) TypeParam::setFreeze(*model, (block / 500) % 2);
        if (block % 1700 == 0) TypeParam::setOn(*model, (block / 1700) % 3 != 1);
        model->process(l.data(), r.data(), 128);
        if (block % 64 == 0) {
            for (size_t n = 0; n < 128; ++n) l[n] = r[n] = float((n * 37 + block) % 101) / 202.0f - 0.25f;
        }
    }
    EXPECT_TRUE(audio.realTimeSafe());
}
