#include "Base/Audio/Mixer/MixerDeck.h"

#include <gtest/gtest.h>

#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Mixer/LevelMappingTable.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Settings/MixerSettings.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/Base/Audio/Mixer/MixerDeckTestParts.h"
#include "tests/support/Eventually.h"

namespace MixerDeckUnit {

using namespace MixerDeckTest;
using namespace EngineControl;
using Hcy::GP::String;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// ---- structure ----

TEST(MixerDeckStructure, StreamsCarryTheirNamesAndGroups)
{
    DeckRig rig;
    MixerDeck& d = rig.deck();
    const char16_t* outputs[] = {u"Audio Out 1 / Master", u"Audio Out 2 / Monitor", u"Audio Out 3 / Record Out",
                                 u"Audio Out 4",          u"Audio Out 5 / Preview", u"Audio Out 6 / Send FX Out"};
    const char16_t* inputs[] = {u"Audio In 1", u"Audio In 2", u"Audio In 3", u"Audio In 4", u"Send FX In", u"Aux In"};
    const char16_t* groups[] = {u"Channel A", u"Channel B", u"Channel C", u"Channel D", u"Channel E", u"Channel F"};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(d.output(i).name(), String(outputs[i]));
        EXPECT_EQ(d.output(i).group(), String());
        EXPECT_EQ(d.input(i).name(), String(inputs[i]));
        EXPECT_EQ(d.input(i).group(), String(groups[i]));
        EXPECT_TRUE(d.input(i).isForcedActive());
    }
    const std::pair<MixerStream*, const char16_t*> buses[] = {
        {&d.masterPreLoopRec(), u"Master PreLoopRec"}, {&d.masterBuffer(), u"Master Buffer"},
        {&d.recordBuffer(), u"Record Buffer"},         {&d.cueBuffer(), u"Cue Buffer"},
        {&d.monitorBuffer(), u"Monitor Buffer"},       {&d.microphoneIn(), u"Microphone In"},
        {&d.masterClick(), u"Master Click"}};
    for (const auto& [bus, name] : buses) {
        EXPECT_EQ(bus->name(), String(name));
        EXPECT_EQ(bus->group(), String(u"Master Section"));
    }
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.click(i).name(), String(u"Click"));
        EXPECT_EQ(d.click(i).group(), String(groups[i]));
        EXPECT_EQ(rig.channel(i).node.name(), String(groups[i]));
    }
    EXPECT_EQ(&d.monitorOut(), &d.output(1));
    EXPECT_EQ(&d.sendReturn(), &d.input(4));
    EXPECT_EQ(&d.auxIn(), &d.input(5));
    EXPECT_EQ(&d.sendOut(), &d.output(5));
    EXPECT_EQ(&d.previewOut(), &d.output(4));
    EXPECT_EQ(&d.recordOut(), &d.output(2));
    // Elements: the four decks, the preview, then the loop recorder.
    ASSERT_EQ(d.elements().size(), 6u);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(d.elements()[size_t(i)].get(), &rig.channel(i));
    EXPECT_EQ(d.elements()[4].get(), &rig.preview());
    EXPECT_EQ(d.elements()[5].get(), &rig.recorder());
    EXPECT_EQ(d.channelCount(), 4);
    EXPECT_EQ(d.slotCount(), 5);
}

TEST(MixerDeckStructure, ChannelQueries)
{
    DeckRig rig;
    DeckRig other(false);
    MixerDeck& d = rig.deck();
    EXPECT_EQ(d.getChannel(4), &rig.preview());
    EXPECT_EQ(d.getChannel(5), nullptr);
    EXPECT_EQ(d.getChannel(-1), nullptr);
    EXPECT_TRUE(d.hasChannel(0));
    EXPECT_FALSE(d.hasChannel(5));
    EXPECT_EQ(d.indexOfChannel(&rig.preview()), 4);
    EXPECT_EQ(d.indexOfChannel(&rig.channel(2)), 2);
    EXPECT_EQ(d.indexOfChannel(&other.channel(2)), -1);
    EXPECT_EQ(d.findChannelByControllable(&rig.channel(3).owner), &rig.channel(3));
    EXPECT_EQ(d.findChannelByControllable(&other.channel(3).owner), nullptr);
    EXPECT_EQ(d.getDeckTrackEntry(9).get(), nullptr);
    EXPECT_EQ(d.getChannelPlayer(9), nullptr);
    EXPECT_EQ(d.findSampleSlot(&rig.channel(0).owner).channel, nullptr);
    float l = 1.0f, r = 1.0f;
    d.getChannelLevel(7, true, l, r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(rig.engine.mixerDeck()->channel(1), &rig.channel(1));
    // The engine handed its clock: every element follows it.
    EXPECT_EQ(d.masterClock(), &rig.engine.masterClock());
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.channel(i).syncMaster, &rig.engine.masterClock()) << i;
    EXPECT_EQ(rig.preview().syncMaster, &rig.engine.masterClock());
    EXPECT_EQ(rig.recorder().syncMaster, &rig.engine.masterClock());
}

// A collection entry held the way the collection holds one.
ContentEntryTrack* newTrack(float perceivedDb)
{
    auto* t = new ContentEntryTrack(nullptr, nullptr, Hcy::GP::FileName());
    t->addRef(true);
    if (perceivedDb != ContentEntryTrack::kNoLevel) t->setPerceivedDb(perceivedDb);
    return t;
}

TEST(MixerDeckStructure, TrackGainFollowsTheStoredAutoGain)
{
    DeckRig rig;
    MixerDeck& d = rig.deck();
    EXPECT_FLOAT_EQ(d.trackGainForDeck(0), 1.0f); // nothing loaded
    EXPECT_FLOAT_EQ(d.trackGainForDeck(7), 1.0f); // no channel
    const struct {
        float db;
        float gain;
    } cases[] = {{ContentEntryTrack::kNoLevel, 1.0f}, {0.0f, 1.0f}, {6.0f, 1.9952623f}, {-20.0f, 0.1f}};
    for (const auto& c : cases) {
        ContentEntryTrack* track = newTrack(c.db);
        rig.channel(1).entry = SmartPtr<ContentEntry>(track);
        track->release();
        EXPECT_NEAR(d.trackGainForDeck(1), c.gain, 1e-5) << c.db;
        EXPECT_EQ(d.getDeckTrackEntry(1).get(), track);
        rig.channel(1).entry = nullptr;
    }
}

