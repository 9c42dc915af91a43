// The engine's rest: the blocks the application leaves out while nothing
// changes must be the blocks it would have rendered. The same scenario runs
// on the same setup twice, once forbidden to rest and once allowed, block by
// block through the audio host; every block's engine outputs (bit for bit)
// and every control's value (the displays the window reads among them) are
// recorded, and the two runs must agree in every block. Each change of the
// table comes after the engine had rested, so it lands on a resting engine
// and must take effect in the block the full path gives it.
#include "tests/Base/App/DeckLoadingRig.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Base/App/RecorderControls.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "libs/ab/Interface/InterfaceBase.h"
#include "libs/ab/MidiEvent.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace DeckLoadingTest;
using namespace EngineControl;

// Engine blocks that stand still for long enough for any meter to fall to
// zero after the start (or a change) and the engine to rest.
constexpr int kSettleBlocks = 9000;
constexpr int kAfterChangeBlocks = 400;

struct ControlChangeRecord {
    int block;
    int32_t id;
    int32_t channel;
    uint64_t value;
    bool operator==(const ControlChangeRecord&) const = default;
};

struct Recording {
    std::vector<uint64_t> outputs;            // per block: a digest of the six output pairs' bits and the played times
    std::vector<ControlChangeRecord> changes; // every control value that moved, in block order
    std::vector<std::string> notRestedBefore; // changes that found the engine not resting
    uint64_t rested = 0;
};

struct Step {
    const char* what;
    std::function<void(Rig&)> apply;
    // Whether the engine rests when the change comes (an effect unit that
    // is on keeps it at work).
    bool findsItResting = true;
};

// What the window and the mappings read: every control but the CPU meter,
// which follows the machine's load, and the decks' start times, which are
// the wall clock's (the two runs start their decks at different times).
bool recorded(const Control& c)
{
    return c.id() != SorvaneAudio::kCpuMeterControl && c.id() != kStartedTimestamp;
}

uint64_t digest(const float* samples, uint32_t frames, uint64_t h)
{
    for (uint32_t i = 0; i < frames; ++i) {
        uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof(bits));
        h = (h ^ bits) * 0x100000001b3ull;
    }
    return h;
}

class Recorder {
public:
    explicit Recorder(Rig& rig) : m_rig(rig) {}

    void block(Recording& r)
    {
        m_rig.app->audio->processBlock(uint32_t(kBlock));
        // The interface's events are its block's (as the device's block
        // clears them).
        m_rig.app->audio->interface().eventChannel(0).list.clear();
        // The GUI tick, about every 46 ms of audio.
        if (m_block % 16 == 15) m_rig.pump();
        uint64_t h = 0xcbf29ce484222325ull;
        for (uint32_t pair = 0; pair < SorvaneAudio::kEnginePairs; ++pair) {
            const AudioWavePair& out = m_rig.app->audio->outputBuffer(pair);
            h = digest(out.left(), out.frames(), h);
            h = digest(out.right(), out.frames(), h);
        }
        // The decks' played time, which no control shows until its
        // threshold but which the history reads.
        for (int32_t d = 0; d < 4; ++d) {
            const float played = m_rig.app->getPlayedTime(d);
            h = digest(&played, 1, h);
        }
        r.outputs.push_back(h);
        ControlManager& controls = m_rig.controls();
        if (m_last.size() < controls.controlCount()) m_last.resize(controls.controlCount());
        for (size_t k = 0; k < controls.controlCount(); ++k) {
            const Control* c = controls.controlAt(k);
            if (!c || !recorded(*c)) continue;
            std::vector<uint64_t>& last = m_last[k];
            last.resize(c->channelCount(), ~0ull);
            for (uint32_t ch = 0; ch < c->channelCount(); ++ch) {
                const uint64_t v = c->currentValue(int32_t(ch)).pack();
                if (v == last[ch]) continue;
                last[ch] = v;
                r.changes.push_back({int(r.outputs.size()), c->id(), int32_t(ch), v});
            }
        }
        ++m_block;
    }
    int blocks() const { return m_block; }

private:
    Rig& m_rig;
    int m_block = 0;
    std::vector<std::vector<uint64_t>> m_last;
};

