#pragma once
// The mixer deck as the engine object reaches it, and its channels as the
// master selection and the per-block update see them. The mixer deck (its
// graph, channels, buses and threads) implements these; the engine owns one
// and never needs more of it than this.

#include <cstdint>

class ContentEntry;
class IAppBaseEngine;
class MasterClock;
class Transport;

// A deck channel of the mixer deck (decks A..D at 0..3, the preview at 4).
class MixerDeckChannelInterface {
public:
    virtual ~MixerDeckChannelInterface() = default;

    // The channel's transport (that of its active deck's position).
    virtual Transport* transport() = 0;
    // The active deck is the channel's track deck (not a live or sample deck).
    virtual bool activeDeckIsTrackDeck() const = 0;
    // The active deck has something loaded to play.
    virtual bool activeDeckHasContent() const = 0;
    // The channel's graph node takes part in the render (its process flag).
    virtual bool isGraphNodeActive() const = 0;
    // Applies the deck's tempo to its transport again (after it stopped
    // following a master).
    virtual void reapplyTempo() = 0;
};

// Listener of the mixer deck's loads, told on the load thread.
class MixerDeckSink {
public:
    virtual ~MixerDeckSink() = default;
    virtual void loadSucceeded(int32_t slot, ContentEntry* entry) { (void)slot, (void)entry; }
    virtual void loadFailed(int32_t slot, ContentEntry* entry) { (void)slot, (void)entry; }
    virtual void loadOther() {}
};

class MixerDeckInterface {
public:
    virtual ~MixerDeckInterface() = default;

    // ---- construction and restarts (GUI thread, blocks suspended) ----
    virtual void setMasterClock(MasterClock* clock) = 0;
    virtual void addSink(MixerDeckSink* sink) = 0;
    virtual void removeSink(MixerDeckSink* sink) = 0;
    // Deck clicks updated per block; 0 means the engine's deck count.
    virtual int32_t clickCount() const = 0;
    virtual void setClickCount(int32_t count) = 0;
    // Gives buffers and graph the engine's new format, starts the threads
    // when they are not running and sets the click count.
    virtual void start(IAppBaseEngine* engine, int32_t clickCount) = 0;
    // Internal or external mixer routing.
    virtual void switchRouting(bool external) = 0;
    // Stops the load and refresh threads (application exit).
    virtual void stopThreads() = 0;

    // ---- queries (any thread, no lock) ----
    // Null for an index without a channel.
    virtual MixerDeckChannelInterface* channel(int32_t index) = 0;
    // The linear gain of the track loaded on the deck (1.0 without one).
    virtual float trackGainForDeck(int32_t deck) = 0;

    // ---- audio thread ----
    // Hands "Master Tempo" and "Master Clock Phase" to the loop recorder and
    // updates the preview and loop-recorder transports (the sync step).
    virtual void updateTransports() = 0;
    // Renders one engine block; true.
    virtual bool processBlock(int32_t frames, double ms) = 0;
};