// ---- life cycle ----

TEST(MixerDeckLifeCycle, StartBindsTheHostBuffersAndStartsTheThreads)
{
    DeckRig rig(false);
    MixerDeck& d = rig.deck();
    EXPECT_FALSE(d.isRunning());
    EXPECT_EQ(d.sampleRate(), 44100u);
    rig.audio->sampleRateChanged(48000);
    EXPECT_TRUE(d.isRunning());
    EXPECT_EQ(d.engine(), &rig.engine);
    EXPECT_EQ(d.sampleRate(), 48000u);
    EXPECT_EQ(d.mixer().sampleRate(), 48000u);
    EXPECT_EQ(d.mixer().blockSize(), 139u);
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(d.output(i).externalBuffer(), &rig.out(i));
        EXPECT_EQ(d.input(i).externalBuffer(), &rig.in(i));
    }
    for (MixerStream* s : {static_cast<MixerStream*>(&d.click(0)), static_cast<MixerStream*>(&d.masterClick()),
                           static_cast<MixerStream*>(&d.recordBuffer()), static_cast<MixerStream*>(&d.microphoneIn())})
        EXPECT_EQ(s->blockSize(), 139u);
    EXPECT_TRUE(d.recordBuffer().isForcedActive());
    // The engine hands its deck count as the click count.
    EXPECT_EQ(d.clickCount(), rig.engine.deckCount());
    EXPECT_TRUE(d.loadThreadRunning());
    EXPECT_TRUE(d.refreshThreadRunning());
    EXPECT_TRUE(d.loadThread().isRunning());
    EXPECT_TRUE(d.refreshThread().isRunning());
    EXPECT_EQ(rig.recorder().sampleRate, 48000u);
    EXPECT_EQ(rig.recorder().engine, &rig.engine);
    // The elements registered their controls once, at the first start.
    rig.audio->sampleRateChanged(44100);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.channel(i).registrations, 1);
    EXPECT_EQ(rig.preview().registrations, 1);
    EXPECT_EQ(d.mixer().blockSize(), 128u);
}

TEST(MixerDeckLifeCycle, ListensToTheAudioSettingsWhileRunning)
{
    // The direct-thru states follow each settings change while running: the
    // decks hear the pair of the internal table's first device channel (4).
    DeckRig rig;
    ControlManager& c = *rig.engine.getControls();
    c.addControl(ControlManager::kUIList, u"Direct Thru Software State", 2295, 4, 3, I(0), I(1), I(0));
    c.addControl(ControlManager::kUIList, u"Direct Thru Hardware State", 2296, 4, 3, I(0), I(2), I(2));
    c.prepareUpdateLists();
    rig.settings.setDeviceEntry(0, 4);
    c.control(2296)->setValue(1, I(1), false);
    rig.settings.setLatency(256);
    EXPECT_EQ(c.control(2295)->currentValue(0).toInt(), 1);
    rig.deck().shutdown();
    c.control(2296)->setValue(1, I(0), false);
    rig.settings.setLatency(512);
    EXPECT_EQ(c.control(2295)->currentValue(0).toInt(), 1);
}

TEST(MixerDeckLifeCycle, RecorderStateShowsOnTheRecordControl)
{
    DeckRig rig;
    rig.recorder().changeState(3);
    EXPECT_EQ(rig.control(kLoopRecorderRecord).currentValue(0).toInt(), 1);
    rig.recorder().changeState(2);
    EXPECT_EQ(rig.control(kLoopRecorderRecord).currentValue(0).toInt(), 0);
    rig.recorder().changeState(4);
    EXPECT_EQ(rig.control(kLoopRecorderRecord).currentValue(0).toInt(), 1);
}

// The engine owns the mixer deck: its block ends with the mixer deck's, its
// stop ends the mixer deck's threads, and the deck's load listeners reach
// the engine's.
TEST(MixerDeckLifeCycle, TheEngineRunsItsMixerDeck)
{
    DeckRig rig;
    rig.channel(0).node.amplitude = 0.5f;
    for (int i = 0; i < 3; ++i) rig.engine.updateBlock(128, 2.9);
    // The engine's first pass applied "Master Volume" at its default
    // position.
    EXPECT_NEAR(peak(rig.out(0)), 0.5f * VolumeTable::instance().lookup(0.75f), 1e-3);
    struct Loads : MixerDeckSink {
        void loadSucceeded(int32_t slot, ContentEntry*) override { slots.push_back(slot); }
        std::vector<int32_t> slots;
    } loads;
    rig.engine.addMixerDeckSink(&loads);
    rig.deck().sinks().notify([](void* sink) { static_cast<MixerDeckSink*>(sink)->loadSucceeded(3, nullptr); });
    EXPECT_EQ(loads.slots, std::vector<int32_t>{3});
    rig.engine.removeMixerDeckSink(&loads);
    rig.engine.stopEngineCallbacks();
    EXPECT_FALSE(rig.deck().isRunning());
    EXPECT_FALSE(rig.deck().refreshThread().isRunning());
}

// The graph pointed at the channels and its gains at the functors and the
// channels after they were released: shutdown clears the graph first, and
// nothing renders afterwards.
TEST(MixerDeckLifeCycle, ShutdownClearsTheGraphBeforeReleasingWhatItPointsAt)
{
    DeckRig rig;
    std::weak_ptr<ToneChannel> deckA = rig.parts.decks[0];
    std::weak_ptr<IdleLoopRecorder> recorder = rig.parts.recorder;
    rig.parts.decks.clear();
    rig.parts.preview.reset();
    rig.parts.recorder.reset();
    MixerDeck& d = rig.deck();
    ASSERT_GT(d.mixer().nodeCount(), 0u);
    d.shutdown();
    EXPECT_FALSE(d.isRunning());
    EXPECT_EQ(d.mixer().nodeCount(), 0u);
    EXPECT_EQ(d.mixer().gainEntryCount(), 0u);
    EXPECT_TRUE(d.levelFunctors().empty());
    EXPECT_TRUE(d.elements().empty());
    EXPECT_EQ(d.getChannel(0), nullptr);
    EXPECT_TRUE(deckA.expired());
    EXPECT_TRUE(recorder.expired());
    EXPECT_FALSE(d.loadThread().isRunning());
    EXPECT_FALSE(d.refreshThread().isRunning());
    // A block after shutdown renders nothing: the host's buffers keep what
    // they hold.
    fill(rig.out(0), 0.25f, 0.25f);
    EXPECT_TRUE(d.processBlock());
    EXPECT_FLOAT_EQ(rig.out(0).left()[5], 0.25f);
    d.updateTransports();
    d.shutdown(); // twice: nothing more
}

