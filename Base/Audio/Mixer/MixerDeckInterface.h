#pragma once
// The mixer deck as the engine object reaches it, and the parts it is made
// of as the mixer deck (Base/Audio/Mixer/MixerDeck.h) reaches them: its
// elements (the deck channels, the preview channel and the loop recorder)
// and the factory that builds them. The decks live in a layer above this
// one; they implement these interfaces and hand the mixer deck its parts
// through MixerDeckParts.

#include <cstdint>
#include <functional>
#include <memory>

#include "Base/Utils/SmartPtr.h"

class AudioWavePair;
class ContentEntry;
struct ControlValue;
class ControlManager;
class Controllable;
class IAppBaseEngine;
class MasterClock;
class MixerStream;
class SamplePlayer;
class StereoLevelMeter;
class SyncUnit;
class TrackPlayer;
class Transport;
template <class T>
class Graph;

// What the mixer deck keeps in its element list and drives each block and
// each refresh tick: the channels and the loop recorder.
class MixerDeckElementInterface {
public:
    virtual ~MixerDeckElementInterface() = default;

    // Audio thread, once per engine block: brings the element's transport
    // up to date. No allocation, no lock.
    virtual void update() = 0;
    // Refresh thread: decode ahead; elapsedMs since the previous refresh
    // (20 when forced, at most 100).
    virtual void refresh(uint32_t elapsedMs) = 0;
    // Attaches to the control table and registers the element's controls;
    // false when it could not (a null table included).
    virtual bool registerControls(ControlManager* controls) = 0;
    // The element's transport follows this sync master.
    virtual void setSyncMaster(SyncUnit* master) = 0;
    // The meter on the element's own output edge (a deck's edge to its
    // external output, the loop recorder's playback to the send output);
    // the external-mode master level is the loudest of them. Read by any
    // thread, fed by the render pass.
    virtual StereoLevelMeter& elementMeter() = 0;
};

// The nodes a channel (and its decks) wire themselves between (see
// attachToGraph).
struct DeckNodeInfo {
    MixerStream* liveInput = nullptr; // the channel's live audio input; null for the preview
    MixerStream* target = nullptr;    // where the decks play into; null: the channel's own effect stream
    MixerStream* cueBus = nullptr;    // the headphone bus
};

// A deck channel of the mixer deck (decks A..D at 0..3, the preview at 4).
class MixerDeckChannel;

class MixerDeckChannelInterface : public MixerDeckElementInterface {
public:
    // Crossfader assignment.
    enum CrossfaderSide : int32_t { CrossfaderNone = 0, CrossfaderLeft = 1, CrossfaderRight = 2 };

    // ---- what the engine object needs (audio thread unless noted) ----
    // The channel's transport (that of its active deck's position).
    virtual Transport* transport() = 0;
    // The active deck is the channel's track deck (not a live or sample deck).
    virtual bool activeDeckIsTrackDeck() const = 0;
    // The kind of the active deck. Any thread.
    static constexpr int32_t kTrackDeckKind = 0;
    static constexpr int32_t kLiveDeckKind = 1;
    static constexpr int32_t kSampleDeckKind = 2;
    virtual int32_t activeDeckKind() const = 0;
    // The active deck has something loaded to play.
    virtual bool activeDeckHasContent() const = 0;
    // The channel's graph node takes part in the render (its process flag as
    // the last block left it; any thread).
    virtual bool isGraphNodeActive() const = 0;
    // Applies the deck's tempo to its transport again (after it stopped
    // following a master).
    virtual void reapplyTempo() = 0;

