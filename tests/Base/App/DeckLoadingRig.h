#pragma once
// The application object with its real engine and mixer deck for the load
// and duplicate tests: the program's deck channels with collection-linked
// track players, wired and started at 44100 Hz in 128-frame blocks on a
// pumped null device, the application's main collection owned by the test's
// thread (which pumps its commits while it waits, as the GUI tick does).
// Tracks are files the rig writes: WAV, or MP3 through libmp3lame, each a
// tone of its own frequency so that rendered audio tells which one plays.

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Base/App/FileTypeTable.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Controls/Control.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/RefCount.h"
#include "libs/gp/FileType.h"
#include "tests/Base/Audio/Mixer/NullHostInterface.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/HoldPoint.h"
#include "tests/support/TempDir.h"

namespace DeckLoadingTest {

constexpr uint32_t kRate = 44100;
constexpr int32_t kBlock = 128;
constexpr double kBlockMs = kBlock * 1000.0 / kRate;

inline ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
inline ControlValue F(float v) { return ControlValue::fromFloat(v); }

// A stereo tone at `hz` with a quieter one at 1.618 times it (no common
// period: two positions of it never match), whose level steps every 0.1 s.
inline TestSupport::Signal toneSignal(double hz, double seconds)
{
    TestSupport::Signal s;
    s.rate = kRate;
    const uint32_t frames = uint32_t(seconds * kRate);
    s.channels.assign(2, std::vector<float>(frames));
    for (uint32_t i = 0; i < frames; ++i) {
        const double step = 0.15 + 0.15 * double((i / (kRate / 10)) % 2);
        const double t = double(i) / kRate;
        const float v = float(step * (std::sin(2.0 * M_PI * hz * t) + 0.3 * std::sin(2.0 * M_PI * hz * 1.618 * t)));
        s.channels[0][i] = v;
        s.channels[1][i] = v;
    }
    return s;
}

// The application as the program builds it, on a device of the test's:
// the engine's audio object is a pumped null device that this rig drives
// block by block.
class LoadingApp : public SorvaneAppLinux {
public:
    explicit LoadingApp(Hcy::QSA::NullDeviceConfig device = HostTest::pumpedDevice(kBlock))
        : audio(std::make_unique<SorvaneAudio>(
              this, std::make_unique<HostTest::NullHostInterface>(this, std::move(device))))
    {
    }
    ~LoadingApp() override
    {
        // The outputs are bound to the device's buffers: the mixer deck
        // stops before they go.
        static_cast<MixerDeck*>(mixerDeck())->shutdown();
        audio.reset();
    }
    SorvaneAudio* getAudio() override { return audio.get(); }
    // Load thread: runs first, when set (a test holds the after-load step).
    void onDeckLoaded(int32_t deck) override
    {
        if (beforeDeckLoaded) beforeDeckLoaded(deck);
        SorvaneAppLinux::onDeckLoaded(deck);
    }
    std::function<void(int32_t)> beforeDeckLoaded;
    // Audio thread: takes the MIDI input in place of the controllers, when
    // set (a test's mapping).
    bool dispatchMidiInput(const Hcy::AB::MidiEvent& event) override
    {
        return midiIn ? midiIn(event) : SorvaneAppLinux::dispatchMidiInput(event);
    }
    std::function<bool(const Hcy::AB::MidiEvent&)> midiIn;
    // Any thread: a thread that set holdAtCollection is held at
    // `collectionHold` (when set) as it asks for the collection; the
    // others go on.
    SmartPtr<ContentCollectionMgr> getCollectionMgr() override
    {
        if (TestSupport::HoldPoint* hold = collectionHold.load(); hold && holdAtCollection) hold->holdHere();
        return SorvaneAppLinux::getCollectionMgr();
    }
    std::atomic<TestSupport::HoldPoint*> collectionHold{nullptr};
    static inline thread_local bool holdAtCollection = false;
    std::unique_ptr<SorvaneAudio> audio;
};

struct Rig {
    // The device is the rig's to open (openDevice) or to leave closed while
    // the test calls the host's block itself.
    explicit Rig(Hcy::QSA::NullDeviceConfig device = HostTest::pumpedDevice(kBlock))
    {
        initSettingsRegistry();
        Hcy::GP::registerStandardFileTypes();
        FileTypeTable::registerTypes();
        LocationRegistry::destroyInstance();
        LocationRegistry::instance().init();
        app = std::make_unique<LoadingApp>(std::move(device));
        registerApplicationHooks();
        app->createCollections();
        collection = app->getCollectionMgr();
        // What the program's start does once the engine exists: the mixer
        // deck wired, then started at the device's rate.
        mixer().init();
        app->audio->sampleRateChanged(kRate);
    }
    ~Rig()
    {
        for (int32_t d = 0; d <= MixerDeck::kPreviewIndex; ++d)
            if (auto* c = channel(d); c && c->getTrackDeck() && c->getTrackDeck()->getPlayer())
                c->getTrackDeck()->getPlayer()->unload();
        pump();
        app.reset();
        if (collection) collection->clear(false);
        collection.reset();
        deleteQueuedObjects(false);
        LocationRegistry::destroyInstance();
        FileTypeTable::unregisterTypes();
    }