Recording run(bool rest, const std::vector<Step>& steps)
{
    HostTest::KeepFloatMode floatMode;
    Rig rig;
    rig.app->setEngineRestAllowed(rest);
    Recorder recorder(rig);
    Recording r;
    for (int i = 0; i < kSettleBlocks; ++i) recorder.block(r);
    for (const Step& step : steps) {
        // Away from the GUI tick, so that the change lands between two
        // ticks as most do.
        while (recorder.blocks() % 16 != 8) recorder.block(r);
        // The block before the change rested (the run allowed to).
        if (rest) {
            const uint64_t before = rig.app->restedEngineBlocks();
            recorder.block(r);
            if (step.findsItResting && rig.app->restedEngineBlocks() == before) r.notRestedBefore.push_back(step.what);
        } else {
            recorder.block(r);
        }
        step.apply(rig);
        for (int i = 0; i < kAfterChangeBlocks; ++i) recorder.block(r);
        // Long enough for what the change started to settle again.
        for (int i = 0; i < kSettleBlocks; ++i) recorder.block(r);
    }
    r.rested = rig.app->restedEngineBlocks();
    return r;
}

void set(Rig& rig, int32_t id, int32_t channel, const ControlValue& v) { rig.control(id).setValue(channel, v, true); }

// A note on from a controller whose mapping sets channel 2's volume from the
// velocity; it comes with the next block, as the device's MIDI does.
void noteFromController(Rig& rig)
{
    rig.app->midiIn = [&rig](const Hcy::AB::MidiEvent& e) {
        if ((e.message[0] & 0xF0) != 0x90 || e.message[1] != 60) return false;
        set(rig, kVolumeFader, 2, F(float(e.message[2]) / 127.0f));
        return true;
    };
    Hcy::AB::MidiEvent note;
    note.frame = 0;
    note.message[0] = 0x90;
    note.message[1] = 60;
    note.message[2] = 64;
    Hcy::AB::InterfaceBase::EventChannel& events = rig.app->audio->interface().eventChannel(0);
    rig.app->audio->interface().postEvent(0, note);
    events.list.mergeFromStack(events.posted, nullptr);
}

const std::vector<Step>& changes()
{
    static const std::vector<Step> steps{
        {"a crossfader move", [](Rig& rig) { set(rig, kXFader, 0, F(0.25f)); }},
        {"a volume change on a silent channel", [](Rig& rig) { set(rig, kVolumeFader, 1, F(0.5f)); }},
        {"a master tempo change", [](Rig& rig) { set(rig, kMasterTempo, 0, F(96.0f)); }},
        {"a jog touch on an empty deck", [](Rig& rig) { set(rig, 225, 0, F(0.2f)); }},
        {"an auto crossfade", [](Rig& rig) { rig.app->startAutoCrossfade(0.5f, 1.0f); }},
        // The jump waits out its delay with nothing moving.
        {"an auto crossfade's jump after a delay", [](Rig& rig) { rig.app->startAutoCrossfade(-0.5f, 0.0f); }},
        // A deck that runs counts its played time, which no display shows
        // until the threshold.
        {"play on an empty deck", [](Rig& rig) { set(rig, kDeckPlay, 2, I(1)); }},
        {"the empty deck stopped", [](Rig& rig) { set(rig, kDeckPlay, 2, I(0)); }, false},
        {"a write from another thread",
         [](Rig& rig) { std::thread([&rig] { set(rig, kVolumeFader, 3, F(0.75f)); }).join(); }},
        {"an effect unit on", [](Rig& rig) { set(rig, 321, 0, I(1)); }},
        {"the effect unit off", [](Rig& rig) { set(rig, 321, 0, I(0)); }, false},
        {"a MIDI note mapped to a control", [](Rig& rig) { noteFromController(rig); }},
        {"a seek on an empty deck from another thread",
         [](Rig& rig) { std::thread([&rig] { rig.player(1).seekSeconds(1.5, true, false); }).join(); }},
        {"the recorder on", [](Rig& rig) { set(rig, RecorderControls::kAudioRecorderOn, 0, I(1)); }},
        {"the recorder off", [](Rig& rig) { set(rig, RecorderControls::kAudioRecorderOn, 0, I(0)); }},
        // The master tempo's click, heard: it sounds on every beat of the
        // master clock, which runs on at rest.
        {"the master tempo's tick on", [](Rig& rig) { set(rig, kMasterTempoTick, 0, I(1)); }},
        {"the tick off", [](Rig& rig) { set(rig, kMasterTempoTick, 0, I(0)); }, false},
        {"a deck load",
         [](Rig& rig) {
             ASSERT_TRUE(rig.app->loadDeckTrack(0, rig.wavTrack("rest", 440.0, 2.0), 0));
             rig.drain();
         }},
        // Loaded, the deck holds the engine at work; played, it sounds.
        {"the loaded deck played", [](Rig& rig) { set(rig, kDeckPlay, 0, I(1)); }, false},
    };
    return steps;
}

