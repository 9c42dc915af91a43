#pragma once
// The decks' tests: a player standing in for the track player (it renders a
// constant, answers position, length and loop state as the test sets them,
// and closes its "stream" the way a real one does: under a blocking lock,
// freeing its buffers), a collection with a track in it, and a rig of a
// control set with channels wired into a mixer graph.

#include <cmath>
#include <stdexcept>

#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/Decks/LiveDeck.h"
#include "Base/Audio/Mixer/Decks/MediaReference.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/MappedControl.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "libs/gp/CriticalSection.h"
#include "tests/Base/Audio/Mixer/MixerTestStreams.h"

#include <atomic>
#include <memory>
#include <vector>

namespace DecksTest {

using namespace MappedCommand;

inline ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
inline ControlValue F(float v) { return ControlValue::fromFloat(v); }
inline ControlValue B(bool v) { return ControlValue::fromBool(v); }

class FakePlayer : public TrackPlayer {
public:
    // Like a real player, its transport runs on an internal control of its
    // own that is always running (the speed comes from the deck).
    explicit FakePlayer(Controllable* parent) : TrackPlayer(parent)
    {
        ownControl.setRunning(true);
        setTransportControl(&ownControl);
    }

    bool registerControls(ControlManager* controls) override
    {
        if (failRegistration || !controls) return false;
        setManager(controls);
        connect(kDeckSelectHotcue, [this](MappedControlValue& v) { selected.push_back(v.currentValue().toInt()); }, 0);
        connect(kDeckSeek, 0);
        connect(kDeckKey, 0);
        return true;
    }
    void addSink(TrackPlayerSink* sink) override { sinks.push_back(sink); }
    void removeSink(TrackPlayerSink* sink) override { std::erase(sinks, sink); }

    int32_t load(const SmartPtr<ContentCollectionMgr>& collection, uint32_t key) override
    {
        ++loads;
        loadedFrom = collection.get();
        loadedKey = key;
        if (loadResult != 0) return loadResult;
        // The stream's buffers, as a real open allocates them.
        buffers.assign(4096, 0.0f);
        stream = true;
        return 0;
    }
    // As the real close: its lock waited for, its buffers freed.
    void unload() override
    {
        Hcy::GP::CriticalSectionGuard hold(lock);
        ++unloads;
        std::vector<float>().swap(buffers);
        stream = false;
    }
    void refresh(uint32_t elapsedMs) override { refreshedMs.fetch_add(elapsedMs); }
    bool hasStream() const override { return stream; }
    bool isInstallingStream() const override { return installing; }
    double positionSeconds() const override { return position; }
    double trackLengthSeconds() const override { return length; }
    bool isLoopEngaged() const override { return loopEngaged; }
    bool isInsideActiveLoop() const override { return insideLoop; }
    // What the test set, as one picture (the real player publishes its own).
    Playhead playhead() const override
    {
        Playhead p;
        const ContentEntryTrackCue& cue = getCueData();
        p.cueType = cue.getType();
        p.cueStartMs = cue.getStart();
        p.cueLengthMs = cue.getLength();
        p.cueRepeats = cue.getRepeats();
        p.positionSeconds = position;
        p.loopEngaged = loopEngaged;
        p.insideLoop = insideLoop;
        return p;
    }
    double activeLoopLengthMs() const override { return loopLengthMs; }
    void syncOrArm() override { ++syncOrArms; }
    void phaseSync() override { ++phaseSyncs; }
    // The phase stays as the test sets it: this player computes none.
    void update() override { SyncUnit::update(); }

    void processBlock() override
    {
        AudioWavePair& work = getWorkBuffer();
        for (uint32_t i = 0; i < work.frames(); ++i) work.left()[i] = work.right()[i] = level;
    }
    // Its processBlock writes its level in every block, loaded or not,
    // unless it is told to rest while empty, as the real player does.
    bool isAtRest() const override { return restsEmpty.load() && !stream.load(); }

    // A copy out of its "stream" (44100 Hz): frame n holds n on the left and
    // -n on the right. Refresh thread; throws while copyThrows is set.
    bool copyStreamRange(double startMs, double lengthMs, AudioWavePair& out, const AudioStream*) override
    {
        copies.fetch_add(1);
        copiedStartMs.store(startMs);
        copiedLengthMs.store(lengthMs);
        if (copyThrows.load()) throw std::runtime_error("copy");
        const double first = std::floor(startMs * 44.1 + 0.5);
        const double count = std::floor(lengthMs * 44.1 + 0.5);
        if (!stream || first < 0.0 || count < 1.0 || !out.setRateAndResize(uint32_t(count), 44100)) return false;
        for (uint32_t i = 0; i < out.frames(); ++i) {
            out.left()[i] = float(first + i);
            out.right()[i] = -float(first + i);
        }
        return true;
    }
    std::atomic<int> copies{0};
    std::atomic<double> copiedStartMs{-1.0};
    std::atomic<double> copiedLengthMs{-1.0};
    std::atomic<bool> copyThrows{false};

    float level = 0.5f;
    bool failRegistration = false;
    int32_t loadResult = 0;
    // Read by the audio thread while the load thread unloads.
    std::atomic<bool> stream{false};
    bool installing = false;
    double position = 0.0;
    double length = 0.0;
    bool loopEngaged = false;
    bool insideLoop = false;
    double loopLengthMs = 0.0;
    int loads = 0, unloads = 0, syncOrArms = 0, phaseSyncs = 0;
    std::atomic<uint32_t> refreshedMs{0};
    std::atomic<bool> restsEmpty{false};
    const ContentCollectionMgr* loadedFrom = nullptr;
    uint32_t loadedKey = 0;
    std::vector<float> buffers;
    std::vector<int32_t> selected;
    std::vector<TrackPlayerSink*> sinks;
    Hcy::GP::CriticalSection lock;
    TransportControlInternal ownControl;
};

inline TrackDeck::PlayerFactory fakePlayers()
{
    return [](TrackDeck& deck) { return std::make_shared<FakePlayer>(static_cast<Controllable*>(&deck)); };
}

inline FakePlayer& playerOf(const TrackDeck& deck) { return static_cast<FakePlayer&>(*deck.getPlayer()); }

// A collection manager holding one track at 128 BPM (or `bpm`).
struct Collection {
    explicit Collection(float bpm = 128.0f)
    {
        manager = ContentCollectionMgr::create(nullptr, false);
        SmartPtr<ContentEntry> entry;
        createContentEntryOfKind(entry, nullptr, ContentEntryTypeTrack, manager->getCollection(),
                                 Hcy::GP::FileName(u"/music/track.wav"));
        entry->toTrack(track);
        track->setAttr24Float(bpm);
    }
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentEntryTrack> track;
};

// A control set with its update lists; pass() is one engine block's worth
// of control handling.
struct Controls {
    ControlManager manager;
    void prepare() { manager.prepareUpdateLists(); }
    void pass()
    {
        manager.updateControls(ControlManager::kAudioList);
        manager.updateControls(ControlManager::kUIList);
    }
};

// A unit standing in for a sync master: a transport at a tempo and speed.
class Master : public Transport {
public:
    explicit Master(double bpm = 128.0, double speed = 1.0)
    {
        setReportedValue(bpm);
        setSpeed(speed);
        setTempoSpeed(speed);
    }
    void update() override {}
};

inline ControlValue valueOf(const Controllable& owner, int32_t id)
{
    return owner.controlValue(id).value_or(ControlValue());
}

} // namespace DecksTest
