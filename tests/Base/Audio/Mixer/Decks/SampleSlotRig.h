#pragma once
// Sample slots of the tests: a sample deck of four slots per channel, each
// slot owning its Controllable and recording what the loading path asked of
// it. Connected to the mixer deck's sample-slot map at index deck * 4 + slot.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/Audio/Mixer/Decks/MediaReference.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/SamplePlayer.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentEntry.h"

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

    std::atomic<uint32_t> loadedKey{0};
    std::atomic<int> loads{0};
    std::atomic<int> unloads{0};
    std::atomic<int> exports{0};
    std::atomic<bool> loopCue{false};
    std::atomic<bool> loopPlay{false};
    std::atomic<bool> copyFails{false};
    std::atomic<int> copies{0};
    std::atomic<MixerStream*> stream{nullptr};
};

class TestSampleDeck : public SampleDeck {
public:
    static constexpr int32_t kSlots = 4;
    TestSampleDeck(MixerDeckChannel& channel, int32_t deckIndex)
        : SampleDeck(kSampleDeckName, u"Channel", &channel, &channel)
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
