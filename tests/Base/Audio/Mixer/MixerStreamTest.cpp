/*
 * Checks a mixer stream without a renderer, making by hand the calls a render makes for each
 * block. Setters only leave a target; takePendingTargets turns it into a ramp and advanceRamps
 * moves it, so a test that skips either call sees the old value. The effect chain and the meters
 * work on the stream's work buffer, which setFormat must size first. The numbers are mostly exact
 * in binary, which is why floats are compared with EXPECT_EQ.
 */
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Mixer/LevelMappingTable.h"
#include "Base/Audio/Mixer/MixerStream.h"
#include "tests/Base/Audio/Mixer/MixerTestStreams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using MixerTest::ProbeEffect;
using MixerTest::Stream;

TEST(MixerStream, SetGainRampsOver64FramesFromWhereItStands)
{
    Stream s;
    EXPECT_EQ(s.gainRamp().value, 1.0f);
    s.setGain(0.5f);
    // Only a target until the render takes it.
    EXPECT_EQ(s.gainRamp().steps, 0);
    EXPECT_EQ(s.gainTarget(), 0.5f);
    s.takePendingTargets();
    // The way to go divided by 64 frames: (0.5 - 1.0) / 64 = -0.0078125.
    EXPECT_EQ(s.gainRamp().step, -0.0078125f);
    EXPECT_EQ(s.gainRamp().steps, 64);
    EXPECT_EQ(s.gainRamp().value, 1.0f);

    s.advanceRamps(32);
    // Halfway: 1.0 - 32 * 0.0078125 = 0.75.
    EXPECT_EQ(s.gainRamp().value, 0.75f);
    EXPECT_EQ(s.gainRamp().steps, 32);
    // The same target again mid-ramp: a new 64-frame ramp from 0.75.
    s.setGain(0.5f);
    s.takePendingTargets();
    EXPECT_EQ(s.gainRamp().value, 0.75f);
    EXPECT_EQ(s.gainRamp().steps, 64);
    // 0.015625 is 1 / 64. Only 0.25 is left to go, so the new step is half the first one.
    EXPECT_EQ(s.gainRamp().step, -0.25f * 0.015625f);
    // Asks for 128 frames with 64 left; the ramp must stop on its target and not run past it.
    s.advanceRamps(128);
    EXPECT_EQ(s.gainRamp().value, 0.5f);
    EXPECT_EQ(s.gainRamp().steps, 0);

    // Equal to where it stands: nothing.
    s.setGain(0.5f);
    s.takePendingTargets();
    // The count of steps tells whether a ramp is running; a finished ramp keeps its old step
    // value.
    EXPECT_EQ(s.gainRamp().steps, 0);
    EXPECT_EQ(s.gainRamp().step, -0.25f * 0.015625f) << "untouched";
}

TEST(MixerStream, BalanceTargets)
{
    const struct {
        // The side turned away from loses the full balance and the other gains half of it: 0.5
        // gives left 1 - 0.5 = 0.5 and right 1 + 0.25 = 1.25.
        float balance, left, right;
    } cases[] = {{0.5f, 0.5f, 1.25f}, {-1.0f, 1.5f, 0.0f}, {1.0f, 0.0f, 1.5f}, {-0.5f, 1.25f, 0.5f}, {0.0f, 1.0f, 1.0f}};
    for (const auto& c : cases) {
        // A new stream for each case, so both sides start from 1.0.
        Stream s;
        s.setBalance(c.balance);
        s.takePendingTargets();
        const GainRamp& l = s.balanceLeft();
        const GainRamp& r = s.balanceRight();
        // Works out where the ramp will end before it moves; with no steps this is just the
        // present value.
        EXPECT_EQ(l.value + float(l.steps) * l.step, c.left) << c.balance;
        EXPECT_EQ(r.value + float(r.steps) * r.step, c.right) << c.balance;
        // An unchanged side starts no ramp.
        EXPECT_EQ(l.steps, c.left == 1.0f ? 0 : 64) << c.balance;
        EXPECT_EQ(r.steps, c.right == 1.0f ? 0 : 64) << c.balance;
        s.advanceRamps(64);
        EXPECT_EQ(s.balanceLeft().value, c.left);
        EXPECT_EQ(s.balanceRight().value, c.right);
    }
    Stream s;
    s.setBalance(NAN);
    s.takePendingTargets();
    EXPECT_EQ(s.balanceLeft().steps, 0) << "NaN is the centre";
}

