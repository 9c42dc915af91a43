#pragma once
// The sample deck of a mixer channel and its sample slots as the mixer
// deck's loading path reaches them. The sample deck is a deck of the channel
// (a DeckBase: its load and unload, on the load thread, name the slot by the
// slot's Controllable); its slots are found by that key.

#include <memory>

#include "Base/Audio/Mixer/Decks/DeckBase.h"

class Controllable;
class MixerStream;

class SamplePlayer {
public:
    virtual ~SamplePlayer() = default;
    // The owner of the slot's mapped controls: the key a load names the slot
    // by.
    virtual Controllable& controllable() = 0;
    // Load thread: writes the slot's audio out ("Save Sample").
    virtual void exportSample() = 0;
    // The slot's cue is a loop (cue type 5): only then may it be copied into
    // another slot. Any thread.
    virtual bool hasLoopCue() const = 0;
    // The slot plays its sample as a loop ("Slot Play Mode" 1). Any thread.
    virtual bool playsAsLoop() const = 0;
    // Load thread: takes a copy of the source slot's audio held in memory,
    // with its cue; false when the copy could not be made (this slot is then
    // left as it was).
    virtual bool copyFrom(SamplePlayer& source) = 0;
    // The stream the slot plays through (its owner is the slot's channel),
    // whose channel settings a copy from this slot hands on; null when it
    // has none.
    virtual MixerStream* playerStream() = 0;
};

class SampleDeck : public DeckBase {
public:
    using DeckBase::DeckBase;
    // The slot owned by `key`, or empty. Any thread.
    virtual std::shared_ptr<SamplePlayer> findSlot(const Controllable* key) const = 0;
};
