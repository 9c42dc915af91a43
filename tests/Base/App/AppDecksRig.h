#pragma once
// The application object with its own mixer deck (the program's channels,
// track players and loop recorder), started at 44100 Hz in 128-frame blocks
// on a pumped null device, with a collection of WAV tracks written here (a
// sine per track, so a recording tells the tracks apart). Tracks are loaded
// by the mixer deck's load thread; engine blocks are rendered as the
// application's off-device render does (processRecordingBlock). The test's
// thread is the GUI thread.

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Controls/Control.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "tests/Base/Audio/Mixer/EngineHandlersRig.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/GuiThreadJobs.h"
#include "tests/support/TempDir.h"

namespace AppDecksTest {

constexpr uint32_t kRate = 44100;
constexpr int32_t kBlockFrames = 128;

// The application with the test's audio object and collection.
class App : public SorvaneAppLinux {
public:
    SorvaneAudio* getAudio() override { return audio; }
    SmartPtr<ContentCollectionMgr> getCollectionMgr() override { return collection; }
    SorvaneAudio* audio = nullptr;
    SmartPtr<ContentCollectionMgr> collection;
};

struct Rig {
    Rig()
    {
        // The decoders find WAV files by their type.
        Hcy::GP::registerStandardFileTypes();
        app.collection = world.manager;
        mixer().init();
        audio = std::make_unique<SorvaneAudio>(
            &app, std::make_unique<HostTest::NullHostInterface>(&app, HostTest::pumpedDevice(kBlockFrames, kRate)));
        app.audio = audio.get();
        audio->sampleRateChanged(kRate);
    }
    ~Rig()
    {
        for (int32_t d = 0; d <= MixerDeck::kPreviewIndex; ++d)
            if (MixerDeckChannel* ch = app.getDeckChannel(d)) ch->getTrackDeck()->getPlayer()->unload();
        pumpGuiThread();
        mixer().shutdown();
        app.audio = nullptr;
        audio.reset();
        pumpGuiThread();
    }

    MixerDeck& mixer() { return *static_cast<MixerDeck*>(app.mixerDeck()); }
    ControlManager& controls() { return *app.SorvaneEngine::getControls(); }
    Control& control(int32_t id) { return *controls().control(id); }
    void setInt(int32_t id, int32_t ch, int32_t v) { control(id).setValue(ch, ControlValue::fromInt(v), true); }
    void setFloat(int32_t id, int32_t ch, float v) { control(id).setValue(ch, ControlValue::fromFloat(v), true); }
    double value(int32_t id, int32_t ch = 0) { return control(id).currentValue(ch).toDouble(); }

    // A stereo sine of `hz` at half scale, `seconds` long, as a WAV file in
    // the collection; the live entry.
    SmartPtr<ContentEntryTrack> storeSine(double hz, double seconds)
    {
        const size_t frames = size_t(seconds * kRate);
        TestSupport::StereoSamples samples(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            const float v = 0.5f * float(std::sin(2.0 * M_PI * hz * double(i) / kRate));
            samples[2 * i] = v;
            samples[2 * i + 1] = v;
        }
        const std::string path = dir.path().string() + "/sine" + std::to_string(++tracks) + ".wav";
        EXPECT_TRUE(TestSupport::writeWavFloat(path, samples, kRate));
        SmartPtr<ContentEntryTrack> track = CollectionTest::trackAt(&world.appBase, path);
        EXPECT_TRUE(world.manager->commitChange(track, 0));
        return world.manager->lookupEntry(track->getLocationId())->asTrack();
    }
    // A playlist of the tracks in the collection, made the list "Load
    // Next" and "Load Prev" walk.
    SmartPtr<ContentList> activePlaylist(const std::vector<SmartPtr<ContentEntryTrack>>& tracks)
    {
        const SmartPtr<ContentList> list = world.manager->createList(ContentListTypePlain, u"Set", false, {});
        EXPECT_TRUE(list);
        if (!list) return list;
        for (const auto& track : tracks) list->insertEntry(track, -1, false, false, nullptr, 0);
        pumpGuiThread();
        app.setActiveListAccessor(app.createListAccessor(list));
        return list;
    }
    // Loads the track into the deck through the load thread and waits.
    bool load(int32_t deck, const SmartPtr<ContentEntryTrack>& track)
    {
        if (!mixer().loadIntoDeck(deck, track.get())) return false;
        drainLoadThread();
        render(1);
        return app.getDeckChannel(deck)->queryActiveDeck();
    }
    void play(int32_t deck, bool on)
    {
        setInt(EngineControl::kDeckPlay, deck, on ? 1 : 0);
        render(1);
    }
    // Engine blocks through the application's off-device render; what the
    // record bus carried is appended to `recorded` (left channel).
    // The program's GUI tick as far as the commands go: the sequences, the
    // GUI list's pass, the main window's sink pass, the audio list's pass,
    // then what the GUI thread was handed.
    void commandPass()
    {
        controls().runMacros();
        controls().updateControls(ControlManager::kUIList);
        controls().notifySinks(1, ControlChange::SinkFlag1);
        controls().updateControls(ControlManager::kAudioList);
        pumpGuiThread();
    }
    void render(int blocks)
    {
        for (int i = 0; i < blocks; ++i) {
            app.processRecordingBlock(block);
            for (uint32_t f = 0; f < block.frames(); ++f) recorded.push_back(block.left()[f]);
        }
    }
    void drainLoadThread()
    {
        std::promise<void> done;
        std::future<void> ran = done.get_future();
        mixer().loadThread().post([&done] { done.set_value(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ran.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            pumpGuiThread();
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        pumpGuiThread();
    }
    void pumpGuiThread()
    {
        gui.run();
        world.manager->processCommits();
    }

    TestSupport::TempDir dir;
    EngineHandlersTest::CollectionWorld world;
    TestSupport::GuiThreadJobs gui;
    HostTest::KeepFloatMode floatMode;
    App app;
    std::unique_ptr<SorvaneAudio> audio;
    AudioWavePair block;
    std::vector<float> recorded;
    int tracks = 0;
};

} // namespace AppDecksTest
