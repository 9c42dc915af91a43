// What a sample slot takes over from the channel its audio is copied from:
// the gain (by the inverse of the channel gain law) and the deck filter.
#include "tests/Base/Audio/Mixer/Decks/SampleSlotRig.h"

#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "tests/support/TempDir.h"
#include "libs/gp/FileType.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Controls/MappedControlIds.h"

#include <gtest/gtest.h>

#include <cmath>

namespace SampleSlotCopyTests {

struct Source {
    Source()
    {
        player.setOwner(&channel);
        EXPECT_TRUE(slot.registerControls(&controls));
        // Markers: a value the copy did not write stays at these.
        slot.setControlValue(MappedCommand::kFxFilterOn, ControlValue::fromInt(1));
        slot.setControlValue(MappedCommand::kFxFilterAmt, ControlValue::fromFloat(0.625f));
    }
    double value(int32_t id) const { return slot.controlValue(id).value_or(ControlValue::fromFloat(-99.0f)).toDouble(); }

    ControlManager controls;
    BufferedMixerStream channel{u"Channel"};
    BufferedMixerStream player{u"Player"};
    SamplePlayer slot{0, nullptr, nullptr, nullptr};
};

// The slot's "Gain" is (ln g / ln 4 + 1) * 0.5 of where the owning channel's
// gain ramp ends (not where it stands, not the player's own gain), with g at
// least 0.0001 and the result kept in the control's range 0..1.
TEST(SampleSlotChannelSettings, GainIsTheInverseOfTheChannelGainLawOfTheOwnersFinalGain)
{
    struct Case {
        float gain;
        uint32_t advanced;
        double expected;
    };
    for (const Case c : {Case{1.0f, 64, 0.5}, Case{4.0f, 64, 1.0}, Case{0.25f, 64, 0.0}, Case{2.0f, 64, 0.75},
                         Case{0.5f, 64, 0.25}, Case{2.0f, 0, 0.75}, Case{2.0f, 10, 0.75}, Case{0.0f, 64, 0.0},
                         Case{0.0001f, 64, 0.0}, Case{16.0f, 64, 1.0}}) {
        SCOPED_TRACE(::testing::Message() << c.gain << " after " << c.advanced);
        Source s;
        s.player.setGain(0.25f); // the player's own gain does not count
        s.channel.setGain(c.gain);
        s.channel.advanceRamps(c.advanced);
        MixerDeck::copyChannelSettingsToSlot(s.slot, s.player);
        EXPECT_NEAR(s.value(MappedCommand::kMixerGain), c.expected, 1e-5);
    }
    // The raw law inside the range: g = 4^(2v - 1) comes back as v.
    for (const double v : {0.1, 0.3, 0.6, 0.9}) {
        Source s;
        s.channel.setGain(float(std::pow(4.0, 2.0 * v - 1.0)));
        s.channel.advanceRamps(64);
        MixerDeck::copyChannelSettingsToSlot(s.slot, s.player);
        EXPECT_NEAR(s.value(MappedCommand::kMixerGain), v, 1e-5) << v;
    }
}

// With a deck filter unit (kind 7) on the owning stream the slot takes its on
// state and first knob; without one (or with only other units) the slot's
// filter values stay as they were.
TEST(SampleSlotChannelSettings, FilterStateIsCopiedOnlyFromADeckFilterUnit)
{
    {
        Source s;
        FXUnit filter(7);
        filter.setOn(false);
        filter.setSlotKnob(0, 0, 0.3f);
        filter.setSlotKnob(0, 1, 0.9f);
        ASSERT_TRUE(s.channel.addEffect(&filter, [] { return true; }));
        MixerDeck::copyChannelSettingsToSlot(s.slot, s.player);
        EXPECT_EQ(s.slot.controlValue(MappedCommand::kFxFilterOn)->toInt(), 0);
        EXPECT_NEAR(s.value(MappedCommand::kFxFilterAmt), 0.3, 1e-6);
        filter.setOn(true);
        filter.setSlotKnob(0, 0, 0.8f);
        MixerDeck::copyChannelSettingsToSlot(s.slot, s.player);
        EXPECT_EQ(s.slot.controlValue(MappedCommand::kFxFilterOn)->toInt(), 1);
        EXPECT_NEAR(s.value(MappedCommand::kFxFilterAmt), 0.8, 1e-6);
    }
    {
        Source s;
        FXUnit equaliser(5);
        equaliser.setSlotKnob(0, 0, 0.1f);
        FXUnit onPlayerOnly(7);
        onPlayerOnly.setSlotKnob(0, 0, 0.2f);
        ASSERT_TRUE(s.channel.addEffect(&equaliser, [] { return true; }));
        ASSERT_TRUE(s.player.addEffect(&onPlayerOnly, [] { return true; }));
        s.channel.setGain(2.0f);
        MixerDeck::copyChannelSettingsToSlot(s.slot, s.player);
        EXPECT_EQ(s.slot.controlValue(MappedCommand::kFxFilterOn)->toInt(), 1);
        EXPECT_NEAR(s.value(MappedCommand::kFxFilterAmt), 0.625, 1e-6);
        EXPECT_NEAR(s.value(MappedCommand::kMixerGain), 0.75, 1e-5); // the gain is still copied
    }
}

} // namespace SampleSlotCopyTests