std::string describe(const ControlChangeRecord& c)
{
    return "block " + std::to_string(c.block) + ": control " + std::to_string(c.id) + " channel " +
           std::to_string(c.channel) + " = " + std::to_string(c.value);
}

void expectTheSame(const Recording& full, const Recording& rested)
{
    EXPECT_EQ(full.rested, 0u);
    // The engine rested through most of the idle stretches, and before
    // every change.
    EXPECT_GT(rested.rested, uint64_t(kSettleBlocks));
    EXPECT_TRUE(rested.notRestedBefore.empty()) << "not resting before: " << rested.notRestedBefore.front();

    ASSERT_EQ(full.outputs.size(), rested.outputs.size());
    for (size_t b = 0; b < full.outputs.size(); ++b)
        ASSERT_EQ(full.outputs[b], rested.outputs[b]) << "the outputs differ first in block " << b + 1;
    const size_t n = std::min(full.changes.size(), rested.changes.size());
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(full.changes[i], rested.changes[i])
            << "full path " << describe(full.changes[i]) << ", resting " << describe(rested.changes[i]);
    EXPECT_EQ(full.changes.size(), rested.changes.size());
}

TEST(EngineRest, ARestingEngineGivesEveryBlockTheFullPathGives)
{
    const Recording full = run(false, changes());
    const Recording rested = run(true, changes());
    expectTheSame(full, rested);
    // The controller's note reached its mapping on the resting engine.
    const uint64_t fromNote = F(64.0f / 127.0f).pack();
    EXPECT_TRUE(std::any_of(rested.changes.begin(), rested.changes.end(), [&](const ControlChangeRecord& c) {
        return c.id == kVolumeFader && c.channel == 2 && c.value == fromNote;
    }));
}

// The idle engine rests soon after the start (its meters stand at silence
// once they show silence) and stays at rest through the GUI ticks, whose
// passes store nothing new and so count no change.
TEST(EngineRest, AnIdleEngineRestsSoonAfterTheStartAndThroughTheGuiTicks)
{
    HostTest::KeepFloatMode floatMode;
    Rig rig;
    // 1.5 s of audio, the GUI tick every 16 blocks (46 ms).
    const int startBlocks = int(1.5 * kRate / kBlock);
    int firstRest = -1;
    for (int i = 0; i < startBlocks && firstRest < 0; ++i) {
        rig.app->audio->processBlock(uint32_t(kBlock));
        if (i % 16 == 15) rig.pump();
        if (rig.app->restedEngineBlocks() > 0) firstRest = i;
    }
    EXPECT_GE(firstRest, 0) << "no rest in the first " << startBlocks << " blocks";
    for (int i = 0; i < 64; ++i) rig.app->audio->processBlock(uint32_t(kBlock));
    const uint64_t rested = rig.app->restedEngineBlocks();
    const uint64_t full = rig.app->fullEngineBlocks();
    for (int tick = 0; tick < 40; ++tick) {
        for (int i = 0; i < 16; ++i) rig.app->audio->processBlock(uint32_t(kBlock));
        rig.pump();
    }
    EXPECT_EQ(rig.app->fullEngineBlocks(), full) << "GUI ticks woke the engine";
    EXPECT_EQ(rig.app->restedEngineBlocks(), rested + 40 * 16);
}

// A rested block allocates nothing and takes no lock but by trying.
TEST(EngineRest, ARestedBlockAllocatesNothing)
{
    HostTest::KeepFloatMode floatMode;
    Rig rig;
    for (int i = 0; i < kSettleBlocks; ++i) rig.app->audio->processBlock(uint32_t(kBlock));
    const uint64_t before = rig.app->restedEngineBlocks();
    {
        TestSupport::AllocationCounter counting;
        for (int i = 0; i < 200; ++i) rig.app->audio->processBlock(uint32_t(kBlock));
        EXPECT_TRUE(counting.realTimeSafe());
    }
    EXPECT_EQ(rig.app->restedEngineBlocks(), before + 200);
}

} // namespace