    // ---- what the mixer deck needs ----
    // The channel's node in the mixer graph (the channel strip: the decks
    // play into it, its gain, balance and inserts act on it). Its
    // inputMeter() is the channel's edge meter, fed by the edge into the
    // master bus.
    virtual MixerStream& stream() = 0;
    // The owner of the channel's mapped controls ("On Air" and "Monitor
    // Cue" among them).
    virtual Controllable& controllable() = 0;
    // Wiring (GUI thread, before rendering starts): the channel's own
    // streams and its decks into the graph (the mixer's renderer), between
    // the given nodes; true when no deck failed.
    virtual bool attachToGraph(Graph<MixerStream>& graph, const DeckNodeInfo& nodeInfo) = 0;
    // Wiring: places the channel's own effect inserts on its streams.
    virtual void installEffectInserts() = 0;
    // Switches the channel's insert of effect unit 1..4 (other units are
    // ignored). The effect handlers' routing step, on the thread that runs
    // them (the audio thread); read by the render pass.
    virtual void setEffectInsert(int32_t unit, bool on) = 0;
    // Crossfader assignment: the setter takes -1 for the left side, 1 for
    // the right side, anything else for none; the getter answers a
    // CrossfaderSide. Written by the mixer's handlers, read by the channel
    // gain on the audio thread.
    virtual int32_t crossfaderSide() const = 0;
    virtual void setCrossfaderSide(int32_t side) = 0;
    // The channel's phase-sync flag (written by the sync-mode setting).
    virtual void setPhaseSync(bool on) = 0;
    // The channel as the mixer deck's own channel class, or null for any
    // other: what a dynamic_cast answers, without the type-name compares it
    // makes on every call (several a block for every deck). Any thread.
    virtual MixerDeckChannel* asDeckChannel() { return nullptr; }
    // The active deck kind (kTrackDeckKind, kLiveDeckKind, kSampleDeckKind):
    // nothing for the current kind or a deck not built. Audio thread safe
    // (mixer handlers fired by a controller): a track deck switched away from
    // goes silent at once and hands its unload to the load thread.
    virtual void setDeckType(int32_t type) = 0;
    // Wiring (once per run): binds the channel's controls under deck index
    // `index` of the control manager's channel maps.
    virtual void registerSlots(ControlManager* registry, int32_t index) = 0;
    // The application the channel's decks report to (their seeks leave
    // absolute timecode mode through it) and the channel's deck index
    // there. Wiring time, before blocks run.
    virtual void attachApplication(IAppBaseEngine* app, int32_t deck) = 0;
    // The owner of the track deck's controls (null without a track deck):
    // the preview channel's is attached as the preview player.
    virtual Controllable* trackDeckControls() = 0;
    // The collection entry loaded on the channel's track deck, or empty.
    // Any thread.
    virtual SmartPtr<ContentEntry> loadedTrackEntry() const = 0;
    // The track deck's player while the track deck is active, else empty.
    virtual std::shared_ptr<TrackPlayer> activeTrackPlayer() const = 0;
    // The player of the channel's sample slot owned by `key`, or empty
    // (always empty for a channel without a sample deck).
    virtual std::shared_ptr<SamplePlayer> findSampleSlot(const Controllable* key) const = 0;
    // Calls `visit` with every slot of the channel's sample deck, in slot
    // order; nothing without a sample deck. Wiring time.
    virtual void forEachSampleSlot(const std::function<void(const std::shared_ptr<SamplePlayer>&)>& visit) const
    {
        (void)visit;
    }

    // ---- loading (the mixer deck's load jobs) ----
    // The channel was built with a track deck. Any thread.
    virtual bool hasTrackDeck() const = 0;
    // Load thread: the active deck loads the entry (a counted reference
    // taken only while the entry is alive); `requester` is the controls of
    // the sample slot asked for, or null for the deck as a whole. True when
    // the deck took it.
    virtual bool loadEntry(const SmartPtr<ContentEntry>& entry, Controllable* requester) = 0;
    // Load thread: the active deck unloads what `requester` names (null:
    // the deck's whole content).
    virtual void unloadActiveDeck(Controllable* requester) = 0;
};

// Listener of what a deck holds. The mixer deck tells the outcome of its
// loads on the load thread; the application tells that it had a deck
// unloaded, on the thread that asked for the unload (the GUI thread, never
// the audio thread), as soon as the unload is queued.
class MixerDeckSink {
public:
    virtual ~MixerDeckSink() = default;
    virtual void loadSucceeded(int32_t slot, ContentEntry* entry) { (void)slot, (void)entry; }
    virtual void loadFailed(int32_t slot, ContentEntry* entry) { (void)slot, (void)entry; }
    virtual void deckUnloaded(int32_t deck) { (void)deck; }
};

// The loop recorder as the mixer deck wires and runs it.
class LoopRecorderInterface : public MixerDeckElementInterface {
public:
    // Told on every state change (the thread that changed it).
    using StateCallback = void (*)(LoopRecorderInterface& recorder, int32_t state, void* user);

    // The graph node the selected source is wired into (its input history)
    // and the node of the loop's playback.
    virtual MixerStream& inputStream() = 0;
    virtual MixerStream& outputStream() = 0;

    // ---- gains of its edges, audio thread (no allocation, no lock) ----
    // 1.0 when `source` (0 mix, 1 cue, 2 send return, 3 microphone) is the
    // one recorded, else 0.0.
    virtual float sourceGain(int32_t source) const = 0;
    // The signal the recorder sits on (1.0 while idle).
    virtual float passGain() const = 0;
    // The playback into the mix, and on the send output in external mode.
    virtual float returnGain() const = 0;
    virtual float externalReturnGain() const = 0;

    // ---- life cycle (engine start, processing suspended) ----
    virtual void attachEngine(IAppBaseEngine* engine) = 0;
    // Stops and deletes any loop and sizes the buffers for the rate.
    virtual void setSampleRate(uint32_t sampleRate) = 0;
    virtual void setStateCallback(StateCallback callback, void* user) = 0;

