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
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Base/App/RecorderControls.h"
#include "Base/Audio/Effects/FXUnit.h"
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

// How the blocks reach the engine: the host's block called with one engine
// block at a time (no device), or the blocks of a pumped null device of
// `deviceFrames` frames, whose input is silence it knows or comes from a
// generator (whose ports the host must look at).
struct Host {
    uint32_t deviceFrames = 0;
    bool generatedInput = false;
    // Host blocks per GUI tick: about every 46 ms of audio.
    int tickBlocks() const { return deviceFrames ? std::max(1, int(16 * kBlock / deviceFrames)) : 16; }
    // Host blocks lasting about `engineBlocks` engine blocks.
    int blocksFor(int engineBlocks) const
    {
        return deviceFrames ? int(int64_t(engineBlocks) * kBlock / deviceFrames) : engineBlocks;
    }
};

// The generated input sounds from this device frame up to the other (a
// step moves them).
std::atomic<uint64_t> g_soundFrom{~0ull};
std::atomic<uint64_t> g_soundTo{0};

Hcy::QSA::NullDeviceConfig deviceFor(const Host& host)
{
    Hcy::QSA::NullDeviceConfig c = HostTest::pumpedDevice(host.deviceFrames, kRate);
    if (host.generatedInput)
        c.generator = [](uint32_t channel, uint64_t first, float* out, uint32_t n) {
            const uint64_t from = g_soundFrom.load(), to = g_soundTo.load();
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t f = first + i;
                out[i] = f >= from && f < to ? float(0.25 * std::sin(0.0627 * double(f) + channel)) : 0.0f;
            }
        };
    return c;
}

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
    std::vector<std::string> notWoken;        // changes after which the engine went on resting
    uint64_t rested = 0;
    uint64_t restedDeviceBlocks = 0;
};

struct Step {
    const char* what;
    std::function<void(Rig&)> apply;
    // Whether the engine rests when the change comes (an effect unit that
    // is on keeps it at work).
    bool findsItResting = true;
    // Whether the next host block must render an engine block in full: a
    // change whose effect the outputs may not show at once (an effect's
    // glide on silence), but which a rest that missed it would carry on.
    bool wakes = false;
    // Only on a device with generated input.
    bool needsInput = false;
    // Only with the host's block called one engine block at a time: a deck
    // that plays is fed by the refresh thread's read-ahead on its own
    // clock, which device blocks of several engine blocks, pumped far
    // faster than real time, outrun on a busy machine (the two runs then
    // differ by when the audio came, not by the rest). Nothing rests while
    // a deck holds a track.
    bool engineBlocksOnly = false;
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
    Recorder(Rig& rig, const Host& host) : m_rig(rig), m_host(host) {}

