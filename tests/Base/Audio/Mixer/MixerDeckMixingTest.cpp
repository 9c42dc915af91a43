// The mixer deck's mixing handlers: each control change turned into mixer
// state (levels, gains, headroom, routing mode, deck kinds, direct thru, the
// loop recorder), checked on the state and, where a level is heard, on the
// rendered outputs; and the handlers fired from an armed audio thread.
#include "Base/Audio/Mixer/MixerDeck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "Base/Audio/Mixer/LevelMappingTable.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Audio/Streams/MP4AudioStream.h"
#include "Base/Audio/Streams/MediaDecoders.h"
#include "Base/Audio/Streams/WrapperAudioStream.h"
#include "libs/media/MP3DecoderStream.h"
#include "libs/media/SampleBound.h"
#include "tests/Base/Audio/Mixer/MixerDeckTestParts.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace MixerDeckMixingTests {

using namespace MixerDeckTest;
using namespace EngineControl;
using namespace MixerControl;
using Hcy::GP::String;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// The controls the application registers for the mixer, with the mixer
// deck's handlers bound as the application binds them.
void registerApplicationMixerControls(ControlManager& c, MixerDeck& deck)
{
    const int G = ControlManager::kUIList;
    auto add = [&](const char16_t* name, int32_t id, uint32_t channels, int32_t kind, ControlValue lo, ControlValue hi,
                   ControlValue def) {
        if (Control* control = c.addControl(G, name, id, channels, kind, lo, hi, def))
            control->setCallback(deck.tableHandler(id));
    };
    add(u"Input Select", kInputSelect, 4, 2, I(0), I(1), I(0));
    add(u"Beat Tick", kBeatTick, 4, 4, F(0.0f), F(1.0f), F(0.0f));
    add(u"Deck Flavor", kDeckFlavor, 4, 6, I(0), I(2), I(0));
    add(u"Direct Thru Software State", kDirectThruSoftwareState, 4, 3, I(0), I(1), I(0));
    add(u"Direct Thru Hardware State", kDirectThruHardwareState, 4, 3, I(0), I(2), I(2));
    add(u"Microphone Gain", kMicrophoneGain, 1, 4, F(0.0f), F(1.0f), F(0.0f));
    add(u"Loop Recorder Play/Pause", kLoopRecorderPlayPause, 1, 2, I(0), I(1), I(0));
    add(u"Loop Recorder Del", kLoopRecorderDel, 1, 1, I(0), I(1), I(0));
    add(u"Loop Recorder Size", kLoopRecorderSize, 1, 6, I(0), I(3), I(0));
    add(u"Source Select", kSourceSelect, 1, 6, I(0), I(3), I(0));
    add(u"Loop Recorder Dry/Wet", kLoopRecorderDryWet, 1, 4, F(0.0f), F(1.0f), F(1.0f));
    add(u"Loop Recorder Undo/Redo", kLoopRecorderUndoRedo, 1, 1, I(0), I(1), I(0));
    // Registered by the timecode inputs' owner: which input pair a deck
    // follows and its transport mode.
    c.addControl(G, u"Assign Deck to Scratch Control", kAssignDeckToScratchControl, 4, 6, I(0), I(3), I(0));
    c.addControl(G, u"Playback Mode Int/Rel/Abs", kPlaybackMode, 4, 6, I(0), I(2), I(2));
    c.control(kLoopRecorderRecord)->setCallback(deck.tableHandler(kLoopRecorderRecord));
    c.prepareUpdateLists();
}

// A started mixer deck with the application's mixer controls registered
// before its first start (when it connects them).
struct MixRig : DeckRig {
    MixRig() : DeckRig(false)
    {
        registerApplicationMixerControls(controls(), deck());
        audio->sampleRateChanged(44100);
        // The track decks' commands the engine adapters forward to ("Deck
        // Play", "Tempo") and the channels' "Scratch".
        for (int32_t i = 0; i < 4; ++i) {
            Controllable& d = trackDecks[size_t(i)];
            d.setManager(&controls());
            d.connect(MappedCommand::kDeckPlay, 0);
            d.connect(MappedCommand::kDeckTempo, 0);
            controls().bindChannel(0, uint32_t(i), &d);
            channel(i).owner.connect(MappedCommand::kDeckScratchExternal, 0);
        }
        // The first pass settles what registration marked.
        apply();
    }
    ~MixRig() { deck().shutdown(); }
    ControlManager& controls() { return *engine.getControls(); }
    int32_t intOf(int32_t id, int32_t ch = 0) { return control(id).currentValue(ch).toInt(); }
    float floatOf(int32_t id, int32_t ch = 0) { return float(control(id).currentValue(ch).toDouble()); }
    // One pass of each update list: the handlers of every marked control.
    void apply()
    {
        controls().updateControls(ControlManager::kAudioList);
        controls().updateControls(ControlManager::kUIList);
    }
    void change(int32_t id, int32_t ch, const ControlValue& v)
    {
        set(id, ch, v);
        apply();
    }
    std::array<Controllable, 4> trackDecks{Controllable(u"Deck A", u"Track Deck", nullptr),
                                           Controllable(u"Deck B", u"Track Deck", nullptr),
                                           Controllable(u"Deck C", u"Track Deck", nullptr),
                                           Controllable(u"Deck D", u"Track Deck", nullptr)};
};

// Where a stream's gain ramp ends.
float finalGain(const MixerStream& s) { return s.gainTarget(); }

// ---- levels and gains ----

