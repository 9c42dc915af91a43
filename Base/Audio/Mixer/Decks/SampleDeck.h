#pragma once
// The third kind of deck of a mixer channel ("Sample Deck"): a fixed row of
// sample slots (SamplePlayer), four per channel, each playing a short sample
// as a loop or a one-shot. The deck renders nothing itself: it owns the
// slots, wires each slot into the graph (the channel's effect send, the
// channel directly, the cue bus, through the slot's gains), keeps its own
// cue and loop indicators in step with the slots', picks the slot a load
// goes into, and turns the controller's adaptive buttons into slot play
// commands. Everything that counts slots by number (the adaptive buttons,
// the browser's "Slot 1".."Slot 4", controllers' slot outputs) counts on
// exactly four.
//
// Threads: construction, registerControls, attachToGraph and the effect
// inserts on the GUI thread; load and unload on the load thread; the
// control handlers, setActive, the transport and the gain functions on the
// audio thread (no allocation, no lock; setActive hands its unloads to the
// load thread); refresh on the refresh thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Base/Audio/Mixer/Decks/SamplePlayer.h"
#include "Base/Audio/Mixer/Decks/UnifiedDeckBase.h"

class EffectsManager;

class SampleDeck : public UnifiedDeckBase {
public:
    static constexpr int32_t kSlots = 4;
    // "BPM" of a deck without a track: the tempo the loops follow until
    // the channel is synced.
    static constexpr double kDeckBpm = 120.0;

    // `slotCount` slots (every channel's deck has kSlots), their controls
    // named in the group of `ownerName`, their transports following this
    // deck's. `jobs` runs the slots' key-lock jobs (null: the process-wide
    // job thread).
    SampleDeck(const Hcy::GP::String& ownerName, int32_t slotCount, MixerDeckChannel* channel, Controllable* parent,
               JobThread* jobs = nullptr);
    ~SampleDeck() override;

    // ---- deck operations ----
    // Every slot into the effect send (nodeInfo.target), the channel and the
    // cue bus, each edge with the slot's gain; absent targets are left out.
    bool attachToGraph(Graph<MixerStream>& graph, const DeckNodeInfo& nodeInfo) override;
    bool registerControls(ControlManager* controls) override;
    // Off: every slot unloads (on the load thread) and "Deck Play" goes to
    // 0; on: "Deck Play" 1. Then "Beat Sync" follows and each slot's node
    // renders or stays silent. Audio thread.
    void setActive(bool active) override;
    bool canLoad(const MediaReference& reference) override;
    // Without a key the first empty slot; with one the slot it names; false
    // when there is none or the slot's load fails. Load thread.
    bool load(const MediaReference& reference, Controllable* slotKey) override;
    // Without a key every slot; with one that slot. Load thread.
    void unload(Controllable* slotKey) override;
    bool hasContent() const override;
    void refresh(uint32_t elapsedMs) override;
    void forwardControl(MappedControlValue& value) override;
    // Primary 0..3 "Play Primary" of that slot, 4 and up "Retrigger Play"
    // of slot n & 3; secondary 0..3 "Play Secondary", 4 and up nothing.
    // Nothing unless the deck has exactly four slots.
    void adaptiveButton(bool primary, int32_t index, MappedControlValue& value) override;

    // ---- transport ----
    // The deck's sync step, then every slot's.
    void update() override;
    // Running only while the deck's control runs and a slot plays.
    bool getControlFlag() const override;
    void setPhaseSync(bool on) override;

    // ---- slots ----
    int32_t slotCount() const { return int32_t(m_slots.size()); }
    // Empty for an index outside 0..slotCount-1.
    std::shared_ptr<SamplePlayer> getSlot(int32_t index) const;
    // The slot owned by `key`, or empty. Any thread.
    std::shared_ptr<SamplePlayer> findSlot(const Controllable* key) const;
    // In slot order. Wiring time.
    void forEachSlot(const std::function<void(const std::shared_ptr<SamplePlayer>&)>& visit) const;
    // Slot i's controls under channel first + i of the sample-slot map.
    void registerSlots(ControlManager* registry, int32_t first);
    // Every slot's "Monitor Cue" is the integer 1 (the channel then sends
    // itself to the cue bus). Any thread.
    bool everySlotCued() const;
    bool anySlotCued() const;
    // A deck-filter unit (kind 7) for each slot, inserted on its stream.
    // Wiring time.
    void installSlotInserts(EffectsManager& effects);

private:
    void onDeckCue(const ControlValue& value);
    void onSlotCueChanged(MappedControlValue& value);
    void onSlotLoopChanged();

    std::vector<std::shared_ptr<SamplePlayer>> m_slots;
    MappedControlValue* m_cueHandle = nullptr;
};