// Shutdown on the GUI thread while the audio thread is inside a block: it
// cleared the gain table and released the channels under the block, which
// then walked freed edges and functors.
TEST(MixerDeckLifeCycle, ShutdownWaitsForTheBlockInProgress)
{
    DeckRig rig;
    std::atomic<bool> inBlock{false};
    std::atomic<bool> shutDown{false};
    std::atomic<bool> shutDownUnderTheBlock{false};
    rig.channel(0).node.onProcess = [&] {
        if (inBlock.exchange(true)) return;
        // Time enough for a shutdown that does not wait to finish.
        TestSupport::eventually([&] { return shutDown.load(); }, std::chrono::milliseconds(500));
        shutDownUnderTheBlock = shutDown.load();
    };
    std::thread audio([&] { rig.deck().processBlock(); });
    ASSERT_TRUE(TestSupport::eventually([&] { return inBlock.load(); }));
    rig.deck().shutdown();
    shutDown = true;
    audio.join();
    EXPECT_FALSE(shutDownUnderTheBlock.load());
    EXPECT_EQ(rig.deck().mixer().gainEntryCount(), 0u);
}

// The effects manager addresses units by kind across the whole process:
// the limiters and send units of a mixer deck that went must not stay in its
// list, or every later deck's effect controls would walk and set them too.
TEST(MixerDeckLifeCycle, AMixerDeckThatGoesTakesItsEffectUnitsOutOfTheManager)
{
    const EffectsManager& fx = EffectsManager::instance();
    const size_t before = fx.units().size();
    for (int round = 0; round < 3; ++round) {
        {
            DeckRig rig;
            EXPECT_EQ(fx.units().size(), before + rig.deck().effectUnits().size()) << round;
        }
        EXPECT_EQ(fx.units().size(), before) << round;
    }
}

// ---- wiring ----

TEST(MixerDeckWiring, EveryEdgeWithItsMeter)
{
    DeckRig rig;
    MixerDeck& d = rig.deck();
    AudioMixer& m = d.mixer();
    struct Edge {
        MixerStream* source;
        MixerStream* target;
        const StereoLevelMeter* meter;
    };
    std::vector<Edge> edges;
    for (int32_t i = 0; i < 4; ++i) {
        ToneChannel& ch = rig.channel(i);
        edges.push_back({&d.input(i), &ch.node, nullptr}); // the channel's own wiring
        edges.push_back({&ch.node, &d.cueBuffer(), nullptr});
        edges.push_back({&d.input(i), &d.recordBuffer(), nullptr});
        edges.push_back({&d.input(i), &d.microphoneIn(), nullptr});
        edges.push_back({&ch.node, &d.masterPreLoopRec(), &ch.node.inputMeter()});
        edges.push_back({&d.click(i), &d.cueBuffer(), nullptr});
        edges.push_back({&ch.node, &d.output(i), &ch.meter});
        edges.push_back({&d.masterClick(), &d.output(i), nullptr});
        edges.push_back({&d.click(i), &d.output(i), nullptr});
        EXPECT_TRUE(ch.node.isForcedActive());
        EXPECT_EQ(ch.attached.liveInput, &d.input(i));
        EXPECT_EQ(ch.attached.target, nullptr);
        EXPECT_EQ(ch.attached.cueBus, &d.cueBuffer());
    }
    EXPECT_EQ(rig.preview().attached.liveInput, nullptr);
    EXPECT_EQ(rig.preview().attached.cueBus, &d.cueBuffer());
    IdleLoopRecorder& rec = rig.recorder();
    const std::vector<Edge> rest = {
        {&rig.preview().node, &d.cueBuffer(), nullptr},
        {&rig.preview().node, &d.output(4), nullptr},
        {&d.masterPreLoopRec(), &d.masterBuffer(), nullptr},
        {&rec.output, &d.masterBuffer(), nullptr},
        {&rec.output, &d.output(5), &rec.meter},
        {&d.masterPreLoopRec(), &rec.input, nullptr},
        {&d.cueBuffer(), &rec.input, nullptr},
        {&d.input(4), &rec.input, nullptr},
        {&d.microphoneIn(), &rec.input, nullptr},
        {&d.masterBuffer(), &d.recordBuffer(), nullptr},
        {&d.input(4), &d.recordBuffer(), nullptr},
        {&d.recordBuffer(), &d.output(2), nullptr},
        {&d.masterBuffer(), &d.output(0), d.vars().masterMeter.get()},
        {&d.masterBuffer(), &d.monitorBuffer(), nullptr},
        {&d.masterClick(), &d.cueBuffer(), nullptr},
        {&d.cueBuffer(), &d.monitorBuffer(), nullptr},
        {&d.monitorBuffer(), &d.output(1), nullptr},
        {&d.input(5), &d.microphoneIn(), nullptr},
        {&d.microphoneIn(), &d.masterPreLoopRec(), nullptr},
        {&d.input(4), &d.output(5), nullptr},
    };
    edges.insert(edges.end(), rest.begin(), rest.end());
    for (const Edge& e : edges) {
        const EdgeGain* entry = m.gainEntry(e.source, e.target);
        ASSERT_NE(entry, nullptr) << std::string(e.source->name().begin(), e.source->name().end()) << " -> "
                                  << std::string(e.target->name().begin(), e.target->name().end());
        EXPECT_EQ(entry->meter, e.meter);
    }
    EXPECT_EQ(m.gainEntryCount(), edges.size());
    EXPECT_TRUE(m.isOrderValid());
    // The four functors: external only, internal only, the recorder's
    // return and its external return.
    EXPECT_EQ(d.levelFunctors().size(), 4u);
}

