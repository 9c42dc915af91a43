#pragma once
// The sample deck of a mixer channel and its sample slots as the mixer
// deck's loading path reaches them. The sample deck is a deck of the channel
// (a DeckBase: its load and unload, on the load thread, name the slot by the
// slot's Controllable); its slots are found by that key.

#include <cstdint>
#include <functional>
#include <memory>

#include "Base/Audio/Mixer/Decks/DeckBase.h"

class AudioStream;
class ContentEntryTrackCue;
class Controllable;
class MixerStream;
class TrackPlayer;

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

    // Load thread: releases the slot's content (nothing when it is empty).
    virtual void unload() = 0;
    // Load or refresh thread: takes audio copied out of a deck: the stream
    // (in memory), the collection key of the track it came from, the cue of
    // the copied range (its length is the slot's loop) and the track's
    // tempo. 0 on success, else the player's install error (the slot is
    // then empty).
    virtual int32_t loadFromDeck(std::shared_ptr<AudioStream> stream, uint32_t sourceKey,
                                 const ContentEntryTrackCue& cue, double tempo) = 0;
    // Load or refresh thread: the next load starts the slot in phase with
    // that running source, muted (a deck's player, or another slot); one
    // pending start at a time, the last set wins; null clears it.
    virtual void setPendingStart(std::shared_ptr<TrackPlayer> source) = 0;
    virtual void setPendingStartFromSlot(std::shared_ptr<SamplePlayer> source) = 0;
    // The slot's audio is held in memory (copied or captured audio, not a
    // file), so copyFrom can take it. Any thread.
    virtual bool holdsAudioInMemory() const = 0;
    // The slot's transport reports running. Any thread.
    virtual bool isTransportRunning() const = 0;
    // The collection key of the track the slot's audio came from; 0 none.
    virtual uint32_t sourceKey() const = 0;
    // The slot's player with its stream and cue, whose loop a copy reads
    // when the audio is not held in memory; empty when it has none.
    virtual std::shared_ptr<TrackPlayer> sourcePlayer() = 0;
};

class SampleDeck : public DeckBase {
public:
    using DeckBase::DeckBase;
    // The slot owned by `key`, or empty. Any thread.
    virtual std::shared_ptr<SamplePlayer> findSlot(const Controllable* key) const = 0;
    // Calls `visit` with every slot, in slot order (the mixer deck binds the
    // slots' commands this way). Wiring time.
    virtual void forEachSlot(const std::function<void(const std::shared_ptr<SamplePlayer>&)>& visit) const = 0;
};