    // ---- audio thread ----
    virtual void setMasterClock(float tempo, float phase) = 0;
    // The per-block recording step over the block just rendered.
    virtual void processBlock(uint32_t frames) = 0;
    virtual float getBeatPosition() const = 0;
    virtual int32_t getLoopBeats() const = 0;
    virtual int32_t getUndoState() const = 0;
    virtual int32_t getState() const = 0;
    // The loop player's transport reports running. Any thread.
    virtual bool isPlaying() const = 0;
    // Whether the element refresh has work for the recorder (a loop held,
    // recorded or played, its input history asked for, traces to write):
    // the refresh thread then stays awake. Audio thread; true unless the
    // recorder knows better.
    virtual bool refreshWanted() const { return true; }
    // Whether its per-block step, run over blocks of silence, would change
    // nothing anyone can tell (empty, still, no command waiting), so that
    // the engine may leave such blocks out. Audio thread; false unless the
    // recorder knows better.
    virtual bool restAllowed() const { return false; }

    // ---- the loop recorder controls (GUI thread: they are on the GUI
    // update list, and stop waits for the audio thread's step) ----
    // Starts a pass (true: the first pass when empty, else an overdub) or
    // ends it (false: stop).
    virtual void record(bool on) = 0;
    // Ends the pass: an unfinished first pass is discarded, an overdub kept.
    // With wait, returns once no write of the audio thread is under way.
    virtual void stop(bool wait) = 0;
    // Starts or pauses the loop's playback.
    virtual void setPlay(bool on) = 0;
    // Deletes the loop.
    virtual void deleteLoop() = 0;
    // The loop length by its index (0..3: 4, 8, 16, 32 beats); others are
    // refused.
    virtual void setSizeIndex(int32_t sizeIndex) = 0;
    // What is recorded: 0 the mix, 1 the cue bus, 2 the send return, 3 the
    // microphone; others are refused.
    virtual void setSource(int32_t source) = 0;
    // The playback's wet share, 0..1.
    virtual void setDryWet(float wet) = 0;
    // Exchanges the loop with the undo buffer (undo, and redo of the undo);
    // false, nothing changed, when there is nothing to undo.
    virtual bool switchBuffer() = 0;
    // The playback is switched on (the play flag, set even while the
    // transport waits for its start).
    virtual bool playFlag() const = 0;

    // ---- load thread ----
    // A recorded loop is held: its first pass has reached the point where it
    // may play.
    virtual bool isLoopReady() const = 0;
    // Copies the recorded loop into the sample slot; false when it could
    // not.
    virtual bool copyToSampleSlot(SamplePlayer& slot) = 0;
};

// Builds the mixer deck's elements; the layer that has the decks gives the
// mixer deck one. Called once each, in this order, from the mixer deck's
// constructor (GUI thread).
class MixerDeckParts {
public:
    virtual ~MixerDeckParts() = default;
    // Deck channel `index` (0..3) named `name` ("Channel A".."Channel D"),
    // with all three decks and its player's deck bit (16 << index).
    virtual std::shared_ptr<MixerDeckChannelInterface> createDeckChannel(int32_t index, const char16_t* name) const = 0;
    // The preview channel "Preview": a track deck only, which plays on load
    // and stops at the end.
    virtual std::shared_ptr<MixerDeckChannelInterface> createPreviewChannel() const = 0;
    virtual std::shared_ptr<LoopRecorderInterface> createLoopRecorder() const = 0;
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

    // ---- rendering outside the device (the application's recording
    // render, any one thread at a time) ----
    // Lets every element decode ahead; forced: counts a 20 ms tick at once.
    virtual void refreshElements(bool force) = 0;
    // A load into one of the decks (not the preview) is queued or running.
    virtual bool isAnyDeckLoading() const = 0;

    // ---- audio thread ----
    // Hands "Master Tempo" and "Master Clock Phase" to the loop recorder and
    // updates the preview and loop-recorder transports (the sync step).
    virtual void updateTransports() = 0;
    // Renders one engine block; true.
    virtual bool processBlock(int32_t frames, double ms) = 0;
    // Right after a block rendered in full: whether every block from now
    // on, as long as nothing changes (see Hcy::GP::changeCount), would
    // give the same silence and leave everything anyone can tell as it is,
    // apart from what restBlock moves on. False unless the deck knows.
    virtual bool restAllowed() { return false; }
    // Before a block is left out after restAllowed answered true: false
    // when it must be rendered in full after all (something the deck
    // watches itself moved). Changes nothing.
    virtual bool canRestBlock() { return false; }
    // The same after a block left out with nothing counted changed since
    // (Hcy::GP::changeCount): what only a counted change moves (the
    // effects' rest: every hand-over to an effect counts) is not asked
    // again.
    virtual bool canRestBlockAgain() { return canRestBlock(); }
    // A block left out: what moves with time alone moves on as
    // processBlock would move it.
    virtual void restBlock() {}
    // The record bus of the block just rendered, whole: what the application
    // pushes into the recorders.
    virtual AudioWavePair& recordBufferOutput() = 0;

    // ---- engine construction ----
    // The handler of an engine-table control whose behaviour belongs to the
    // mixer deck, or an empty callable when the mixer deck does not handle
    // it. Asked once per control while the engine registers its table.
    using ControlHandler = std::function<void(int32_t channel, const ControlValue& value)>;
    virtual ControlHandler tableHandler(int32_t id)
    {
        (void)id;
        return {};
    }
};