    // Opens the null device, stereo in on its channels 0/1 and the master
    // pair out on 0/1, so that its blocks (pumped) run the whole path from
    // the device on.
    void openDevice()
    {
        AudioSettings& s = *app->getAudioSettings();
        s.setInputChannel(0, 0);
        s.setInputChannel(1, 1);
        s.setDeviceEntry(0, 0);
        s.setDeviceEntry(1, 1);
        ASSERT_TRUE(app->audio->startInterface());
        ASSERT_TRUE(app->audio->openAudioDevice(u"Null", u"Null audio device"));
    }
    Hcy::QSA::NullAudioDevice& device()
    {
        return *static_cast<HostTest::NullHostInterface&>(app->audio->interface()).nullDevice();
    }

    MixerDeck& mixer() { return *static_cast<MixerDeck*>(app->mixerDeck()); }
    MixerDeckChannel* channel(int32_t d) { return static_cast<MixerDeckChannel*>(mixer().getChannel(d)); }
    TrackPlayer& player(int32_t d) { return *channel(d)->getTrackDeck()->getPlayer(); }
    ControlManager& controls() { return *app->getControls(); }
    Control& control(int32_t id) { return *controls().control(id); }
    void set(int32_t id, int32_t ch, const ControlValue& v) { control(id).setValue(ch, v, true); }
    ControlValue value(int32_t id, int32_t ch = 0) { return control(id).currentValue(ch); }
    void setting(const char* key, bool on) { app->getSettings()->setValue(key, SettingValue(on), true); }