TEST(MixerStream, EffectChainRunsEnabledEffectsInOrderAndFindsUnitsByType)
{
    Stream s;
    ProbeEffect first(MixerEffect::EQ), second(MixerEffect::Generic);
    FXUnit filter(MixerEffect::Filter);
    FXUnit eqUnit(MixerEffect::EQ);
    bool secondOn = false;
    EXPECT_FALSE(s.addEffect(nullptr, [] { return true; }));
    EXPECT_FALSE(s.addEffect(&first, MixerStream::EnableFunction())) << "an empty enable function would throw";
    ASSERT_TRUE(s.addEffect(&first, [] { return true; }, 11));
    // The enable function is asked again on each processEffects call, so changing secondOn takes
    // effect without touching the chain.
    ASSERT_TRUE(s.addEffect(&second, [&] { return secondOn; }));
    ASSERT_TRUE(s.addEffect(&filter, [] { return true; }));
    ASSERT_TRUE(s.addEffect(&eqUnit, [] { return true; }));
    ASSERT_EQ(s.effects().size(), 4u);
    EXPECT_EQ(s.effects()[0].tag, 11u);

    std::vector<const MixerEffect*> order;
    first.onProcess = [&](AudioWavePair&) { order.push_back(&first); };
    second.onProcess = [&](AudioWavePair&) { order.push_back(&second); };
    s.setFormat(16, 44100);
    s.processEffects(s.getWorkBuffer(), MixerEffectTiming{0.5, 2.0f});
    EXPECT_EQ(order, (std::vector<const MixerEffect*>{&first}));
    secondOn = true;
    s.processEffects(s.getWorkBuffer(), MixerEffectTiming{0.5, 2.0f});
    // The list carries on from the first call: one entry from then, two from now.
    EXPECT_EQ(order, (std::vector<const MixerEffect*>{&first, &first, &second}));
    EXPECT_EQ(first.lastTiming.beatPhase, 0.5);
    EXPECT_EQ(first.lastTiming.tempo, 2.0f);

    EXPECT_EQ(s.findEffect(MixerEffect::Filter), &filter);
    // The search ends at the first effect of the type. That is the probe, which is no FXUnit, so
    // the result is null even though eqUnit stands later in the chain.
    EXPECT_EQ(s.findEffect(MixerEffect::EQ), nullptr) << "the first EQ is no unit";
    EXPECT_EQ(s.findEffect(MixerEffect::FX1), nullptr);
}

TEST(MixerStream, MetersShowPeaksAndClips)
{
    Stream s;
    s.setFormat(8, 44100);
    AudioWavePair& b = s.getWorkBuffer();
    b.clear(8);
    b.left()[3] = -0.5f;
    b.right()[5] = 1.25f;
    s.updateMeters(1.0f, false);
    // Peaks are taken without their sign, so -0.5 reads as 0.5.
    EXPECT_EQ(s.meterLeft().level(), 0.5f);
    // The level is held at 1.0 for a peak of 1.25; the clip flag is what tells that it went over.
    EXPECT_EQ(s.meterRight().level(), 1.0f);
    EXPECT_EQ(s.getMeterLevels().left, LevelTable::instance().lookup(0.5f));
    EXPECT_EQ(s.getMeterLevels().right, 1.0f);
    EXPECT_FALSE(s.getClipFlags().left);
    EXPECT_TRUE(s.getClipFlags().right);
    EXPECT_EQ(s.meterLeft().coefficient(), 0.86f);

    // Inactive and counted only when active: zeros, so the level falls.
    s.updateMeters(1.0f, true);
    // One time unit of fall: 0.5 * 0.86 = 0.43.
    EXPECT_EQ(s.meterLeft().level(), 0.5f * 0.86f);
    s.forceActive();
    s.updateMeters(1.0f, true);
    // The buffer still holds the -0.5, and a peak above the fallen level is shown at once, without
    // a slow rise.
    EXPECT_EQ(s.meterLeft().level(), 0.5f);
}

TEST(MixerStream, OwnerProcessSwitchAndBuffers)
{
    Stream channel, player;
    // A stream without an owner set is its own owner, so the result is not null.
    EXPECT_EQ(player.getOwner(), &player);
    player.setOwner(&channel);
    EXPECT_EQ(player.getOwner(), &channel);
    EXPECT_TRUE(player.isProcessEnabled());
    player.setProcessEnabled(false);
    EXPECT_FALSE(player.isProcessEnabled());

    // Buffered: sized and silent, at the rate.
    BufferedMixerStream buffered(u"Master Buffer", u"Master Section");
    EXPECT_EQ(buffered.name(), Hcy::GP::String(u"Master Buffer"));
    EXPECT_EQ(buffered.group(), Hcy::GP::String(u"Master Section"));
    buffered.setFormat(139, 48000);
    EXPECT_EQ(buffered.blockSize(), 139u);
    EXPECT_EQ(buffered.sampleRate(), 48000u);
    EXPECT_EQ(&buffered.getOutputBuffer(), &buffered.getWorkBuffer());
    EXPECT_EQ(buffered.getWorkBuffer().frames(), 139u);
    EXPECT_EQ(buffered.getWorkBuffer().sampleRate(), 48000);
    EXPECT_TRUE(MixerTest::silent(buffered.getWorkBuffer()));

    // Wrapped: the buffer given, untouched by setFormat; none shows no frames.
    AudioWavePair device;
    ASSERT_TRUE(device.resize(64));
    WrappedMixerStream wrapped;
    EXPECT_EQ(wrapped.getWorkBuffer().frames(), 0u);
    wrapped.setExternalBuffer(&device);
    wrapped.setFormat(128, 44100);
    EXPECT_EQ(&wrapped.getOutputBuffer(), &device);
    EXPECT_EQ(&wrapped.getWorkBuffer(), &device);
    EXPECT_EQ(device.frames(), 64u);
    // The stream notes the block size it was told even though the device buffer keeps its 64
    // frames, so the two can differ.
    EXPECT_EQ(wrapped.blockSize(), 128u);
}