TEST(MixerDeckWiring, EffectsOnOutputsSendReturnAndBuses)
{
    DeckRig rig;
    MixerDeck& d = rig.deck();
    auto isLimiter = [](const MixerStream::EffectSlot& slot) {
        auto* unit = dynamic_cast<FXUnit*>(slot.effect);
        return unit && unit->type() == MixerEffect::Limiter && unit->slotEffect(0) == 0 && unit->isOn() &&
               unit->getName() == String(u"Lim.") && slot.enabled();
    };
    for (int32_t i = 0; i < 4; ++i) {
        const auto& fx = d.output(i).effects();
        ASSERT_EQ(fx.size(), 2u) << i;
        EXPECT_TRUE(isLimiter(fx[0]));
        EXPECT_EQ(fx[1].effect, &d.vars().clip);
        EXPECT_TRUE(fx[1].enabled());
        EXPECT_EQ(rig.channel(i).insertsInstalled, 1);
    }
    EXPECT_TRUE(d.output(4).effects().empty());
    EXPECT_TRUE(d.output(5).effects().empty());
    const auto& record = d.recordBuffer().effects();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_TRUE(isLimiter(record[0]));
    EXPECT_EQ(record[1].effect, &d.vars().clip);
    const auto& send = d.input(4).effects();
    ASSERT_EQ(send.size(), 4u);
    for (uint32_t k = 0; k < 4; ++k) {
        auto* unit = dynamic_cast<FXUnit*>(send[k].effect);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->type(), k + 1);
        EXPECT_TRUE(unit->isOn());
        EXPECT_TRUE(send[k].enabled());
    }
    for (MixerStream* bus : {static_cast<MixerStream*>(&d.masterBuffer()), static_cast<MixerStream*>(&d.monitorBuffer())}) {
        ASSERT_EQ(bus->effects().size(), 1u);
        EXPECT_EQ(bus->effects()[0].effect, &d.vars().mono);
        EXPECT_FALSE(bus->effects()[0].enabled());
    }
    d.vars().monoMaster = true;
    EXPECT_TRUE(d.masterBuffer().effects()[0].enabled());
    EXPECT_FALSE(d.monitorBuffer().effects()[0].enabled());
    d.vars().monoMonitor = true;
    EXPECT_TRUE(d.monitorBuffer().effects()[0].enabled());
}

// Every gain of the graph in both mixer modes, with the monitor mix at 0.3
// master / 0.6 cue, master level 0.8, recording input 2, the tick on, the
// microphone on input 3 and deck B cued.
TEST(MixerDeckWiring, GainFunctionsByMode)
{
    DeckRig rig;
    MixerDeck& d = rig.deck();
    MixerDeck::MixerVars& v = d.vars();
    v.monitorMaster = 0.3f;
    v.monitorCue = 0.6f;
    v.masterLevel = 0.8f;
    v.recordSource = 2;
    rig.set(kMasterTempoTick, 0, I(1));
    rig.set(kMicrophoneSource, 0, I(3));
    rig.channel(1).setMonitorCue(true);
    const LevelFunctor& externalOnly = *d.levelFunctors()[0];
    const LevelFunctor& internalOnly = *d.levelFunctors()[1];
    const struct {
        const char* name;
        std::function<float()> gain;
        float internal, external;
    } cases[] = {
        {"masterOutGain", [&] { return v.masterOutGain(); }, 0.8f, 0.0f},
        {"deckOutGain", [&] { return v.deckOutGain(); }, 0.0f, 0.8f},
        {"monitorMixMasterGain", [&] { return v.monitorMixMasterGain(); }, 0.3f, 0.0f},
        {"monitorMixCueGain", [&] { return v.monitorMixCueGain(); }, 0.6f, 0.0f},
        {"recordMixGain", [&] { return v.recordMixGain(); }, 0.0f, 0.0f},
        {"recordSourceGain(2)", [&] { return v.recordSourceGainOf[2].get(); }, 1.0f, 1.0f},
        {"recordSourceGain(4)", [&] { return v.recordSourceGainOf[4].get(); }, 0.0f, 0.0f},
        {"micSourceGain(3)", [&] { return v.micSourceGain[3].get(); }, 1.0f, 1.0f},
        {"micSourceGain(4)", [&] { return v.micSourceGain[4].get(); }, 0.0f, 0.0f},
        {"tickGain", [&] { return d.tickGain(); }, 1.0f, 1.0f},
        {"cueClickGain(1)", [&] { return v.cueClickGain[1].get(); }, 1.0f, 0.0f},
        {"cueClickGain(0)", [&] { return v.cueClickGain[0].get(); }, 0.0f, 0.0f},
        {"externalCueClickGain(1)", [&] { return v.externalCueClickGain[1].get(); }, 0.0f, 1.0f},
        {"externalCueClickGain(0)", [&] { return v.externalCueClickGain[0].get(); }, 0.0f, 0.0f},
        {"channelGain(1)", [&] { return v.channelGain[1].get(); }, 1.0f, 1.0f},
        {"internalOnly", [&] { return internalOnly.evaluate(); }, 1.0f, 0.0f},
        {"externalOnly", [&] { return externalOnly.evaluate(); }, 0.0f, 1.0f},
    };
    for (bool external : {false, true}) {
        d.switchRouting(external);
        for (const auto& c : cases)
            EXPECT_FLOAT_EQ(c.gain(), external ? c.external : c.internal) << c.name << (external ? " external" : " internal");
    }
    v.recordSource = -1;
    EXPECT_FLOAT_EQ(v.recordMixGain(), 1.0f);
    rig.set(kMasterTempoTick, 0, I(0));
    EXPECT_FLOAT_EQ(v.externalCueClickGain[1].get(), 0.0f); // cued, but the tick is off
}

// ---- routing, rendered ----

// Deck A plays a full-scale-half tone at full fader; everything else silent.
struct Routing : DeckRig {
    Routing()
    {
        channel(0).node.amplitude = 0.5f;
        blocks(3);
    }
};

