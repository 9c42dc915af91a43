#pragma once
// Sample slots of the tests: a sample deck of four slots per channel, each
// slot owning its Controllable and recording what the loading path asked of
// it. Connected to the mixer deck's sample-slot map at index deck * 4 + slot.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/Audio/Mixer/Decks/MediaReference.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/SamplePlayer.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Audio/Streams/MemoryAudioStream.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrackCue.h"

namespace SampleSlotTest {

class TestSlot : public Controllable, public SamplePlayer {
public:
    TestSlot(const Hcy::GP::String& name, Controllable* parent) : Controllable(name, u"Sample Slot", parent) {}
    Controllable& controllable() override { return *this; }
    void exportSample() override { exports.fetch_add(1); }
    bool hasLoopCue() const override { return loopCue.load(); }
    bool playsAsLoop() const override { return loopPlay.load(); }
    MixerStream* playerStream() override { return stream.load(); }
    // Takes the source test slot's audio (its loaded key) and cue; fails,
    // changing nothing, when copyFails is set or the source is no test slot.
    bool copyFrom(SamplePlayer& source) override
    {
        auto* from = dynamic_cast<TestSlot*>(&source);
        if (!from || copyFails.load()) return false;
        loadedKey = from->loadedKey.load();
        loopCue = from->loopCue.load();
        ++copies;
        return true;
    }

    void unload() override
    {
        loadedKey = 0;
        ++unloads;
    }
    // Records what a copy out of a deck brought: the stream's frames, the
    // key, cue and tempo. Fails (the slot stays empty) while loadFails.
    int32_t loadFromDeck(std::shared_ptr<AudioStream> stream, uint32_t sourceKey, const ContentEntryTrackCue& cue,
                         double tempo) override
    {
        std::lock_guard<std::mutex> hold(deckLoadLock);
        ++deckLoads;
        if (loadFails.load()) return 1;
        deckStream = std::dynamic_pointer_cast<MemoryAudioStream>(stream);
        deckCueStartMs = cue.getStart();
        deckCueLengthMs = cue.getLength();
        deckCueType = cue.getType();
        deckTempo = tempo;
        loadedKey = sourceKey;
        return 0;
    }
    void setPendingStart(std::shared_ptr<TrackPlayer> source) override
    {
        std::lock_guard<std::mutex> hold(deckLoadLock);
        pendingPlayer = std::move(source);
        pendingSlot.reset(); // one pending start: the last set wins
    }
    void setPendingStartFromSlot(std::shared_ptr<SamplePlayer> source) override
    {
        std::lock_guard<std::mutex> hold(deckLoadLock);
        pendingSlot = std::move(source);
        pendingPlayer.reset();
    }
    bool holdsAudioInMemory() const override { return inMemory.load(); }
    bool isTransportRunning() const override { return running.load(); }
    uint32_t sourceKey() const override { return loadedKey.load(); }
    std::shared_ptr<TrackPlayer> sourcePlayer() override
    {
        std::lock_guard<std::mutex> hold(deckLoadLock);
        return player;
    }
    // What the mixer deck set on it, read under the lock.
    std::shared_ptr<TrackPlayer> pendingPlayerSnapshot()
    {
        std::lock_guard<std::mutex> hold(deckLoadLock);
        return pendingPlayer;
    }
    std::shared_ptr<SamplePlayer> pendingSlotSnapshot()
    {
        std::lock_guard<std::mutex> hold(deckLoadLock);
        return pendingSlot;
    }
    std::shared_ptr<MemoryAudioStream> deckStreamSnapshot()
    {
        std::lock_guard<std::mutex> hold(deckLoadLock);
        return deckStream;
    }

