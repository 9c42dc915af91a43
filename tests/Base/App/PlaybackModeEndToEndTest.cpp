// A deck's playback mode on the application's own engine, with a track
// loaded and a synthesized record playing into input pair 0 through the null
// device: absolute mode puts the deck on the record's position, internal mode
// lets it play on from where it is while the needle jumps, relative mode
// follows the record's speed from the deck's own position. A deck that stays
// internal is not stopped by its mode's handler.

#include "tests/Base/App/AppDecksRig.h"

#include <gtest/gtest.h>

#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Audio/Timecode/TimecodeMedium.h"
#include "Base/Settings/AudioSettings.h"
#include "tests/support/TimecodeSignal.h"

namespace {

using namespace AppDecksTest;
using namespace EngineControl;

constexpr int32_t kAbsoluteAllowed = 5132; // "Absolute Mode Allowed"

// The record: from 3 s on at speed 1 for 6 s, then the needle 5 s further
// on for 4 s more.
std::string writeRecord(const std::string& folder)
{
    const TimecodeMedium& m = gen2Media()[1];
    TestSupport::Gen2TimecodeSignal::Options o;
    o.sampleRate = kRate;
    o.family = m.family;
    o.carrierHz = m.carrierHz;
    o.codesPerSecond = m.codesPerSecond;
    o.startCode = m.zeroCode + 3000.0;
    TestSupport::Gen2TimecodeSignal signal(o);
    std::vector<float> left(kRate * 10), right(kRate * 10);
    signal.render(left.data(), right.data(), int32_t(kRate * 6));
    signal.jumpTo(signal.code() + 5000.0);
    signal.render(left.data() + kRate * 6, right.data() + kRate * 6, int32_t(kRate * 4));
    TestSupport::StereoSamples interleaved(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    const std::string path = folder + "/record.wav";
    EXPECT_TRUE(TestSupport::writeWavFloat(path, interleaved, kRate));
    return path;
}

struct RecordRig {
    RecordRig()
    {
        const std::string record = writeRecord(rig.dir.path().string());
        rig.app.audio = nullptr;
        rig.audio.reset();
        Hcy::QSA::NullDeviceConfig config = HostTest::pumpedDevice(kBlockFrames, kRate);
        config.inputWavPath = record;
        auto owned = std::make_unique<HostTest::NullHostInterface>(&rig.app, std::move(config));
        host = owned.get();
        rig.audio = std::make_unique<SorvaneAudio>(&rig.app, std::move(owned));
        rig.app.audio = rig.audio.get();
        // Timecode control on: its profile's rate and inputs.
        AudioSettings& settings = rig.app.audioSettings();
        settings.setMode(1);
        settings.setDeviceName(u"Null audio device");
        settings.setSampleRate(int32_t(kRate));
        settings.setInputChannel(0, 0);
        settings.setInputChannel(1, 1);
        EXPECT_TRUE(rig.audio->startInterface());
        EXPECT_TRUE(rig.audio->openAudioDevice());
    }
    ~RecordRig()
    {
        rig.audio->stopAudioDevice();
        rig.app.audioSettings().setMode(0);
    }
    // Device blocks up to `seconds` of the record.
    void pumpTo(double seconds)
    {
        while (double(blocks) * kBlockFrames / kRate < seconds) {
            ASSERT_TRUE(host->nullDevice()->pumpBlock());
            ++blocks;
        }
    }
    double deckSeconds() { return rig.app.getDeckChannel(0)->getTrackDeck()->getPlayer()->positionSeconds(); }

    Rig rig;
    HostTest::NullHostInterface* host = nullptr;
    int64_t blocks = 0;
};

TEST(PlaybackModeEndToEnd, TheDeckFollowsTheRecordAbsolutelyThenPlaysOnInternallyThenFollowsItsSpeed)
{
    RecordRig r;
    Rig& rig = r.rig;
    ASSERT_TRUE(rig.load(0, rig.storeSine(440.0, 20.0)));
    rig.setInt(kAssignDeckToScratchControl, 0, 0);
    r.pumpTo(0.05);
    ASSERT_EQ(rig.value(kAbsoluteAllowed, 0), 1.0);

    // Timecode modes need a locked record: before, the input sends its
    // decks to internal. Absolute: the deck is where the needle is.
    for (double t = 0.1; t < 2.0 && rig.value(kScratchMonitorTimecodeOk, 0) == 0.0; t += 0.01) r.pumpTo(t);
    ASSERT_EQ(rig.value(kScratchMonitorTimecodeOk, 0), 1.0);
    rig.setInt(kPlaybackMode, 0, 0);
    r.pumpTo(2.5);
    ASSERT_EQ(rig.value(kPlaybackMode, 0), 0.0);
    EXPECT_NEAR(r.deckSeconds(), 5.5, 0.05);
    r.pumpTo(4.0);
    EXPECT_NEAR(r.deckSeconds(), 7.0, 0.05);

    // Internal: the record is moving, so the deck plays, on from its own
    // position; the needle's jump at 6 s takes it nowhere.
    rig.setInt(kPlaybackMode, 0, 2);
    r.pumpTo(4.1);
    EXPECT_EQ(rig.value(kDeckPlay, 0), 1.0);
    r.pumpTo(8.0);
    ASSERT_EQ(rig.value(kPlaybackMode, 0), 2.0);
    EXPECT_NEAR(r.deckSeconds(), 11.0, 0.05);

    // Relative: stopped internally, the deck moves again at the record's
    // speed, from where it stood rather than from the needle (16 s).
    rig.setInt(kDeckPlay, 0, 0);
    r.pumpTo(8.2);
    const double stood = r.deckSeconds();
    r.pumpTo(8.5);
    EXPECT_NEAR(r.deckSeconds(), stood, 0.001) << "stopped";
    rig.setInt(kPlaybackMode, 0, 1);
    r.pumpTo(9.5);
    ASSERT_EQ(rig.value(kPlaybackMode, 0), 1.0);
    EXPECT_NEAR(r.deckSeconds(), stood + 1.0, 0.05);
}

// The engine's first control pass hands every control to its handler once,
// the playback mode too, though nobody changed it. A deck loaded and started
// before that pass (the device opened after the DJ pressed play) stays
// internal: it is no switch from a timecode mode, so nothing may stop the
// deck while its play button stays on.
TEST(PlaybackModeEndToEnd, ADeckStartedBeforeTheEnginesFirstBlockKeepsPlaying)
{
    Rig rig;
    ASSERT_TRUE(rig.mixer().loadIntoDeck(0, rig.storeSine(440.0, 5.0).get()));
    rig.drainLoadThread();
    rig.setInt(kAssignDeckToScratchControl, 0, 0);
    rig.setInt(MixerControl::kPlayPause, 0, 1);
    // Half a second of engine blocks, the first of them the first pass.
    rig.render(int(0.5 * kRate / kBlockFrames));
    ASSERT_EQ(rig.value(kPlaybackMode, 0), double(kPlaybackModeInternal));
    EXPECT_EQ(rig.value(kDeckPlay, 0), 1.0);
    TrackPlayer& player = *rig.app.getDeckChannel(0)->getTrackDeck()->getPlayer();
    EXPECT_TRUE(player.isMoving());
    EXPECT_NEAR(player.positionSeconds(), 0.5, 0.05);
}

} // namespace