TEST(MixerDeckRouting, InternalModeCarriesDeckAOnTheMasterOnly)
{
    Routing r;
    EXPECT_NEAR(peak(r.out(0)), 0.5f, 1e-3);
    EXPECT_EQ(peak(r.out(3)), 0.0f);
    EXPECT_EQ(peak(r.out(4)), 0.0f);
    EXPECT_EQ(peak(r.out(1)), 0.0f); // monitor: no share of master or cue yet
    EXPECT_NEAR(peak(r.out(2)), 0.5f, 1e-3); // record bus: the mix
    EXPECT_EQ(peak(r.out(5)), 0.0f);
    // At master level (past the gain ramp and the limiter's look-ahead).
    r.deck().vars().masterLevel = 0.5f;
    r.blocks(3);
    EXPECT_NEAR(peak(r.out(0)), 0.25f, 1e-3);
    float l = 0.0f, rr = 0.0f;
    r.deck().getMasterLevel(l, rr);
    const StereoLevelMeter::Values master = r.deck().vars().masterMeter->displayValues();
    EXPECT_GT(l, 0.0f);
    EXPECT_EQ(l, master.left);
    EXPECT_EQ(rr, master.right);
}

TEST(MixerDeckRouting, ExternalModeSendsEachDeckToItsOutputWithoutRewiring)
{
    Routing r;
    r.channel(1).node.amplitude = 0.25f;
    r.channel(2).node.amplitude = 0.125f;
    r.preview().node.amplitude = 0.75f;
    const size_t edges = r.deck().mixer().gainEntryCount();
    const uint32_t nodes = r.deck().mixer().nodeCount();
    r.deck().switchRouting(true);
    r.blocks(3);
    EXPECT_NEAR(peak(r.out(0)), 0.5f, 1e-3);
    EXPECT_NEAR(peak(r.out(1)), 0.25f, 1e-3);
    EXPECT_NEAR(peak(r.out(2)), 0.125f, 1e-3);
    EXPECT_EQ(peak(r.out(3)), 0.0f);
    EXPECT_NEAR(peak(r.out(4)), 0.75f, 1e-3);
    EXPECT_EQ(r.deck().mixer().gainEntryCount(), edges);
    EXPECT_EQ(r.deck().mixer().nodeCount(), nodes);
    // The master level reads the loudest element meter.
    float l = 0.0f, rr = 0.0f;
    r.deck().getMasterLevel(l, rr);
    // Deck A is the loudest element; the preview's edge carries no meter.
    EXPECT_EQ(l, r.channel(0).meter.displayValues().left);
    EXPECT_GT(l, r.channel(1).meter.displayValues().left);
    EXPECT_GT(r.channel(1).meter.displayValues().left, 0.0f);
    // Back: the master bus again, deck B off Out 2.
    r.deck().switchRouting(false);
    r.blocks(3);
    EXPECT_NEAR(peak(r.out(0)), 0.875f, 1e-3);
    EXPECT_EQ(peak(r.out(4)), 0.0f);
}

TEST(MixerDeckRouting, MonitorMixChoosesCueOrMaster)
{
    Routing r;
    // Deck B on the cue bus only (fader down), deck A on the master only.
    r.channel(1).node.amplitude = 0.25f;
    r.set(kVolumeFader, 1, F(0.0f));
    r.channel(1).setMonitorCue(true);
    const struct {
        float master, cue, expected;
    } cases[] = {{0.0f, 1.0f, 0.25f}, {1.0f, 0.0f, 0.5f}};
    for (const auto& c : cases) {
        r.deck().vars().monitorMaster = c.master;
        r.deck().vars().monitorCue = c.cue;
        r.blocks(3);
        EXPECT_NEAR(peak(r.out(1)), c.expected, 1e-3) << c.master;
        // The monitor mix's reading is the monitor bus's meters.
        float l = 0.0f, rr = 0.0f;
        r.deck().getMonitorLevel(l, rr);
        const MixerStream::MeterLevels shown = r.deck().monitorBuffer().getMeterLevels();
        EXPECT_GT(l, 0.0f) << c.master;
        EXPECT_EQ(l, shown.left);
        EXPECT_EQ(rr, shown.right);
    }
    // Nothing on the monitor: its meter falls back towards silence.
    r.deck().vars().monitorMaster = 0.0f;
    r.deck().vars().monitorCue = 0.0f;
    r.blocks(400);
    float l = 1.0f, rr = 1.0f;
    r.deck().getMonitorLevel(l, rr);
    EXPECT_LT(l, 0.05f);
}

TEST(MixerDeckRouting, MuteAddsNothingAndKeepsOnAir)
{
    Routing r;
    EXPECT_EQ(r.channel(0).onAir(), 1.0f);
    r.set(kDeckMute, 0, I(1));
    r.blocks(3);
    EXPECT_EQ(peak(r.out(0)), 0.0f);
    EXPECT_EQ(r.channel(0).onAir(), 1.0f);
    r.set(kDeckMute, 0, I(0));
    r.set(kVolumeFader, 0, F(0.0f));
    r.blocks(1);
    EXPECT_EQ(r.channel(0).onAir(), 0.0f);
    // The smallest fader step is far above 2^-23: on air.
    r.set(kVolumeFader, 0, F(1.0f / 259.0f));
    r.blocks(1);
    EXPECT_EQ(r.channel(0).onAir(), 1.0f);
    EXPECT_GT(r.deck().channelGain(0), MixerDeck::kOnAirThreshold);
}

TEST(MixerDeckRouting, CrossfaderScalesAssignedChannels)
{
    Routing r;
    MixerDeck& d = r.deck();
    d.vars().crossfader.setPosition(1.0f); // fully side B: side A silent
    EXPECT_FLOAT_EQ(d.channelGain(0), 1.0f); // not assigned
    d.setCrossfaderSide(0, -1);
    EXPECT_EQ(r.channel(0).crossfaderSide(), MixerDeckChannelInterface::CrossfaderLeft);
    EXPECT_FLOAT_EQ(d.channelGain(0), d.vars().crossfader.gainA());
    EXPECT_NEAR(d.channelGain(0), 0.0f, 1e-6);
    d.setCrossfaderSide(0, 1);
    EXPECT_EQ(r.channel(0).crossfaderSide(), MixerDeckChannelInterface::CrossfaderRight);
    EXPECT_FLOAT_EQ(d.channelGain(0), 1.0f);
    d.setCrossfaderSide(9, 1); // no such channel: nothing
    r.set(kVolumeFader, 0, F(0.5f));
    EXPECT_FLOAT_EQ(d.channelGain(0), FaderTable::instance().lookup(0.5f));
    r.set(kVolumeFader, 0, F(1.5f)); // clamped by the control to 1
    EXPECT_FLOAT_EQ(d.channelGain(0), 1.0f);
}

