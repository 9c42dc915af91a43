#pragma once
// The player node of a track deck, as the deck drives it: a graph node that
// renders the loaded track, an owner of the player's controls (its parent
// is the deck), a transport that follows the deck's, and a phase-sync
// indicator. What the player does inside (opening the file, cues, loops,
// rendering through the stretcher) belongs to the player kinds that
// implement this; the deck needs no more of them than what is declared here.
//
// Threads: as each operation says. load and unload run on the load thread
// and take the player's own locks; the queries marked audio thread neither
// allocate nor lock.

#include <cstdint>

#include "Base/Audio/Mixer/Decks/HasPhaseSync.h"
#include "Base/Audio/Mixer/MixerStream.h"
#include "Base/Audio/Mixer/Transport.h"
#include "Base/Controls/Controllable.h"
#include "Base/Utils/SmartPtr.h"

class ContentCollectionMgr;
class ControlManager;
class MixerDeckChannel;
class TrackPlayer;

// An observer of a player: told on the thread where the change happened.
class TrackPlayerSink {
public:
    virtual ~TrackPlayerSink() = default;
    virtual void onTrackLoaded(TrackPlayer& player) { (void)player; }
    virtual void onCuesChanged(TrackPlayer& player) { (void)player; }
};

class TrackPlayer : public BufferedMixerStream, public Controllable, public Transport, public HasPhaseSync {
public:
    static constexpr const char16_t* kName = u"Track Player";
    // The loaded cue type of a loop.
    static constexpr int32_t kLoopCueType = 5;

    // The node and the controls are both named "Track Player".
    explicit TrackPlayer(Controllable* parent);
    ~TrackPlayer() override;

    // ---- wiring (GUI thread) ----
    virtual bool registerControls(ControlManager* controls) = 0;
    virtual void addSink(TrackPlayerSink* sink) = 0;
    virtual void removeSink(TrackPlayerSink* sink) = 0;
    void setChannel(MixerDeckChannel* channel) { m_channel = channel; }
    MixerDeckChannel* channel() const { return m_channel; }
    // The bits this player sets in a loaded entry's loaded-in-deck flags
    // (16 << the channel's index); set when the channel is made.
    void setDeckMask(uint32_t mask) { m_deckMask = mask; }
    uint32_t deckMask() const { return m_deckMask; }

    // ---- load thread ----
    // The track of that collection id, from the manager behind the handle:
    // 0 on success, 1 on failure.
    virtual int32_t load(const SmartPtr<ContentCollectionMgr>& collection, uint32_t key) = 0;
    virtual void unload() = 0;

    // ---- refresh thread ----
    // Decodes ahead into the stream buffer.
    virtual void refresh(uint32_t elapsedMs) = 0;

    // ---- any thread: plain reads ----
    virtual bool hasStream() const = 0;
    // A stream is being installed (between opening and the first block).
    virtual bool isInstallingStream() const = 0;

    // ---- audio thread ----
    virtual double positionSeconds() const = 0;
    virtual double trackLengthSeconds() const = 0;
    // The loop of the active cue is on.
    virtual bool isLoopEngaged() const = 0;
    // The play position lies within the active cue's loop.
    virtual bool isInsideActiveLoop() const = 0;
    // The active cue's length in ms.
    virtual double activeLoopLengthMs() const = 0;
    // Starts in step with the master now, or arms the start for the
    // master's next beat.
    virtual void syncOrArm() = 0;
    // Moves the phase onto the master's.
    virtual void phaseSync() = 0;

private:
    MixerDeckChannel* m_channel = nullptr; // not owned
    uint32_t m_deckMask = 0;
};