namespace SampleSlotCopyTests {

// A track player of the sample kind holding a stream in memory whose frame n
// holds n / 65536 on the left and -n / 65536 on the right.
struct RampPlayer : TrackPlayer {
    explicit RampPlayer(ReaderOption option = ReaderOption::Sample) : TrackPlayer(nullptr, option) {}
    int32_t load(const SmartPtr<ContentCollectionMgr>&, uint32_t) override { return 1; }
    static std::shared_ptr<MemoryAudioStream> ramp(uint32_t frames, uint32_t rate)
    {
        auto stream = std::make_shared<MemoryAudioStream>(rate);
        EXPECT_TRUE(stream->resize(frames));
        for (uint32_t n = 0; n < frames; ++n) {
            stream->leftData()[n] = float(n) / 65536.0f;
            stream->rightData()[n] = -float(n) / 65536.0f;
        }
        return stream;
    }
};

// The copy a slot takes out of a deck reads the player's own stream, block
// by block, from the cue's start for its length (whole frames at the
// stream's rate), across block edges; a range past the end, an empty one or
// a player without a stream copies nothing.
TEST(SampleSlotStreamCopy, ThePlayersStreamIsCopiedFrameExactAcrossBlocksAndNotBeyondItsEnd)
{
    RampPlayer player;
    AudioWavePair out;
    EXPECT_FALSE(player.copyStreamRange(0.0, 10.0, out, nullptr)); // nothing loaded
    std::shared_ptr<MemoryAudioStream> first = RampPlayer::ramp(48000, 48000);
    ASSERT_EQ(player.setStream(first), 0);

    struct Case {
        double startMs, lengthMs;
        uint32_t first, count; // 0 count: refused
    };
    for (const Case c : {Case{0.0, 1000.0, 0, 48000}, Case{20.0, 50.0, 960, 2400}, Case{21.0, 0.5, 1008, 24},
                         Case{999.0, 1.0, 47952, 48}, Case{999.0, 1.5, 0, 0}, Case{-1.0, 10.0, 0, 0},
                         Case{10.0, 0.0, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.startMs << " + " << c.lengthMs);
        const bool copied = player.copyStreamRange(c.startMs, c.lengthMs, out, nullptr);
        EXPECT_EQ(copied, c.count > 0);
        ASSERT_EQ(out.frames(), c.count);
        if (!copied) continue;
        EXPECT_EQ(out.sampleRate(), 48000);
        for (uint32_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(out.left()[i], float(c.first + i) / 65536.0f) << i;
            ASSERT_EQ(out.right()[i], -float(c.first + i) / 65536.0f) << i;
        }
    }
    // Only from the stream the copy was checked against.
    EXPECT_TRUE(player.copyStreamRange(0.0, 10.0, out, first.get()));
    ASSERT_EQ(player.setStream(RampPlayer::ramp(48000, 48000)), 0);
    EXPECT_FALSE(player.copyStreamRange(0.0, 10.0, out, first.get()));
    EXPECT_EQ(out.frames(), 0u);
    EXPECT_TRUE(player.copyStreamRange(0.0, 10.0, out, player.getAudioStream().get()));
    player.unload();
    EXPECT_FALSE(player.copyStreamRange(0.0, 10.0, out, nullptr));
    EXPECT_EQ(out.frames(), 0u);
}

} // namespace SampleSlotCopyTests

namespace SampleSlotCopyTests {

// The same copy out of a 16-bit WAV file opened by the player's own decoder:
// the frames of the range, in order, across the decoder's blocks.
TEST(SampleSlotStreamCopy, ALoopIsCopiedOutOfAWavFileTheDeckOpened)
{
    TestSupport::TempDir dir;
    const std::string path = (dir / "loop.wav").string();
    constexpr uint32_t kFrames = 3 * 44100;
    // Neighbouring frames 300 steps of 16 bits apart: a frame off shows.
    auto sample = [](uint32_t n) { return float(int32_t(n % 200) * 300 - 30000) / 32768.0f; };
    constexpr double kTwoSteps = 2.0 / 32768.0; // the 16-bit round trip
    {
        AudioWavePair pair;
        ASSERT_TRUE(pair.setRateAndResize(kFrames, 44100));
        for (uint32_t n = 0; n < kFrames; ++n) {
            pair.left()[n] = sample(n);
            pair.right()[n] = -sample(n);
        }
        WAVAudioStream out;
        ASSERT_TRUE(out.beginWrite(Hcy::GP::FileName(Hcy::GP::W(path)), 44100, 16));
        ASSERT_EQ(out.writeBlock(pair), kFrames * 4); // bytes: two 16-bit channels
        out.close();
    }
    Hcy::GP::registerStandardFileTypes();
    RampPlayer player;
    ASSERT_EQ(player.loadFile(Hcy::GP::FileName(Hcy::GP::W(path)), nullptr), 0);
    AudioWavePair copy;
    ASSERT_TRUE(player.copyStreamRange(1000.0, 1500.0, copy, player.getAudioStream().get()));
    ASSERT_EQ(copy.frames(), 66150u);
    EXPECT_EQ(copy.sampleRate(), 44100);
    for (uint32_t i = 0; i < copy.frames(); ++i) {
        ASSERT_NEAR(copy.left()[i], sample(44100 + i), kTwoSteps) << i;
        ASSERT_NEAR(copy.right()[i], -sample(44100 + i), kTwoSteps) << i;
    }
    EXPECT_FALSE(player.copyStreamRange(2000.0, 1000.5, copy, nullptr)); // beyond the end
}

} // namespace SampleSlotCopyTests