TEST(MixerDeckRouting, RecordSourceSelectsTheRecordBus)
{
    Routing r;
    fill(r.in(2), 0.3f, 0.3f);
    fill(r.in(4), 0.2f, 0.2f);
    fill(r.in(1), 0.1f, 0.1f);
    const struct {
        int32_t source;
        float expected;
    } cases[] = {{-1, 0.5f}, {2, 0.3f}, {4, 0.2f}, {1, 0.1f}, {3, 0.0f}};
    for (const auto& c : cases) {
        r.deck().vars().recordSource = c.source;
        r.blocks(3);
        EXPECT_NEAR(peak(r.out(2)), c.expected, 1e-3) << c.source;
        float l = 0.0f, rr = 0.0f;
        r.deck().getRecordLevel(l, rr);
        EXPECT_EQ(l, r.deck().recordBuffer().getMeterLevels().left);
    }
    // The record bus is copied out whole for the recorders.
    EXPECT_EQ(r.deck().recordBufferOutput().frames(), 128u);
}

TEST(MixerDeckRouting, MicrophoneSourceIntoTheMasterInInternalModeOnly)
{
    Routing r;
    r.channel(0).node.amplitude = 0.0f;
    for (int32_t k = 0; k < 6; ++k) fill(r.in(k), 0.05f * float(k + 1), 0.05f * float(k + 1));
    const struct {
        int32_t source;
        int32_t input;
    } cases[] = {{4, 5}, {0, 0}, {1, 1}, {2, 2}, {3, 3}};
    for (const auto& c : cases) {
        r.set(kMicrophoneSource, 0, I(c.source));
        r.blocks(3);
        EXPECT_NEAR(peak(r.out(0)), 0.05f * float(c.input + 1), 1e-4) << c.source;
        EXPECT_NEAR(peak(r.deck().microphoneIn().getOutputBuffer()), 0.05f * float(c.input + 1), 1e-4);
    }
    r.set(kMicrophoneSource, 0, I(-1));
    r.blocks(3);
    EXPECT_EQ(peak(r.out(0)), 0.0f);
    r.set(kMicrophoneSource, 0, I(4));
    r.deck().switchRouting(true);
    r.blocks(3);
    EXPECT_EQ(peak(r.out(0)), 0.0f);
}

TEST(MixerDeckRouting, PreviewIsHeardOnTheCueBusNeverOnTheMaster)
{
    Routing r;
    r.channel(0).node.amplitude = 0.0f;
    r.preview().node.amplitude = 0.5f;
    r.preview().setMonitorCue(true);
    r.deck().vars().monitorCue = 1.0f;
    r.blocks(3);
    EXPECT_EQ(peak(r.out(0)), 0.0f);
    EXPECT_EQ(peak(r.out(2)), 0.0f);
    EXPECT_EQ(peak(r.out(4)), 0.0f);
    EXPECT_NEAR(peak(r.out(1)), 0.5f, 1e-3);
}

TEST(MixerDeckRouting, ClipsOfTheOutputsMakeTheMasterClip)
{
    Routing r;
    r.channel(0).node.amplitude = 0.0f;
    // Only the send output clips, on the right.
    fill(r.in(4), 0.0f, 1.5f);
    r.blocks(2);
    int32_t l = -1, rr = -1;
    r.deck().getMasterClip(l, rr);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(rr, 0); // internal: "Audio Out 1 / Master" alone
    r.deck().switchRouting(true);
    r.blocks(1);
    r.deck().getMasterClip(l, rr);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(rr, 1);
    for (int32_t k = 0; k < 5; ++k) EXPECT_FALSE(r.deck().output(k).getClipFlags().right) << k;
    // A record bus over full scale: clipped to it, flagged.
    r.deck().switchRouting(false);
    r.deck().vars().recordSource = 4;
    r.blocks(3);
    r.deck().getRecordClip(l, rr);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(rr, 1);
}

// ---- the block ----

// Master Click and the deck clicks at 120 BPM: a beat phase of 0.001 puts
// the click at frame 20 of the block (22050 frames per beat). The renderer
// clears a node nobody hears, and an edge that becomes audible is mixed one
// block later per level of the chain: the loop recorder listens to the cue
// bus, so the cue bus always renders, and three blocks off the beat let every
// change settle. The master click plays at 0.5 and the deck clicks at 0.25,
// so that sums stay below the outputs' clip.
struct Clicks : DeckRig {
    static constexpr uint32_t kFrame = 20;
    static constexpr float kMaster = 0.5f;
    static constexpr float kDeck = 0.25f;
    Clicks()
    {
        deck().masterClick().setGain(kMaster);
        for (int32_t i = 0; i < 4; ++i) deck().click(i).setGain(kDeck);
        set(kMasterTempo, 0, F(120.0f));
        for (int32_t i = 0; i < 4; ++i) channel(i).play(120.0, 0.4);
        recorder().source = 1;
        deck().vars().monitorCue = 1.0f; // the cue bus on Out 2 in internal mode
        offBeat();
    }
    void beat()
    {
        set(kMasterClockPhase, 0, F(0.001f));
        for (int32_t i = 0; i < 4; ++i) channel(i).transportRef.setPhase(0.001);
        blocks(1);
    }
    void offBeat()
    {
        set(kMasterClockPhase, 0, F(0.4f));
        for (int32_t i = 0; i < 4; ++i) channel(i).transportRef.setPhase(0.4);
        blocks(3);
    }
    float at(MixerStream& s) { return s.getOutputBuffer().left()[kFrame]; }
    // The outputs hear the clicks through their limiter, which passes a
    // signal below full scale unchanged but 2 ms (88 frames) late.
    static constexpr uint32_t kLimiterLookAhead = 88;
    float atOutput(int32_t output)
    {
        return deck().output(output).getOutputBuffer().left()[kFrame + kLimiterLookAhead];
    }
};

