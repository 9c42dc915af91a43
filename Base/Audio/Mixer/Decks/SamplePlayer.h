#pragma once
// The sample deck of a mixer channel and its sample slots as the mixer
// deck's loading path reaches them. The sample deck is a deck of the channel
// (a DeckBase: its load and unload, on the load thread, name the slot by the
// slot's Controllable); its slots are found by that key.

#include <memory>

#include "Base/Audio/Mixer/Decks/DeckBase.h"

class Controllable;

class SamplePlayer {
public:
    virtual ~SamplePlayer() = default;
    // The owner of the slot's mapped controls: the key a load names the slot
    // by.
    virtual Controllable& controllable() = 0;
    // Load thread: writes the slot's audio out ("Save Sample").
    virtual void exportSample() = 0;
};

class SampleDeck : public DeckBase {
public:
    using DeckBase::DeckBase;
    // The slot owned by `key`, or empty. Any thread.
    virtual std::shared_ptr<SamplePlayer> findSlot(const Controllable* key) const = 0;
};