TEST(MixerDeckMixing, MasterVolumeFollowsTheVolumeCurveClampedAtTheTop)
{
    MixRig rig;
    const struct {
        float v;
        float level;
    } cases[] = {{1.5f, 3.1622777f}, {1.0f, 3.1622777f}, {0.5f, VolumeTable::instance().lookup(0.5f)},
                 {0.0f, 0.0f},       {-0.1f, 0.0f}};
    for (const auto& c : cases) {
        rig.deck().tableHandler(kMasterVolume)(0, F(c.v));
        EXPECT_NEAR(rig.deck().vars().masterLevel.load(), c.level, 1e-3) << c.v;
    }
    // Near unity at the default position (the table is not interpolated).
    rig.deck().tableHandler(kMasterVolume)(0, F(0.75f));
    EXPECT_NEAR(rig.deck().vars().masterLevel.load(), 1.0f, 5e-3);
    // Heard: -10 dB on the master output.
    rig.channel(0).node.amplitude = 0.5f;
    rig.change(kMasterVolume, 0, F(0.5f));
    rig.blocks(3);
    EXPECT_NEAR(peak(rig.out(0)), 0.5f * VolumeTable::instance().lookup(0.5f), 1e-3);
}

TEST(MixerDeckMixing, ChannelGainFollowsFourToTheTwoVMinusOne)
{
    MixRig rig;
    rig.channel(1).node.amplitude = 0.1f;
    const struct {
        float v, gain;
    } cases[] = {{0.0f, 0.25f}, {0.5f, 1.0f}, {1.0f, 4.0f}, {0.75f, 2.0f}};
    for (const auto& c : cases) {
        rig.change(kGain, 1, F(c.v));
        rig.blocks(3); // past the 64-frame ramp and the output limiter's 88-frame look-ahead
        EXPECT_EQ(rig.channel(1).node.gainRamp().value, c.gain) << c.v; // exact, 1.0 included
        EXPECT_NEAR(peak(rig.out(0)), 0.1f * c.gain, 0.01f * 0.1f * c.gain) << c.v;
    }
    // Another deck's gain is its own.
    EXPECT_EQ(finalGain(rig.channel(0).node), 1.0f);
}

TEST(MixerDeckMixing, BalancesAndTheMonitorAndMicrophoneLevels)
{
    MixRig rig;
    rig.change(kDeckBalance, 2, F(-1.0f));
    rig.change(kMasterBalance, 0, F(1.0f));
    rig.blocks(2);
    EXPECT_EQ(rig.channel(2).node.balanceRight().value, 0.0f);
    EXPECT_EQ(rig.deck().masterBuffer().balanceLeft().value, 0.0f);

    rig.change(kMonitorVolume, 0, F(1.0f));
    EXPECT_NEAR(finalGain(rig.deck().monitorBuffer()), 3.1622777f, 2e-3);
    rig.deck().tableHandler(kMonitorVolume)(0, F(1.2f));
    EXPECT_EQ(finalGain(rig.deck().monitorBuffer()), 0.0f);

    rig.change(kMicrophoneGain, 0, F(0.3f));
    EXPECT_FLOAT_EQ(finalGain(rig.deck().microphoneIn()), 0.3f);
    const float otherClick = finalGain(rig.deck().click(2));
    rig.change(kBeatTick, 3, F(0.6f));
    EXPECT_FLOAT_EQ(finalGain(rig.deck().click(3)), 0.6f);
    EXPECT_EQ(finalGain(rig.deck().click(2)), otherClick);
    // A channel beyond the four clicks is ignored.
    rig.deck().tableHandler(kBeatTick)(4, F(0.1f));
}

TEST(MixerDeckMixing, MonitorMixSharesCueAndMaster)
{
    MixRig rig;
    MixerDeck::MixerVars& v = rig.deck().vars();
    rig.change(kMonitorMix, 0, F(0.0f));
    EXPECT_EQ(v.monitorCue.load(), 1.0f);
    EXPECT_EQ(v.monitorMaster.load(), 0.0f);
    rig.change(kMonitorMix, 0, F(1.0f));
    EXPECT_EQ(v.monitorCue.load(), 0.0f);
    EXPECT_EQ(v.monitorMaster.load(), 1.0f);
    rig.change(kMonitorMix, 0, F(0.5f));
    EXPECT_EQ(v.monitorCue.load(), XFade1Table::instance().lookup(0.5f));
    EXPECT_EQ(v.monitorMaster.load(), XFade1Table::instance().lookup(0.5f));
    // Heard on the monitor output (at the monitor volume's default): all
    // cue at 0, so deck A only while it is cued; all master at 1.
    const float monitor = 0.5f * VolumeTable::instance().lookup(0.75f);
    rig.channel(0).node.amplitude = 0.5f;
    rig.channel(0).setMonitorCue(true);
    rig.change(kMonitorMix, 0, F(0.0f));
    rig.blocks(3);
    EXPECT_NEAR(peak(rig.out(1)), monitor, 0.01f * monitor);
    rig.channel(0).setMonitorCue(false);
    rig.blocks(3);
    EXPECT_EQ(peak(rig.out(1)), 0.0f);
    rig.change(kMonitorMix, 0, F(1.0f));
    rig.blocks(3);
    EXPECT_NEAR(peak(rig.out(1)), monitor, 0.01f * monitor);
}

// ---- headroom and mixer mode ----