TEST(MixerDeckBlock, ClickCountChoosesWhichDeckClicksRender)
{
    const struct {
        int32_t count;
        bool decks[4];
    } cases[] = {{0, {false, false, false, false}}, {2, {true, true, false, false}}, {6, {true, true, true, true}}};
    for (const auto& c : cases) {
        Clicks k;
        k.set(kMasterTempoTick, 0, I(1));
        k.deck().switchRouting(true); // each deck click on its own output
        k.deck().setClickCount(c.count);
        k.offBeat();
        k.beat();
        EXPECT_EQ(k.at(k.deck().cueBuffer()), Clicks::kMaster) << c.count; // the master click
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(k.atOutput(i), c.decks[i] ? Clicks::kDeck : 0.0f) << c.count << " deck " << i;
    }
}

TEST(MixerDeckBlock, AnEmptyDeckWritesNoClick)
{
    Clicks k;
    k.deck().switchRouting(true);
    k.deck().setClickCount(4);
    k.channel(2).transportRef.setReportedValue(0.0);
    k.offBeat();
    k.beat();
    EXPECT_EQ(peak(k.deck().output(2).getOutputBuffer()), 0.0f);
    EXPECT_EQ(peak(k.deck().click(2).getOutputBuffer()), 0.0f);
    EXPECT_EQ(k.atOutput(1), Clicks::kDeck);
}

TEST(MixerDeckBlock, ClicksReachCueAndOutputsAsTheModeSays)
{
    Clicks k;
    k.deck().setClickCount(4);
    // Internal: the master click on the cue bus while the tick is on; deck
    // A's click while A is cued.
    k.set(kMasterTempoTick, 0, I(1));
    k.offBeat();
    k.beat();
    EXPECT_EQ(k.atOutput(1), Clicks::kMaster);
    k.channel(0).setMonitorCue(true);
    k.offBeat();
    k.beat();
    EXPECT_EQ(k.atOutput(1), Clicks::kMaster + Clicks::kDeck);
    k.set(kMasterTempoTick, 0, I(0));
    k.offBeat();
    k.beat();
    EXPECT_EQ(k.atOutput(1), Clicks::kDeck);
    for (int32_t i : {0, 2, 3, 4}) EXPECT_EQ(k.atOutput(i), 0.0f) << i; // never on the master
    // External: each deck's click on its own output; the master click too
    // while the deck is cued and the tick is on.
    k.deck().switchRouting(true);
    k.offBeat();
    k.beat();
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(k.atOutput(i), Clicks::kDeck) << i;
    EXPECT_EQ(k.at(k.deck().cueBuffer()), 0.0f); // no deck click on the cue bus
    k.set(kMasterTempoTick, 0, I(1));
    k.offBeat();
    k.beat();
    EXPECT_EQ(k.atOutput(0), Clicks::kMaster + Clicks::kDeck);
    EXPECT_EQ(k.atOutput(1), Clicks::kDeck);
    EXPECT_EQ(k.at(k.deck().cueBuffer()), Clicks::kMaster); // the master click alone
}

TEST(MixerDeckBlock, LoopRecorderStateIsPublishedClamped)
{
    DeckRig rig;
    IdleLoopRecorder& rec = rig.recorder();
    rec.loopBeats = 8;
    rec.beatPosition = 6.0f;
    rec.undoState = 2;
    rec.state = 3;
    rig.set(kMasterTempo, 0, F(126.0f));
    rig.set(kMasterClockPhase, 0, F(0.25f));
    rig.blocks(1);
    EXPECT_EQ(rec.steps, 1u);
    EXPECT_EQ(rec.lastFrames, 128u);
    EXPECT_FLOAT_EQ(float(rig.control(kLoopRecorderBeatPosition).currentValue(0).toDouble()), 0.75f);
    EXPECT_EQ(rig.control(kLoopRecorderUndoState).currentValue(0).toInt(), 2);
    EXPECT_EQ(rig.control(kLoopRecorderState).currentValue(0).toInt(), 3);
    rec.beatPosition = 9.0f;
    rec.state = 7;
    rig.blocks(1);
    EXPECT_FLOAT_EQ(float(rig.control(kLoopRecorderBeatPosition).currentValue(0).toDouble()), 1.0f);
    EXPECT_EQ(rig.control(kLoopRecorderState).currentValue(0).toInt(), 4);
    rec.loopBeats = 0; // no loop: position 0
    rig.blocks(1);
    EXPECT_FLOAT_EQ(float(rig.control(kLoopRecorderBeatPosition).currentValue(0).toDouble()), 0.0f);
    // The sync step hands it the master clock and updates the preview.
    const uint64_t previewUpdates = rig.preview().updates;
    rig.deck().updateTransports();
    EXPECT_FLOAT_EQ(rec.masterTempo, 126.0f);
    EXPECT_FLOAT_EQ(rec.masterPhase, 0.25f);
    EXPECT_EQ(rig.preview().updates, previewUpdates + 1);
    EXPECT_EQ(rec.updates, 1u);
    rec.playing = true;
    EXPECT_TRUE(rig.deck().isLoopRecorderPlaying());
}

TEST(MixerDeckBlock, InputLevelsOfTheSixInputsInOrder)
{
    DeckRig rig;
    for (int32_t k = 0; k < 6; ++k) fill(rig.in(k), 0.1f * float(k + 1), 0.05f * float(k + 1));
    for (int32_t k = 0; k < 6; ++k) {
        rig.control(kInputLevelLeft).clearChangedBits(k, Control::kAllChangeBits);
        rig.control(kInputLevelRight).clearChangedBits(k, Control::kAllChangeBits);
    }
    rig.blocks(1);
    float previous = 0.0f;
    for (int32_t k = 0; k < 6; ++k) {
        const MixerStream::MeterLevels levels = rig.deck().input(k).getMeterLevels();
        const float left = float(rig.control(kInputLevelLeft).currentValue(k).toDouble());
        const float right = float(rig.control(kInputLevelRight).currentValue(k).toDouble());
        EXPECT_EQ(left, levels.left) << k;
        EXPECT_EQ(right, levels.right) << k;
        EXPECT_GT(left, previous) << k;
        EXPECT_GT(left, right) << k;
        previous = left;
        EXPECT_TRUE(rig.control(kInputLevelLeft).testChanged(k, Control::kAllChangeBits));
        EXPECT_TRUE(rig.control(kInputLevelRight).testChanged(k, Control::kAllChangeBits));
    }
}