    // The collection's queued commits applied, the GUI list's handlers run:
    // what the GUI tick does between the test's steps.
    void pump()
    {
        if (collection) collection->processCommits();
        controls().updateControls(ControlManager::kUIList);
    }
    // Engine blocks as the device renders them (the application's per-block
    // steps included).
    void blocks(int n)
    {
        for (int i = 0; i < n; ++i) app->updateBlock(kBlock, kBlockMs);
    }
    // Every load job queued so far has run (and told the application);
    // meanwhile this thread goes on pumping, as the GUI thread would.
    void drain()
    {
        std::promise<void> done;
        std::future<void> ran = done.get_future();
        mixer().loadThread().post([&done] { done.set_value(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ran.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            pump();
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        pump();
    }
    // The load thread waits in a job until release() (jobs run in order).
    void hold()
    {
        gate = std::promise<void>();
        std::shared_future<void> open = gate.get_future().share();
        mixer().loadThread().post([open] { open.wait(); });
    }
    void release() { gate.set_value(); }
    // The refresh thread decodes ahead every 20 ms: blocks are rendered
    // until the deck's player has audio for them: `limit` blocks, and more
    // until 30 s have passed (a loaded machine decodes the first audio late).
    bool playUntilAudible(int32_t d, int limit = 4000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < limit || std::chrono::steady_clock::now() < deadline; ++i) {
            blocks(1);
            const AudioWavePair& out = player(d).getOutputBuffer();
            for (uint32_t k = 0; k < out.frames(); ++k)
                if (std::fabs(out.left()[k]) > 1e-4f) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    // Blocks in real time (the refresh thread decodes ahead on its own
    // 20 ms turns, as much as real time asks of it) until the condition
    // holds; false when it did not within `limit` blocks.
    template <class Condition>
    bool blocksUntil(Condition condition, int limit = 3000)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < limit; ++i) {
            if (condition()) return true;
            blocks(1);
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t((i + 1) * kBlockMs * 1000.0)));
        }
        return condition();
    }
    // The left channel of a deck's player output, as the last block
    // rendered it.
    void appendOutput(int32_t d, std::vector<float>& out)
    {
        const AudioWavePair& o = player(d).getOutputBuffer();
        out.insert(out.end(), o.left(), o.left() + o.frames());
    }
    bool duplicateDone(int32_t target)
    {
        return blocksUntil([&] { return app->pendingDuplicateSource(target) == -1; });
    }

    // A track file in the collection; the live entry.
    SmartPtr<ContentEntry> store(const std::string& path, const char* title, float bpm = 0.0f)
    {
        SmartPtr<ContentEntryTrack> track = CollectionTest::trackAt(app.get(), path, title);
        if (bpm > 0.0f) track->setAttr24Float(bpm);
        EXPECT_TRUE(collection->commitChange(track, 0));
        return collection->lookupEntry(track->getLocationId());
    }
    SmartPtr<ContentEntry> wavTrack(const char* name, double hz, double seconds = 20.0, float bpm = 0.0f)
    {
        const TestSupport::Signal s = toneSignal(hz, seconds);
        TestSupport::StereoSamples interleaved(size_t(s.frames()) * 2);
        for (uint32_t i = 0; i < s.frames(); ++i) {
            interleaved[2 * i] = s.channels[0][i];
            interleaved[2 * i + 1] = s.channels[1][i];
        }
        const std::string path = dir.str() + "/" + name + ".wav";
        EXPECT_TRUE(TestSupport::writeWav16(path, interleaved, kRate));
        return store(path, name, bpm);
    }
    SmartPtr<ContentEntry> mp3Track(const char* name, double hz, double seconds = 20.0)
    {
        const std::string path = dir.str() + "/" + name + ".mp3";
        writeMp3(path, hz, seconds);
        return store(path, name);
    }
    static void writeMp3(const std::string& path, double hz, double seconds)
    {
        const TestSupport::Mp3File mp3 = TestSupport::encodeMp3(toneSignal(hz, seconds), TestSupport::Mp3Settings{});
        std::ofstream(path, std::ios::binary).write(mp3.bytes.data(), std::streamsize(mp3.bytes.size()));
    }
    // A loaded, playing deck (internal transport).
    void loadAndPlay(int32_t d, const SmartPtr<ContentEntry>& entry)
    {
        ASSERT_TRUE(app->loadDeckTrack(d, entry, 0));
        drain();
        // What the load set from the load thread reaches the controls with
        // the next block; the play command comes after it.
        blocks(2);
        set(EngineControl::kDeckPlay, d, I(1));
        ASSERT_TRUE(playUntilAudible(d));
    }
    uint32_t loadedKey(int32_t d)
    {
        const SmartPtr<ContentEntry> e = mixer().getDeckTrackEntry(d);
        return e ? e->getLocationId() : 0u;
    }

    TestSupport::TempDir dir;
    std::unique_ptr<LoadingApp> app;
    SmartPtr<ContentCollectionMgr> collection;
    std::promise<void> gate;
};

} // namespace DeckLoadingTest