TEST(MixerDeckMixing, HeadroomLowersMasterAndMonitorInternallyAndEveryOutputExternally)
{
    MixRig rig;
    const float h = float(std::pow(10.0, -3.0 * 0.05));
    rig.change(kAudioRecorderGain, 0, F(1.0f)); // recorder gain 4
    EXPECT_EQ(rig.deck().vars().recorderGain.load(), 4.0f);
    rig.deck().applyHeadroom(h);
    for (int32_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(finalGain(rig.deck().output(i)), i < 2 ? h : 1.0f) << i;
    EXPECT_FLOAT_EQ(finalGain(rig.deck().recordBuffer()), h * 4.0f);
    // Heard: the master 3 dB down, the record bus (the mix) by headroom x 4.
    rig.channel(0).node.amplitude = 0.1f;
    rig.blocks(3);
    EXPECT_NEAR(peak(rig.out(0)), 0.1f * h, 1e-3);
    EXPECT_NEAR(peak(rig.out(2)), 0.1f * h * 4.0f, 2e-3);

    rig.deck().setMixerMode(true);
    for (int32_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(finalGain(rig.deck().output(i)), h) << i;
    rig.blocks(3);
    EXPECT_NEAR(peak(rig.out(0)), 0.1f * h, 1e-3); // deck A on its own output now
    rig.deck().setMixerMode(false);
    for (int32_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(finalGain(rig.deck().output(i)), i < 2 ? h : 1.0f) << i;
}

// ---- decoded overs at the master ----

// A sine of 3 kHz clipped to a square at full scale (+-1.0), the edges a
// loud master is full of. A lossy codec cannot keep them: the decoded wave
// rings past full scale beside each (inter-sample overs: LAME's 128 kbit/s
// MP3 of it peaks at 1.35).
std::vector<float> clippedSquare(uint32_t frames)
{
    std::vector<float> out(frames);
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = std::sin(2.0 * M_PI * 3000.0 * double(i) / 44100.0) >= 0.0 ? 1.0f : -1.0f;
    return out;
}

// The whole of a file through a reader of the decks' (left side).
std::vector<float> decodedLeft(AudioStream& stream, const std::string& path)
{
    std::vector<float> out;
    if (!stream.open(Hcy::GP::String(Hcy::GP::W(path)).c_str())) return out;
    // The block size of the open stream (an MP4's is 2048).
    std::vector<float> left(stream.getBlockFrames()), right(stream.getBlockFrames());
    for (uint32_t n; (n = stream.readBlock(left.data(), right.data())) > 0;) out.insert(out.end(), left.begin(), left.begin() + n);
    stream.close();
    return out;
}

float peakOf(const std::vector<float>& v)
{
    float p = 0.0f;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

// The clipped square as an MP3 of LAME's (128 kbit/s) and an AAC in an M4A
// of libavcodec's, decoded by the decks' readers: the overs are real (above
// 1.0), and within the readers' contract (AudioStream.h: finite, within
// kSampleBound).
struct DecodedSquares {
    DecodedSquares()
    {
        const std::vector<float> square = clippedSquare(3 * 44100);
        TestSupport::Signal signal;
        signal.channels = {square, square};
        const TestSupport::Mp3File mp3 = TestSupport::encodeMp3(signal, {});
        const std::string mp3Path = dir.write("square.mp3", mp3.bytes).string();
        WrapperAudioStream<Hcy::MEDIA::MP3DecoderStream, 1024> mp3Reader;
        fromMp3 = decodedLeft(mp3Reader, mp3Path);

        // The MP4 reader's decoder library is loaded at the program's start.
        started = startMediaDecoders();
        TestSupport::EncodedFile m4a;
        m4a.frames = square.size();
        const std::string m4aPath = (dir.path() / "square.m4a").string();
        written = TestSupport::writeEncoded(m4aPath, m4a, [&](uint64_t frame, uint32_t) { return square[size_t(frame)]; });
        MP4AudioStream m4aReader;
        fromM4a = decodedLeft(m4aReader, m4aPath);
    }
    ~DecodedSquares()
    {
        if (started) stopMediaDecoders();
    }
    TestSupport::TempDir dir;
    bool started = false, written = false;
    std::vector<float> fromMp3, fromM4a;
};

const DecodedSquares& decodedSquares()
{
    static const DecodedSquares made;
    return made;
}

TEST(MixerDeckOvers, DecodedLossyOversArePastFullScaleAndWithinTheReadersBound)
{
    const DecodedSquares& d = decodedSquares();
    ASSERT_TRUE(d.started);
    ASSERT_TRUE(d.written);
    for (const std::vector<float>* decoded : {&d.fromMp3, &d.fromM4a}) {
        ASSERT_GT(decoded->size(), 2u * 44100);
        for (float v : *decoded) ASSERT_TRUE(std::isfinite(v));
        EXPECT_GT(peakOf(*decoded), 1.1f);
        EXPECT_LE(peakOf(*decoded), Hcy::MEDIA::kSampleBound);
    }
}

// What the master makes of `input` played on deck A at the headroom; `lag`
// is the master's latency, found by masterLatency.
struct AtTheMaster {
    std::vector<float> in, out;
    size_t lag = 0;
};

AtTheMaster playedAtTheMaster(const std::vector<float>& input, float headroomDb, bool limiter = true, size_t lag = 0)
{
    MixRig rig;
    rig.deck().applyHeadroom(float(std::pow(10.0, headroomDb * 0.05)));
    if (!limiter) rig.change(7, 0, I(0)); // "Limiter" off: the master's clip alone
    AtTheMaster at;
    at.lag = lag;
    // A little silence first, so that the onset shows where the input begins.
    at.in.assign(4096, 0.0f);
    at.in.insert(at.in.end(), input.begin(), input.end());
    size_t fed = 0;
    rig.channel(0).node.source = [&](AudioWavePair& work) {
        for (uint32_t i = 0; i < work.frames(); ++i, ++fed) {
            const float v = fed < at.in.size() ? at.in[fed] : 0.0f;
            work.left()[i] = v;
            work.right()[i] = v;
        }
    };
    while (at.out.size() < at.in.size()) {
        rig.blocks(1);
        const AudioWavePair& master = rig.out(0);
        at.out.insert(at.out.end(), master.left(), master.left() + master.frames());
    }
    rig.channel(0).node.source = nullptr;
    return at;
}

// The master's latency (the limiter's look-ahead): the delay at which the
// master's output of a quiet copy of the input (no limiting at -6 dB of
// headroom, 0.25 of the input) fits the copy best.
size_t masterLatency(const std::vector<float>& input)
{
    std::vector<float> quiet(input);
    for (float& v : quiet) v *= 0.25f;
    const AtTheMaster at = playedAtTheMaster(quiet, -6.0f);
    const float h = float(std::pow(10.0, -6.0 * 0.05));
    size_t best = 0;
    double bestError = 1e30;
    for (size_t lag = 0; lag < 1024; ++lag) {
        double error = 0.0;
        for (size_t i = 8192; i < 8192 + 4096 && i < at.out.size(); ++i) error += std::fabs(at.out[i] - h * at.in[i - lag]);
        if (error < bestError) bestError = error, best = lag;
    }
    return best;
}

// The gain the master put on the input: out / in where the input is loud,
// frame by frame. A hard clip is a jump in it at every over (from 1 to
// 1 / over within a frame); a limiter's is a glide.
struct GainCourse {
    float lowest = 1.0f, highest = 0.0f, steepest = 0.0f;
};

GainCourse gainCourse(const AtTheMaster& at, float scale)
{
    GainCourse g;
    float last = -1.0f;
    for (size_t i = at.lag; i < at.out.size(); ++i) {
        const float in = scale * at.in[i - at.lag];
        if (std::fabs(in) < 0.5f) {
            last = -1.0f;
            continue;
        }
        const float gain = at.out[i] / in;
        g.lowest = std::min(g.lowest, gain);
        g.highest = std::max(g.highest, gain);
        if (last >= 0.0f) g.steepest = std::max(g.steepest, std::fabs(gain - last));
        last = gain;
    }
    return g;
}

TEST(MixerDeckOvers, AtTheDefaultHeadroomOversUpToSixDecibelsPassTheMasterUntouchedAndLouderOnesGlide)
{
    // The factory headroom, -6 dB ("Mixer.Headroom"): the MP3's overs
    // (1.35) reach the master below full scale, scaled and otherwise as
    // decoded, neither limited nor clipped; the AAC's (2.4, +7.7 dBFS)
    // reach the limiter, which holds them at full scale with a gain that
    // glides.
    const float h = float(std::pow(10.0, -6.0 * 0.05));
    const std::vector<float>& mp3 = decodedSquares().fromMp3;
    ASSERT_LT(peakOf(mp3) * h, 0.95f);
    const AtTheMaster untouched = playedAtTheMaster(mp3, -6.0f, true, masterLatency(mp3));
    ASSERT_GT(untouched.lag, 0u);
    EXPECT_GT(peakOf(untouched.out), h * 1.1f);
    EXPECT_LT(peakOf(untouched.out), 1.0f);
    // One gain throughout: the headroom's (times the master's level).
    const GainCourse flat = gainCourse(untouched, h);
    EXPECT_LT(flat.highest - flat.lowest, 1e-4f);
    EXPECT_NEAR(flat.lowest, 1.0f, 0.01f);

    const std::vector<float>& m4a = decodedSquares().fromM4a;
    ASSERT_GT(peakOf(m4a) * h, 1.1f);
    const AtTheMaster limited = playedAtTheMaster(m4a, -6.0f, true, masterLatency(m4a));
    ASSERT_GT(limited.lag, 0u);
    EXPECT_LE(peakOf(limited.out), 1.0f);
    const GainCourse glide = gainCourse(limited, h);
    EXPECT_LT(glide.lowest, 0.95f);
    EXPECT_LE(glide.highest, 1.0f + 1e-6f);
    EXPECT_LT(glide.steepest, 0.02f);
}

TEST(MixerDeckOvers, AtNoHeadroomTheMastersLimiterGlidesOverTheOversWhereAClipWouldJump)
{
    // With the headroom at 0 dB the overs reach the master past full scale:
    // its look-ahead limiter holds them at full scale with a gain that
    // glides, and never wraps or turns a sample's sign. The readers' bound
    // (+12 dBFS, a square at 4.0) is held so too. Without the limiter the
    // master's clip holds the level, with the jumps of a hard clip.
    std::vector<float> atTheBound = clippedSquare(44100);
    for (float& v : atTheBound) v *= Hcy::MEDIA::kSampleBound;
    for (const std::vector<float>* decoded :
         {&decodedSquares().fromMp3, &decodedSquares().fromM4a, static_cast<const std::vector<float>*>(&atTheBound)}) {
        const AtTheMaster at = playedAtTheMaster(*decoded, 0.0f, true, masterLatency(*decoded));
        ASSERT_GT(at.lag, 0u);
        float peak = 0.0f;
        for (size_t i = at.lag; i < at.out.size(); ++i) {
            peak = std::max(peak, std::fabs(at.out[i]));
            if (std::fabs(at.in[i - at.lag]) > 0.1f) ASSERT_GT(at.out[i] * at.in[i - at.lag], 0.0f) << i;
        }
        EXPECT_LE(peak, 1.0f);
        const GainCourse g = gainCourse(at, 1.0f);
        EXPECT_LT(g.lowest, 0.98f); // the limiter did work
        EXPECT_LE(g.highest, 1.0f + 1e-6f);
        EXPECT_LT(g.steepest, 0.02f);
    }
    const AtTheMaster clipped = playedAtTheMaster(decodedSquares().fromMp3, 0.0f, false, masterLatency(decodedSquares().fromMp3));
    float peak = 0.0f;
    for (float v : clipped.out) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(gainCourse(clipped, 1.0f).steepest, 0.02f);
}

// The headroom comes from the settings on the GUI thread, the recorder gain
// from its control on the audio thread; each writes the record bus's gain
// from its own factor and the other's. Whatever order those writes landed
// in (here: a stale product written last), the next block puts the bus back
// at headroom x recorder gain.
TEST(MixerDeckMixing, TheRecordBusFollowsHeadroomTimesRecorderGainWhateverOrderTheirWritesLandedIn)
{
    MixRig rig;
    const float h = float(std::pow(10.0, -3.0 * 0.05));
    rig.change(kAudioRecorderGain, 0, F(1.0f)); // recorder gain 4
    rig.deck().applyHeadroom(h);
    rig.deck().recordBuffer().setGain(h * 0.25f); // the product with the old recorder gain
    rig.blocks(1);
    EXPECT_FLOAT_EQ(finalGain(rig.deck().recordBuffer()), h * 4.0f);
    rig.channel(0).node.amplitude = 0.1f;
    rig.blocks(3);
    EXPECT_NEAR(peak(rig.out(2)), 0.1f * h * 4.0f, 2e-3);
}

TEST(MixerDeckMixing, ExternalModeResetsTheCrossfaderAndMovesTheLoopRecorderToTheSendReturn)
{
    MixRig rig;
    rig.change(kXFader, 0, F(0.2f));
    EXPECT_FLOAT_EQ(rig.deck().vars().crossfader.getPosition(), 0.2f);
    rig.change(kXFaderCurve, 0, F(0.9f));
    EXPECT_FLOAT_EQ(rig.deck().vars().crossfader.getCurve(), 0.9f);

    rig.deck().setMixerMode(true);
    EXPECT_EQ(rig.intOf(kMixerMode), 1);
    EXPECT_FLOAT_EQ(rig.floatOf(kXFader), 0.5f);
    EXPECT_EQ(rig.intOf(kSourceSelect), kSourceSendReturn);
    EXPECT_FALSE(rig.control(kSourceSelect).channelEnabled(0));
    EXPECT_TRUE(rig.control(kLoopRecorderDryWet).testChanged(0, 0x1));
    EXPECT_TRUE(rig.deck().vars().isExternal());
    rig.apply(); // the marked controls' handlers
    EXPECT_FLOAT_EQ(rig.deck().vars().crossfader.getPosition(), 0.5f);
    EXPECT_EQ(rig.recorder().source.load(), kSourceSendReturn);

    rig.deck().setMixerMode(false);
    EXPECT_EQ(rig.intOf(kMixerMode), 0);
    EXPECT_EQ(rig.intOf(kSourceSelect), kSourceMix);
    EXPECT_TRUE(rig.control(kSourceSelect).channelEnabled(0));
    EXPECT_FALSE(rig.deck().vars().isExternal());
    // The engine's mixer mode switch goes the same way.
    rig.change(kXFader, 0, F(0.1f));
    rig.engine.setExternalMixing(true);
    EXPECT_FLOAT_EQ(rig.floatOf(kXFader), 0.5f);
    EXPECT_EQ(rig.intOf(kMixerMode), 1);
}

TEST(MixerDeckMixing, VolumeTexts)
{
    const struct {
        float x;
        const char16_t* text;
    } cases[] = {{0.75f, u"0.0 dB"}, {0.5f, u"-10.0 dB"}, {0.1f, u"-67 dB"}, {1.0f, u"+10.0 dB"},
                 {0.0f, u"-00 dB"},  {-0.1f, u""},        {0.25f, u"-20 dB"}, {0.26f, u"-19.6 dB"}};
    for (const auto& c : cases) EXPECT_EQ(MixerDeck::formatVolumeDb(c.x), String(c.text)) << c.x;

    MixRig rig;
    EXPECT_EQ(rig.control(kMasterVolume).valueText(0), String(u"0.0 dB"));
    rig.set(kLoopRecorderDryWet, 0, F(0.5f));
    EXPECT_EQ(rig.control(kLoopRecorderDryWet).valueText(0), String(u"+0.5"));
    rig.deck().setMixerMode(true);
    EXPECT_EQ(rig.control(kLoopRecorderDryWet).valueText(0), String(u"-10.0 dB"));
}

// ---- decks ----

TEST(MixerDeckMixing, TempoFaderSetsTheSpeedOverTheTempoFactor)
{
    MixRig rig;
    Transport& t = rig.channel(1).transportRef;
    rig.set(kTempoRangeValue, 1, F(0.08f));
    rig.change(kTempoFader, 1, F(0.5f));
    EXPECT_FLOAT_EQ(rig.floatOf(kTempo, 1), 1.04f);
    t.setFactorFromTempo(1.0, 2.0); // synced at twice the speed
    ASSERT_DOUBLE_EQ(t.factor(), 2.0);
    rig.change(kTempoFader, 1, F(-0.5f));
    EXPECT_FLOAT_EQ(rig.floatOf(kTempo, 1), 0.96f / 2.0f);
    t.setFactorFromTempo(200.0, 1.0); // 0.005: left out
    rig.change(kTempoFader, 1, F(1.0f));
    EXPECT_FLOAT_EQ(rig.floatOf(kTempo, 1), 1.08f);
    // Disabled for the channel: nothing.
    rig.control(kTempoFader).setChannelEnabled(1, false);
    rig.change(kTempoFader, 1, F(0.0f));
    EXPECT_FLOAT_EQ(rig.floatOf(kTempo, 1), 1.08f);
}

TEST(MixerDeckMixing, PlayPauseDrivesDeckPlayAndScratchPitchReachesTheDecksOnThatPair)
{
    MixRig rig;
    rig.change(kPlayPause, 2, I(1));
    EXPECT_EQ(rig.intOf(kDeckPlay, 2), 1);
    EXPECT_EQ(rig.intOf(kDeckPlay, 1), 0);
    rig.change(kPlayPause, 2, I(0));
    EXPECT_EQ(rig.intOf(kDeckPlay, 2), 0);

    // Deck 0 follows pair 1 on timecode, deck 1 the same pair but internal,
    // deck 2 another pair, deck 3 pair 1 with a mode that is no integer.
    const int32_t assigned[] = {1, 1, 0, 1};
    const ControlValue modes[] = {I(0), I(2), I(1), F(1.0f)};
    for (int32_t i = 0; i < 4; ++i) {
        rig.set(kAssignDeckToScratchControl, i, I(assigned[i]));
        rig.control(kPlaybackMode).setValue(i, modes[i], true);
    }
    rig.apply();
    Control& scratch = rig.control(kScratch);
    for (int32_t i = 0; i < 4; ++i) scratch.clearChangedBits(i, 0xffffffffu);
    rig.deck().tableHandler(kDeckScratchPitch)(1, F(1.5f));
    EXPECT_FLOAT_EQ(float(scratch.currentValue(0).toDouble()), 1.5f);
    EXPECT_TRUE(scratch.testChanged(0, 0x1));
    for (int32_t i = 1; i < 4; ++i) {
        EXPECT_NE(float(scratch.currentValue(i).toDouble()), 1.5f) << i;
        EXPECT_FALSE(scratch.testChanged(i, 0x1)) << i;
    }
    // The same pitch again still marks the deck.
    scratch.clearChangedBits(0, 0xffffffffu);
    rig.deck().tableHandler(kDeckScratchPitch)(1, F(1.5f));
    EXPECT_TRUE(scratch.testChanged(0, 0x1));
    // "Deck Reverse" is bound and does nothing.
    EXPECT_TRUE(rig.control(kDeckReverse).hasCallback());
}

TEST(MixerDeckMixing, InputSelectSwitchesBetweenLiveAndTrackDeck)
{
    MixRig rig;
    ToneChannel& c = rig.channel(1);
    rig.change(kInputSelect, 1, I(1));
    EXPECT_EQ(c.activeDeckKind(), 1);
    rig.change(kInputSelect, 1, I(0));
    EXPECT_EQ(c.activeDeckKind(), 0);
    // Off while a sample deck shows: it stays.
    rig.deck().tableHandler(kDeckFlavor)(1, I(1));
    EXPECT_EQ(c.activeDeckKind(), 2);
    const int asked = c.deckTypeCount;
    rig.deck().tableHandler(kInputSelect)(1, I(0));
    EXPECT_EQ(c.deckTypeCount, asked);
}

TEST(MixerDeckMixing, DeckFlavourChoosesTheDeckKindStopsAndUnloads)
{
    MixRig rig;
    ToneChannel& c = rig.channel(2);
    const int otherDeckAsked = rig.channel(1).deckTypeCount;
    rig.set(kDeckPlay, 2, I(1));
    // Live input: the live input selected (its handler at the next pass),
    // the deck stopped, its unload on the load thread.
    rig.change(kDeckFlavor, 2, I(2));
    EXPECT_EQ(rig.intOf(kDeckPlay, 2), 0);
    EXPECT_EQ(rig.intOf(kInputSelect, 2), 1);
    rig.apply();
    EXPECT_EQ(c.activeDeckKind(), 1);
    EXPECT_TRUE(TestSupport::eventually([&] { return rig.deck().loadThread().hasRequests() == false; }));
    EXPECT_TRUE(TestSupport::eventually([&] { return rig.engine.masterSyncs.load() > 0; }));
    // Sample deck: the kind first; the track deck's own deactivation takes
    // its unload, the sample deck is not emptied.
    rig.set(kDeckPlay, 2, I(1));
    rig.change(kDeckFlavor, 2, I(1));
    EXPECT_EQ(c.activeDeckKind(), 2);
    EXPECT_EQ(rig.intOf(kInputSelect, 2), 0);
    EXPECT_EQ(rig.intOf(kDeckPlay, 2), 0);
    EXPECT_FALSE(rig.deck().loadThread().hasRequests());
    // Track deck again.
    rig.change(kDeckFlavor, 2, I(0));
    EXPECT_EQ(c.activeDeckKind(), 0);
    EXPECT_EQ(rig.intOf(kInputSelect, 2), 0);
    // Another deck untouched, a flavour out of range changes nothing.
    EXPECT_EQ(rig.channel(1).deckTypeCount, otherDeckAsked);
    rig.deck().tableHandler(kDeckFlavor)(2, I(7));
    EXPECT_EQ(c.activeDeckKind(), 0);
}

TEST(MixerDeckMixing, StopAndUnloadKeepingTheKindOnlyReturnsToTheTrackDeck)
{
    MixRig rig;
    ToneChannel& c = rig.channel(0);
    c.setDeckType(1);
    rig.set(kDeckPlay, 0, I(1));
    rig.deck().stopAndUnload(0, true);
    EXPECT_EQ(c.activeDeckKind(), 0);
    EXPECT_EQ(rig.intOf(kDeckPlay, 0), 1);
    rig.deck().stopAndUnload(0, false);
    EXPECT_EQ(rig.intOf(kDeckPlay, 0), 0);
    EXPECT_TRUE(TestSupport::eventually([&] { return rig.engine.masterSyncs.load() > 0; }));
    rig.deck().stopAndUnload(9, false); // no channel: nothing
}

// ---- direct thru ----

TEST(MixerDeckMixing, DeckInputPairsComeFromTheCurrentProfilesRouting)
{
    MixRig rig;
    AudioSettings& s = rig.settings;
    // Internal: entries 0 and 1 of the six-entry table, for every deck.
    const struct {
        int32_t channel, pair;
    } cases[] = {{-1, -1}, {0, -1}, {1, -1}, {2, 0}, {3, 0}, {4, 1}, {9, 3}, {10, 4}, {15, 4}};
    for (const auto& c : cases) {
        s.setDeviceEntry(0, c.channel);
        s.setDeviceEntry(1, -1);
        const MixerDeck::InputPairs p = rig.deck().deckInputPairs(3);
        ASSERT_EQ(p.count, 2);
        EXPECT_EQ(p.pair[0], c.pair) << c.channel;
        EXPECT_EQ(p.pair[1], -1);
    }
    // External: output assignments 2i and 2i + 1.
    rig.engine.setExternalMixing(true);
    s.setOutputChannel(2, 6);
    s.setOutputChannel(3, 8);
    const MixerDeck::InputPairs p = rig.deck().deckInputPairs(1);
    EXPECT_EQ(p.pair[0], 2);
    EXPECT_EQ(p.pair[1], 3);
    EXPECT_EQ(rig.deck().deckInputPairs(0).pair[0], -1);
    // No settings: an empty list.
    rig.engine.settings = nullptr;
    rig.deck().shutdown();
    EXPECT_EQ(rig.deck().deckInputPairs(1).count, 0);
}

TEST(MixerDeckMixing, DirectThruFollowsTheHardwareStatesOfEachDecksPairs)
{
    MixRig rig;
    rig.engine.setExternalMixing(true);
    rig.settings.setOutputChannel(2, 6); // deck B: pairs 2 and -1
    rig.settings.setOutputChannel(4, 8); // deck C: pairs 3 and -1
    rig.change(kDirectThruHardwareState, 2, I(1));
    EXPECT_EQ(rig.intOf(kDirectThruSoftwareState, 1), 1);
    EXPECT_EQ(rig.intOf(kDirectThruSoftwareState, 2), 0);
    EXPECT_EQ(rig.intOf(kDirectThruSoftwareState, 0), 0);
    // An audio settings change runs the same update.
    rig.control(kDirectThruHardwareState).setValue(2, I(0), false);
    rig.settings.setLatency(256);
    EXPECT_EQ(rig.intOf(kDirectThruSoftwareState, 1), 0);
}

TEST(MixerDeckMixing, DirectThruSoftwareStateDrivesTheHardwareAndTheDeck)
{
    MixRig rig;
    rig.engine.setExternalMixing(true);
    rig.apply();
    rig.settings.setOutputChannel(2, 6); // deck B: first pair 2
    for (int32_t p = 0; p < 4; ++p) rig.control(kDirectThruHardwareState).setValue(p, I(0), false);

    // Deck A: both inputs unassigned: nothing at all.
    rig.set(kInputSelect, 0, I(1));
    rig.apply();
    rig.change(kDirectThruSoftwareState, 0, I(1));
    for (int32_t p = 0; p < 4; ++p) EXPECT_EQ(rig.intOf(kDirectThruHardwareState, p), 0) << p;
    EXPECT_EQ(rig.intOf(kInputSelect, 0), 1);

    // Deck B: its pair follows, the live input goes, the deck stops.
    rig.set(kDeckPlay, 1, I(1));
    rig.deck().tableHandler(kDirectThruSoftwareState)(1, I(1));
    EXPECT_EQ(rig.intOf(kDirectThruHardwareState, 2), 1);
    EXPECT_EQ(rig.intOf(kInputSelect, 1), 0);
    EXPECT_EQ(rig.intOf(kDeckPlay, 1), 0);
    // Not available on the device (2): left as it is.
    rig.control(kDirectThruHardwareState).setValue(2, I(2), false);
    rig.deck().tableHandler(kDirectThruSoftwareState)(1, I(0));
    EXPECT_EQ(rig.intOf(kDirectThruHardwareState, 2), 2);
    // Off again: back to the deck of its flavour.
    rig.set(kDeckFlavor, 1, I(2));
    rig.deck().tableHandler(kDirectThruSoftwareState)(1, I(0));
    EXPECT_EQ(rig.intOf(kInputSelect, 1), 1);
    rig.control(kDeckFlavor).setValue(1, I(1), false);
    rig.deck().tableHandler(kDirectThruSoftwareState)(1, I(0));
    EXPECT_EQ(rig.channel(1).activeDeckKind(), 2);
    rig.control(kDeckFlavor).setValue(1, I(0), false);
    rig.deck().tableHandler(kDirectThruSoftwareState)(1, I(0));
    EXPECT_EQ(rig.channel(1).activeDeckKind(), 0);
}

// ---- loop recorder ----

TEST(MixerDeckMixing, LoopRecorderControlsReachTheRecorder)
{
    MixRig rig;
    IdleLoopRecorder& r = rig.recorder();
    rig.change(kLoopRecorderPlayPause, 0, I(1));
    EXPECT_TRUE(r.playOn);
    rig.change(kLoopRecorderSize, 0, I(3));
    EXPECT_EQ(r.sizeIndex, 3);
    rig.change(kSourceSelect, 0, I(3));
    EXPECT_EQ(r.source.load(), 3);
    rig.change(kLoopRecorderDryWet, 0, F(0.25f));
    EXPECT_FLOAT_EQ(r.dryWet, 0.25f);
    rig.change(kLoopRecorderDel, 0, I(1));
    EXPECT_EQ(r.clears, 1);
    rig.change(kLoopRecorderUndoRedo, 0, I(1));
    EXPECT_EQ(r.bufferSwitches, 1);
    rig.change(kLoopRecorderRecord, 0, I(1));
    EXPECT_TRUE(r.recording);
}

TEST(MixerDeckMixing, LoopRecorderStateShowsOnRecordPlayAndTheSizeSwitch)
{
    MixRig rig;
    IdleLoopRecorder& r = rig.recorder();
    const struct {
        int32_t state;
        bool playFlag;
        int32_t record, play;
        bool sizeEnabled;
    } cases[] = {{0, false, 0, 0, true}, {3, false, 1, 0, false}, {4, false, 1, 1, false},
                 {2, true, 0, 1, false}, {1, false, 0, 0, false}, {0, false, 0, 0, true}};
    for (const auto& c : cases) {
        r.playOn = c.playFlag;
        r.changeState(c.state);
        EXPECT_EQ(rig.intOf(kLoopRecorderRecord), c.record) << c.state;
        EXPECT_EQ(rig.intOf(kLoopRecorderPlayPause), c.play) << c.state;
        EXPECT_EQ(rig.control(kLoopRecorderSize).channelEnabled(0), c.sizeEnabled) << c.state;
    }
}

// ---- utilities and connection ----

TEST(MixerDeckMixing, MonoFlagsRecordingSourceAndThePairClear)
{
    MixRig rig;
    rig.deck().setMonoFlags(true, false);
    EXPECT_TRUE(rig.deck().isMasterMono());
    EXPECT_FALSE(rig.deck().isMonitorMono());
    rig.deck().setRecordingSource(4);
    EXPECT_EQ(rig.deck().recordingSource(), 4);
    float a = 0.3f, b = -2.0f;
    MixerDeck::clearPair(a, b);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0f);
}

TEST(MixerDeckMixing, ConnectControlsOncePerRunPutsThePreviewOnTheCueBus)
{
    MixRig rig;
    ControlManager& c = rig.controls();
    EXPECT_EQ(rig.preview().owner.controlValue(kCommandMonitorCue).value_or(I(0)).toInt(), 1);
    EXPECT_EQ(c.controllableForChannel(2, 0), &rig.preview().trackDeckOwner);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.channel(i).slotRegistry, &c) << i;
        EXPECT_EQ(rig.channel(i).slotIndex, i);
        // Its decks' seeks reach the application under the same index.
        EXPECT_NE(rig.channel(i).application, nullptr) << i;
        EXPECT_EQ(rig.channel(i).applicationDeck, i);
    }
    EXPECT_EQ(rig.preview().slotIndex, -1);
    EXPECT_EQ(rig.preview().application, nullptr);
    // A restart connects nothing again.
    rig.preview().setMonitorCue(false);
    rig.channel(2).slotIndex = -1;
    rig.audio->sampleRateChanged(48000);
    EXPECT_EQ(rig.preview().owner.controlValue(kCommandMonitorCue).value_or(I(0)).toInt(), 0);
    EXPECT_EQ(rig.channel(2).slotIndex, -1);
}

// ---- real time ----

// Every mixing handler fired again and again from a thread marked as the
// audio thread, among rendered blocks: nothing allocated, freed or waited
// for. The engine-list controls go through their update pass; the
// application's controls through their handlers, as mapped controller input
// calls them there.
TEST(MixerDeckMixingRealTime, HandlersFromTheAudioThreadNeitherAllocateNorBlock)
{
    MixRig rig;
    // External mode: "Direct Thru Software State" reaches the hardware state
    // of deck B's pair too.
    rig.engine.setExternalMixing(true);
    rig.settings.setOutputChannel(2, 6);
    const int32_t engineList[] = {kMasterVolume, kMasterBalance, kMonitorVolume, kMonitorMix,  kAudioRecorderGain,
                                  kGain,         kDeckBalance,   kEqLow,         kEqMid,       kEqMidLow,
                                  kEqHigh,       kEqLowKill,     kEqMidKill,     kEqMidLowKill, kEqHighKill,
                                  kFilter,       kFilterOn,      kTempoFader,    kPlayPause,   kDeckScratchPitch,
                                  kDeckReverse,  kXFader,        kXFaderCurve};
    const int32_t applicationList[] = {kMicrophoneGain,    kBeatTick,          kInputSelect,           kDeckFlavor,
                                       kDirectThruSoftwareState, kDirectThruHardwareState, kLoopRecorderRecord,
                                       kLoopRecorderPlayPause, kLoopRecorderDel, kLoopRecorderSize, kSourceSelect,
                                       kLoopRecorderDryWet, kLoopRecorderUndoRedo};
    std::vector<MixerDeck::ControlHandler> handlers;
    for (int32_t id : applicationList) handlers.push_back(rig.deck().tableHandler(id));
    std::vector<Control*> engineControls;
    for (int32_t id : engineList) engineControls.push_back(&rig.control(id));

    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        TestSupport::AllocationCounter armed;
        for (int block = 0; block < 400; ++block) {
            const int32_t ch = block % 4;
            for (Control* c : engineControls) {
                const ControlValue lo = c->minValue(), hi = c->maxValue();
                c->setValue(ch, (block & 1) ? hi : lo, true);
            }
            rig.controls().updateControls(ControlManager::kAudioList);
            for (size_t k = 0; k < handlers.size(); ++k)
                handlers[k](ch, k == 3 ? I(block % 3) : I(block & 1));
            rig.deck().stopAndUnload(ch, (block & 2) != 0);
            rig.deck().updateDirectThru();
            rig.deck().processBlock();
        }
        counts = armed.counts();
    });
    audio.join();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
}

} // namespace MixerDeckMixingTests