    std::atomic<uint32_t> loadedKey{0};
    std::atomic<int> loads{0};
    std::atomic<int> unloads{0};
    std::atomic<int> exports{0};
    std::atomic<bool> loopCue{false};
    std::atomic<bool> loopPlay{false};
    std::atomic<bool> copyFails{false};
    std::atomic<int> copies{0};
    std::atomic<MixerStream*> stream{nullptr};
    std::atomic<bool> inMemory{true};
    std::atomic<bool> running{false};
    std::atomic<bool> loadFails{false};
    std::atomic<int> deckLoads{0};
    std::mutex deckLoadLock;
    std::shared_ptr<MemoryAudioStream> deckStream;
    double deckCueStartMs = -1.0;
    double deckCueLengthMs = -1.0;
    int32_t deckCueType = -1;
    double deckTempo = -1.0;
    std::shared_ptr<TrackPlayer> pendingPlayer;
    std::shared_ptr<SamplePlayer> pendingSlot;
    // The player a copy of this slot's audio reads when it is not in memory.
    std::shared_ptr<TrackPlayer> player;
};

class TestSampleDeck : public SampleDeck {
public:
    static constexpr int32_t kSlots = 4;
    TestSampleDeck(MixerDeckChannel& channel, int32_t deckIndex)
        : SampleDeck(kSampleDeckName, u"Channel", &channel, &channel), deckIndex(deckIndex)
    {
        for (int32_t i = 0; i < kSlots; ++i)
            slots[size_t(i)] = std::make_shared<TestSlot>(
                Hcy::GP::String(std::u16string(u"Slot ") + char16_t(u'a' + deckIndex * kSlots + i)), this);
    }
    bool attachToGraph(Graph<MixerStream>&, const DeckNodeInfo&) override { return true; }
    void setActive(bool on) override { active = on; }
    bool canLoad(const MediaReference& reference) override { return !reference.isEmpty(); }
    bool load(const MediaReference& reference, Controllable* slotKey) override
    {
        TestSlot* slot = slotFor(slotKey);
        if (!slot) return false;
        slot->loadedKey = reference.record()->getLocationId();
        ++slot->loads;
        return true;
    }
    void unload(Controllable* slotKey) override
    {
        if (TestSlot* slot = slotFor(slotKey)) {
            slot->loadedKey = 0;
            ++slot->unloads;
        }
    }
    bool hasContent() const override
    {
        for (const auto& slot : slots)
            if (slot->loadedKey != 0) return true;
        return false;
    }
    void forEachSlot(const std::function<void(const std::shared_ptr<SamplePlayer>&)>& visit) const override
    {
        for (const auto& slot : slots) visit(slot);
    }
    // As a sample deck registers its slots' controls; binds them to the
    // sample-slot map when given the deck's index.
    bool registerControls(ControlManager* controls) override
    {
        if (!SampleDeck::registerControls(controls)) return false;
        for (int32_t i = 0; i < kSlots; ++i) {
            slots[size_t(i)]->setManager(controls);
            if (deckIndex >= 0)
                controls->bindChannel(MixerDeck::kSampleSlotMap, uint32_t(deckIndex * kSlots + i), slots[size_t(i)].get());
        }
        return true;
    }
    std::shared_ptr<SamplePlayer> findSlot(const Controllable* key) const override
    {
        for (const auto& slot : slots)
            if (slot.get() == key) return slot;
        return {};
    }
    TestSlot* slotFor(const Controllable* key) const
    {
        for (const auto& slot : slots)
            if (slot.get() == key) return slot.get();
        return nullptr;
    }

    int32_t deckIndex;
    std::atomic<bool> active{false};
    std::array<std::shared_ptr<TestSlot>, kSlots> slots;
};

// Gives channels 0..3 a test sample deck and connects their slots to the
// sample-slot map.
inline std::array<std::shared_ptr<TestSampleDeck>, 4> addSampleDecks(MixerDeck& deck, ControlManager& controls)
{
    std::array<std::shared_ptr<TestSampleDeck>, 4> decks;
    for (int32_t d = 0; d < 4; ++d) {
        auto& channel = static_cast<MixerDeckChannel&>(*deck.getChannel(d));
        decks[size_t(d)] = std::make_shared<TestSampleDeck>(channel, d);
        channel.setSampleDeck(decks[size_t(d)]);
        for (int32_t s = 0; s < TestSampleDeck::kSlots; ++s)
            controls.bindChannel(MixerDeck::kSampleSlotMap, uint32_t(d * TestSampleDeck::kSlots + s),
                                 decks[size_t(d)]->slots[size_t(s)].get());
    }
    return decks;
}

} // namespace SampleSlotTest