    void block(Recording& r)
    {
        uint64_t h = 0xcbf29ce484222325ull;
        if (m_host.deviceFrames) {
            EXPECT_TRUE(m_rig.device().pumpBlock());
            // What the device plays: every port's block.
            Hcy::AB::AudioBlockList& ports = m_rig.app->audio->interface().deviceOutputList();
            for (uint32_t p = 0; p < ports.blockCount(); ++p)
                if (const float* samples = ports.block(p).channel(0)) h = digest(samples, m_host.deviceFrames, h);
        } else {
            m_rig.app->audio->processBlock(uint32_t(kBlock));
            // The interface's events are its block's (as the device's block
            // clears them).
            m_rig.app->audio->interface().eventChannel(0).list.clear();
            for (uint32_t pair = 0; pair < SorvaneAudio::kEnginePairs; ++pair) {
                const AudioWavePair& out = m_rig.app->audio->outputBuffer(pair);
                h = digest(out.left(), out.frames(), h);
                h = digest(out.right(), out.frames(), h);
            }
        }
        // The GUI tick, about every 46 ms of audio.
        if (m_block % m_host.tickBlocks() == m_host.tickBlocks() - 1) m_rig.pump();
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
    const Host m_host;
    int m_block = 0;
    std::vector<std::vector<uint64_t>> m_last;
};

Recording run(bool rest, const std::vector<Step>& steps, const Host& host = {})
{
    HostTest::KeepFloatMode floatMode;
    g_soundFrom = ~0ull;
    g_soundTo = 0;
    Rig rig(host.deviceFrames ? deviceFor(host) : HostTest::pumpedDevice(kBlock));
    if (host.deviceFrames) rig.openDevice();
    rig.app->setEngineRestAllowed(rest);
    Recorder recorder(rig, host);
    Recording r;
    const int settle = host.blocksFor(kSettleBlocks);
    for (int i = 0; i < settle; ++i) recorder.block(r);
    for (const Step& step : steps) {
        if ((step.needsInput && !host.generatedInput) || (step.engineBlocksOnly && host.deviceFrames)) continue;
        // Away from the GUI tick, so that the change lands between two
        // ticks as most do.
        while (recorder.blocks() % host.tickBlocks() != host.tickBlocks() / 2) recorder.block(r);
        // The block before the change rested (the run allowed to): on a
        // device, the whole device block.
        if (rest) {
            const uint64_t before = host.deviceFrames ? rig.app->audio->restedDeviceBlocks() : rig.app->restedEngineBlocks();
            recorder.block(r);
            const uint64_t after = host.deviceFrames ? rig.app->audio->restedDeviceBlocks() : rig.app->restedEngineBlocks();
            if (step.findsItResting && after == before) r.notRestedBefore.push_back(step.what);
        } else {
            recorder.block(r);
        }
        const uint64_t full = rig.app->fullEngineBlocks();
        step.apply(rig);
        recorder.block(r);
        if (rest && step.wakes && rig.app->fullEngineBlocks() == full) r.notWoken.push_back(step.what);
        for (int i = 1; i < host.blocksFor(kAfterChangeBlocks); ++i) recorder.block(r);
        // Long enough for what the change started to settle again.
        for (int i = 0; i < settle; ++i) recorder.block(r);
    }
    r.rested = rig.app->restedEngineBlocks();
    r.restedDeviceBlocks = rig.app->audio->restedDeviceBlocks();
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

// A channel's filter unit, which rests once its memories are back at zero
// and no glide runs.
FXUnit& filterOf(Rig& rig, int32_t channel) { return *rig.channel(channel)->stream().findEffect(MixerControl::kChannelFilterUnit); }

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
        // A channel filter switched on rests again once its memories are
        // back at zero.
        {"channel 1's filter on", [](Rig& rig) { set(rig, MixerControl::kFilterOn, 1, I(1)); }},
        // Handed to the effect without a control store, while it rests: a
        // rest that did not ask the effects again would not start the
        // glide or take the new effect over.
        {"the filter's knob turned from another thread",
         [](Rig& rig) { std::thread([&rig] { filterOf(rig, 1).setSlotKnob(0, 0, 0.3f); }).join(); }, true, true},
        {"an effect handed to the filter from another thread",
         [](Rig& rig) {
             std::thread([&rig] {
                 FXUnit& unit = filterOf(rig, 1);
                 unit.selectEffect(0, unit.slot(0).currentType());
             }).join();
         },
         true, true},
        {"the filter switched off from another thread",
         [](Rig& rig) { std::thread([&rig] { filterOf(rig, 1).setAllSlots(false); }).join(); }, true, true},
        // A stretch of sound at the device's input (not at a block's edge),
        // which the meters show.
        {"the device's input sounds",
         [](Rig& rig) {
             const uint64_t frames = rig.device().config().blockSize;
             g_soundFrom = (rig.device().blocksDelivered() + 1) * frames + 77;
             g_soundTo = g_soundFrom + 3000;
         },
         true, false, true},
        {"a deck load",
         [](Rig& rig) {
             ASSERT_TRUE(rig.app->loadDeckTrack(0, rig.wavTrack("rest", 440.0, 2.0), 0));
             rig.drain();
         }},
        // Loaded, the deck holds the engine at work; played, it sounds.
        {"the loaded deck played", [](Rig& rig) { set(rig, kDeckPlay, 0, I(1)); }, false, false, false, true},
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
    EXPECT_EQ(full.restedDeviceBlocks, 0u);
    // The engine rested through most of the idle stretches, and before
    // every change.
    EXPECT_GT(rested.rested, uint64_t(kSettleBlocks));
    EXPECT_TRUE(rested.notRestedBefore.empty()) << "not resting before: " << rested.notRestedBefore.front();
    std::string notWoken;
    for (const std::string& what : rested.notWoken) notWoken += "; " + what;
    EXPECT_TRUE(rested.notWoken.empty()) << "still resting after" << notWoken;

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

// The same through a device whose blocks are longer than an engine block:
// a multiple of it, with the input silence the device knows, and a length
// that is none, with generated input the host looks at (and that sounds
// once). The device blocks rest whole.
TEST(EngineRest, ARestingDeviceGivesEveryBlockTheFullPathGives)
{
    for (const Host host : {Host{4 * kBlock, false}, Host{300, true}}) {
        SCOPED_TRACE("device blocks of " + std::to_string(host.deviceFrames) + " frames");
        const Recording full = run(false, changes(), host);
        const Recording rested = run(true, changes(), host);
        expectTheSame(full, rested);
        EXPECT_GT(rested.restedDeviceBlocks, uint64_t(host.blocksFor(kSettleBlocks)));
        const uint64_t fromNote = F(64.0f / 127.0f).pack();
        EXPECT_TRUE(std::any_of(rested.changes.begin(), rested.changes.end(), [&](const ControlChangeRecord& c) {
            return c.id == kVolumeFader && c.channel == 2 && c.value == fromNote;
        }));
        if (host.generatedInput) {
            EXPECT_TRUE(std::any_of(rested.changes.begin(), rested.changes.end(), [](const ControlChangeRecord& c) {
                return c.id == SorvaneAudio::kInputLevelLeftControl && c.value != F(0.0f).pack();
            })) << "the input never reached the meters";
        }
    }
}

// A device block left out whole allocates nothing and takes no lock but by
// trying, the device's own block included.
TEST(EngineRest, ARestedDeviceBlockAllocatesNothing)
{
    HostTest::KeepFloatMode floatMode;
    const Host host{4 * kBlock, false};
    Rig rig(deviceFor(host));
    rig.openDevice();
    for (int i = 0; i < host.blocksFor(kSettleBlocks); ++i) ASSERT_TRUE(rig.device().pumpBlock());
    const uint64_t before = rig.app->audio->restedDeviceBlocks();
    const uint64_t rested = rig.app->restedEngineBlocks();
    // Looked up under the driver's lock, before the count.
    Hcy::QSA::NullAudioDevice& device = rig.device();
    {
        TestSupport::AllocationCounter counting;
        for (int i = 0; i < 200; ++i) device.pumpBlock();
        EXPECT_TRUE(counting.realTimeSafe());
    }
    EXPECT_EQ(rig.app->audio->restedDeviceBlocks(), before + 200);
    // Counted as the engine blocks they hold.
    EXPECT_EQ(rig.app->restedEngineBlocks(), rested + 200 * 4);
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