TEST(MixerDeckBlock, ChannelLevelsFromStreamOrEdgeMeter)
{
    Routing r;
    r.set(kVolumeFader, 0, F(0.5f)); // the edge meter shows the fader, the stream meter not
    r.blocks(3);
    float post = 0.0f, edge = 0.0f, right = 0.0f;
    r.deck().getChannelLevel(0, true, post, right);
    EXPECT_EQ(post, r.channel(0).node.getMeterLevels().left);
    r.deck().getChannelLevel(0, false, edge, right);
    EXPECT_EQ(edge, r.channel(0).node.inputMeter().displayValues().left);
    EXPECT_GT(post, edge);
    EXPECT_GT(edge, 0.0f);
}

// ---- the refresh clock ----

TEST(MixerDeckRefresh, ElementsRefreshWithTheTimePassed)
{
    DeckRig rig(false); // not started: no refresh thread of its own
    MixerDeck& d = rig.deck();
    auto refreshes = [&] { return rig.channel(0).refreshes; };
    d.refreshElements(false);
    ASSERT_EQ(refreshes().size(), 1u);
    d.refreshElements(false); // within 10 ms: nothing
    EXPECT_EQ(refreshes().size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    d.refreshElements(false);
    ASSERT_EQ(refreshes().size(), 2u);
    EXPECT_EQ(refreshes()[1], 100u);
    d.refreshElements(true);
    ASSERT_EQ(refreshes().size(), 3u);
    EXPECT_EQ(refreshes()[2], 20u);
    // Every element, the recorder too, in the order of the list.
    EXPECT_EQ(rig.preview().refreshes.size(), 3u);
    EXPECT_EQ(rig.recorder().refreshes, refreshes());
    d.attachSyncMaster(&rig.channel(1).transportRef);
    EXPECT_EQ(rig.recorder().syncMaster, &rig.channel(1).transportRef);
    EXPECT_EQ(rig.channel(3).syncMaster, &rig.channel(1).transportRef);
}

TEST(MixerDeckRefresh, LoadingFlagsPerSlot)
{
    DeckRig rig(false);
    MixerDeck& d = rig.deck();
    for (int32_t s = 0; s < 5; ++s) EXPECT_FALSE(d.isLoading(s));
    d.setLoading(4, true);
    EXPECT_TRUE(d.isLoading(4));
    d.setLoading(5, true); // no such slot
    EXPECT_FALSE(d.isLoading(5));
    const size_t edges = d.mixer().gainEntryCount();
    const size_t effects = d.output(0).effects().size();
    d.init(); // clears them, and wires nothing a second time
    EXPECT_FALSE(d.isLoading(4));
    EXPECT_EQ(d.mixer().gainEntryCount(), edges);
    EXPECT_EQ(d.output(0).effects().size(), effects);
}

} // namespace MixerDeckUnit

namespace MixerDeckSettingsUnit {

using namespace MixerDeckTest;

TEST(MixerDeckSettings, AppliedFromTheStore)
{
    initSettingsRegistry();
    SettingsStore store;
    MixerSettings defaults = MixerSettings::read(store);
    EXPECT_EQ(defaults.recordingSource, -1);
    EXPECT_FALSE(defaults.masterMono);
    store.setValue(MixerSettings::kHeadroomKey, SettingValue(-3.0f));
    store.setValue(MixerSettings::kRecordingSourceKey, SettingValue(int32_t(2)));
    store.setValue(MixerSettings::kMasterMonoKey, SettingValue(true));
    store.setValue(MixerSettings::kSyncModeKey, SettingValue(int32_t(1)));
    const MixerSettings s = MixerSettings::read(store);
    EXPECT_FLOAT_EQ(s.headroomDb, -3.0f);
    EXPECT_NEAR(s.headroomGain(), 0.7079458f, 1e-6);

    DeckRig rig;
    MixerDeck& d = rig.deck();
    d.applySettings(s);
    EXPECT_EQ(d.vars().recordSource.load(), 2);
    EXPECT_TRUE(d.vars().monoMaster.load());
    EXPECT_FALSE(d.vars().monoMonitor.load());
    for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(rig.channel(i).phaseSync) << i;
    EXPECT_FALSE(rig.preview().phaseSync);
    // Internal mode: the master and monitor outputs carry the headroom, the
    // others stay at unity; the record bus takes it times the recorder gain.
    rig.blocks(2);
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_NEAR(d.output(i).gainRamp().value, i < 2 ? 0.7079458f : 1.0f, 1e-6) << i;
    EXPECT_NEAR(d.recordBuffer().gainRamp().value, 0.7079458f, 1e-6);
    d.switchRouting(true);
    d.applyHeadroom(0.5f);
    rig.blocks(2);
    for (int32_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(d.output(i).gainRamp().value, 0.5f) << i;
    store.setValue(MixerSettings::kSyncModeKey, SettingValue(int32_t(0)));
    d.applySettings(MixerSettings::read(store));
    EXPECT_FALSE(rig.channel(2).phaseSync);
    // Loads start at the first load marker while the setting says so.
    EXPECT_FALSE(TrackPlayerWithDB::jumpToLoadMarker());
    store.setValue(MixerSettings::kJumpToLoadMarkerKey, SettingValue(true));
    d.applySettings(MixerSettings::read(store));
    EXPECT_TRUE(TrackPlayerWithDB::jumpToLoadMarker());
    store.setValue(MixerSettings::kJumpToLoadMarkerKey, SettingValue(false));
    d.applySettings(MixerSettings::read(store));
    EXPECT_FALSE(TrackPlayerWithDB::jumpToLoadMarker());
}

} // namespace MixerDeckSettingsUnit
