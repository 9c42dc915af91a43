#pragma once
// The engine as the program runs it, for its control handlers: the engine
// object with the real mixer deck built from the decks' parts (channels with
// collection-linked track players, an idle loop recorder), started at
// 44100 Hz in 128-frame blocks without a device (its load and refresh threads
// run). Tracks are click tracks written here as WAV files, committed to a
// collection and loaded into the decks by the mixer deck's load thread.
//
// changeEveryEngineHandledControl() writes a value that makes the handler do
// work to every engine-list control of the engine table that has a handler:
// the real-time test and the benchmark run it, so whatever handler a row
// gets is covered without being named here.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/EngineControlTable.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "tests/Base/Audio/Mixer/Decks/CuePlayerRig.h"
#include "tests/Base/Audio/Mixer/MixerDeckTestParts.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "libs/gp/FileType.h"
#include "tests/support/GuiThreadJobs.h"
#include "tests/support/TempDir.h"

namespace EngineHandlersTest {

constexpr int32_t kBlockFrames = 128;
constexpr double kBlockMs = 128.0 * 1000.0 / 44100.0;

// The collection as the program's start-up connects it (a fresh location
// registry, the settings store reached through the engine hooks) and a
// manager owned by this thread, which is also the GUI thread: it runs the
// jobs posted to the GUI thread (the players' ticks among them) and the
// collection's commit pump whenever the rig waits or ticks.
struct CollectionWorld {
    CollectionWorld()
    {
        initSettingsRegistry();
        LocationRegistry::destroyInstance();
        LocationRegistry::instance().init();
        CollectionEngineHooks hooks;
        hooks.getSettings = &CollectionTest::settingsOf;
        hooks.getCollectionMgr = &CollectionTest::mainCollectionOf;
        setCollectionEngineHooks(hooks);
        appBase.store = &store;
        manager = ContentCollectionMgr::create(&appBase, true);
    }
    ~CollectionWorld()
    {
        manager->clear(false);
        manager.reset();
        setCollectionEngineHooks(CollectionEngineHooks());
        appBase.mainCollection.reset();
        // Entries released on the way wait in the deferred-deletion queue.
        deleteQueuedObjects(false);
        LocationRegistry::destroyInstance();
    }
    SettingsStore store;
    CollectionTest::TestEngine appBase;
    SmartPtr<ContentCollectionMgr> manager;
};

struct EngineRig {
    // withGuiThread: this thread runs a GUI job queue (see pumpGuiThread).
    // The benchmarks go without, as they measured before it: handlers that
    // hand work to the GUI thread find none and do without.
    explicit EngineRig(bool withGuiThread = true)
        : gui(withGuiThread ? std::make_unique<TestSupport::GuiThreadJobs>() : nullptr),
          parts(DeckChannelParts::trackPlayers(&jobs),
                [] { return std::make_shared<MixerDeckTest::IdleLoopRecorder>(); }),
          engine(std::make_unique<MixerDeck>(parts))
    {
        // The decoders find WAV files by their type.
        Hcy::GP::registerStandardFileTypes();
        engine.settings = &settings;
        engine.collection = world.manager;
        ControlManager& c = *engine.getControls();
        // Registered by the application's deck controls.
        c.addControl(ControlManager::kAudioList, u"Jog Touch", EngineControl::kJogTouch, 4, 2,
                     ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
        MixerDeckTest::registerOtherOwnersControls(c);
        deck().init();
        // What the application does once the mixer deck is built: the
        // engine table's adapters reach the channels and their track decks.
        for (int32_t i = 0; i < MixerDeck::kChannelCount; ++i) channel(i).registerSlots(&c, i);
        audio = std::make_unique<SorvaneAudio>(&engine, std::make_unique<HostTest::NullHostInterface>(
                                                            &engine, HostTest::pumpedDevice(kBlockFrames)));
        engine.audio = audio.get();
        audio->sampleRateChanged(44100);
    }
    ~EngineRig()
    {
        // Players let go of their entries before the collection goes.
        for (int32_t d = 0; d < MixerDeck::kChannelCount; ++d) player(d).unload();
        // A tick the refresh thread asked for may still wait in the queue.
        pumpGuiThread();
        deck().shutdown();
        engine.audio = nullptr;
        audio.reset();
        pumpGuiThread();
    }

    MixerDeck& deck() { return engine.deck(); }
    MixerDeckChannel& channel(int32_t i) { return static_cast<MixerDeckChannel&>(*deck().getChannel(i)); }
    TrackPlayerWithDB& player(int32_t i)
    {
        return static_cast<TrackPlayerWithDB&>(*channel(i).getTrackDeck()->getPlayer());
    }
    ControlManager& controls() { return *engine.getControls(); }
    Control& control(int32_t id) { return *controls().control(id); }
    void set(int32_t id, int32_t ch, const ControlValue& v) { control(id).setValue(ch, v, true); }
    ControlValue value(int32_t id, int32_t ch = 0) { return control(id).currentValue(ch); }
    int32_t ival(int32_t id, int32_t ch = 0) { return value(id, ch).toInt(); }
    double fval(int32_t id, int32_t ch = 0) { return value(id, ch).toDouble(); }

    // Engine blocks as the device runs them.
    void blocks(int n)
    {
        for (int i = 0; i < n; ++i) engine.updateBlock(kBlockFrames, kBlockMs);
    }
    // The GUI tick: the GUI list's handlers, then the players' write-backs.
    void guiTick()
    {
        controls().updateControls(ControlManager::kUIList);
        for (int32_t i = 0; i < MixerDeck::kChannelCount; ++i) player(i).onGuiTick();
        pumpGuiThread();
    }
    // What the GUI thread's message loop does between other work: the jobs
    // posted to it, then the collection's commit pump.
    void pumpGuiThread()
    {
        if (gui) gui->run();
        world.manager->processCommits();
    }

    // A click track at `bpm` (`seconds` long) as a WAV file, committed to the
    // collection with its cues; the live entry.
    SmartPtr<ContentEntryTrack> storeTrack(const std::vector<ContentEntryTrackCue>& cues, double bpm = 120.0,
                                           bool gridLocked = false, double seconds = 30.0)
    {
        const std::string path = dir.path().string() + "/track" + std::to_string(++tracks) + ".wav";
        EXPECT_TRUE(CuesTest::writeWav(path, *CuesTest::makeClickTrack(bpm, seconds, 0.0)));
        SmartPtr<ContentEntryTrack> track = CollectionTest::trackAt(&world.appBase, path);
        track->setAttr24Float(float(bpm));
        track->setCues(cues);
        if (gridLocked) track->setBpmLocked(true);
        EXPECT_TRUE(engine.collection->commitChange(track, 0));
        return entry(track);
    }
    // Loads the track into the deck through the mixer deck's load thread
    // and waits for it; the deck's player then holds its stream and cues.
    bool load(int32_t d, const SmartPtr<ContentEntryTrack>& track)
    {
        if (!deck().loadIntoDeck(d, track.get())) return false;
        drainLoadThread();
        // The refresh thread decodes ahead; a first block takes the cues
        // over on the audio thread.
        blocks(1);
        return player(d).hasStream();
    }
    // Waits as the GUI thread waits: still running its jobs and the commit
    // pump, so that a load never waits for a tick that waits for this
    // thread.
    void drainLoadThread()
    {
        std::promise<void> done;
        std::future<void> ran = done.get_future();
        deck().loadThread().post([&done] { done.set_value(); });
        // Generous: a loaded two-core machine slows the decoding twentyfold.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ran.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            pumpGuiThread();
        EXPECT_EQ(ran.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        pumpGuiThread();
    }
    // The entry as the collection holds it now.
    SmartPtr<ContentEntryTrack> entry(const SmartPtr<ContentEntryTrack>& track)
    {
        return engine.collection->lookupEntry(track->getLocationId())->asTrack();
    }
    // Places a deck's play head (a stopped deck moves at once).
    void seek(int32_t d, double seconds) { player(d).seekSeconds(seconds, false, false); }
    double position(int32_t d) { return player(d).positionSeconds(); }

    // A value for every engine-list control with a handler that differs
    // from its current one and makes the handler act: a trigger or kind-5
    // value is pressed, a selection moves one step within its range, a
    // float moves by a fraction of its range. `round` varies the values from
    // call to call so that repeated rounds keep changing.
    void changeEveryEngineHandledControl(int round)
    {
        for (const EngineControlTable::Row& row : EngineControlTable::kRows) {
            if (!row.hasHandler) continue;
            Control* c = controls().control(row.id);
            if (!c || !controls().isAudioListMember(c)) continue;
            for (uint32_t ch = 0; ch < c->channelCount(); ++ch) c->setValue(int32_t(ch), changed(*c, int32_t(ch), round), true);
        }
    }
    static ControlValue changed(const Control& c, int32_t ch, int round)
    {
        const ControlValue now = c.currentValue(ch);
        const double lo = c.minValue().toDouble();
        const double hi = c.maxValue().toDouble();
        if (now.type == ControlValue::Float || c.defaultValue().type == ControlValue::Float) {
            // Between the ends, away from the current value.
            const double span = std::min(hi - lo, 2.0);
            double next = lo + span * (0.2 + 0.15 * double((round + ch) % 5));
            if (std::fabs(next - now.toDouble()) < 1e-3) next = lo + span * 0.9;
            return ControlValue::fromFloat(float(std::clamp(next, lo, hi)));
        }
        const int32_t def = c.defaultValue().toInt();
        int32_t next = now.toInt() == def ? def + 1 : def;
        if (next > int32_t(hi)) next = def - 1;
        // A step of a selection or a jump: alternate sides of its default.
        if (round % 2 == 1 && def - 1 >= int32_t(lo) && now.toInt() != def - 1) next = def - 1;
        // Wide selections (jump and loop sizes) take a size other than the
        // smallest steps now and then.
        if (hi - lo > 4 && round % 3 == 2) next = std::clamp(def + 3, int32_t(lo), int32_t(hi));
        if (next == now.toInt()) next = next == int32_t(lo) ? int32_t(lo) + 1 : int32_t(lo);
        return ControlValue::fromInt(std::clamp(next, int32_t(lo), int32_t(hi)));
    }

    TestSupport::TempDir dir;
    CollectionWorld world;
    std::unique_ptr<TestSupport::GuiThreadJobs> gui;
    int tracks = 0;
    JobThread jobs;
    DeckChannelParts parts;
    AudioSettings settings;
    MixerDeckTest::DeckEngine engine;
    std::unique_ptr<SorvaneAudio> audio;
};

// Cue records as the collection holds them.
inline ContentEntryTrackCue cueAt(double ms, int32_t type = ContentEntryTrackCue::TypeCue, double lengthMs = 0.0)
{
    return CuesTest::cueRecord(type, ms, lengthMs);
}

} // namespace EngineHandlersTest
