#pragma once
// What every deck of a mixer channel shares: the owner of the deck's mapped
// controls, the deck's transport (it follows the channel's transport, so
// tempo, play and bend of the channel move whatever the deck plays) and its
// phase-sync indicator. The channel drives the active deck through the
// virtual operations below; a deck kind fills in what it can do.
//
// A deck is inactive until its channel makes it the active one. Before
// registerControls it has no control connections: reads answer nothing and
// writes are ignored.
//
// Threads: wiring (attachToGraph, registerControls) on the GUI thread;
// canLoad, load and unload on the load thread; afterLoad, updateBlock and
// the transport on the audio thread; refresh on the refresh thread.

#include <cstdint>

#include "Base/Audio/Mixer/Decks/HasPhaseSync.h"
#include "Base/Audio/Mixer/Graph.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/Audio/Mixer/Transport.h"
#include "Base/Audio/Mixer/TransportControl.h"
#include "Base/Controls/Controllable.h"

class ControlManager;
class MediaReference;
class MixerDeckChannel;
class MixerStream;

class DeckBase : public Controllable, public Transport, public HasPhaseSync {
public:
    // Kind names of the deck kinds.
    static constexpr const char16_t* kLiveDeckName = u"Live Deck";
    static constexpr const char16_t* kTrackDeckName = u"Deck";
    static constexpr const char16_t* kSampleDeckName = u"Sample Deck";

    // The controls' path is ownerName "::" kindName; the deck's transport
    // starts on the constant control (speed 1.0).
    DeckBase(const Hcy::GP::String& kindName, const Hcy::GP::String& ownerName, MixerDeckChannel* channel,
             Controllable* parent);
    ~DeckBase() override;

    // Wires the deck's audio into the graph; false when a node it needs is
    // missing (nothing is wired then).
    virtual bool attachToGraph(Graph<MixerStream>& graph, const DeckNodeInfo& nodeInfo) = 0;
    // False (the deck stays unattached) without a set; otherwise attaches
    // to it and returns true. Deck kinds add their own registrations.
    virtual bool registerControls(ControlManager* controls);
    // The channel makes the deck its active one, or stops doing so.
    virtual void setActive(bool active) = 0;
    // A flag no deck sets: false.
    virtual bool flagged() const { return m_flagged; }
    virtual bool canLoad(const MediaReference& reference) = 0;
    // slotKey: null for the deck as a whole, else the controls of the one
    // sample slot the request is for.
    virtual bool load(const MediaReference& reference, Controllable* slotKey) = 0;
    virtual void afterLoad() {}
    virtual void unload(Controllable* slotKey) = 0;
    virtual bool hasContent() const = 0;
    // Once per engine block while the deck is active (audio thread).
    virtual void updateBlock() {}
    // Decode ahead (refresh thread).
    virtual void refresh(uint32_t elapsedMs) { (void)elapsedMs; }
    // "Beat Sync" of the channel switched; hides the transport's sync flag
    // setter, which stays reachable as SyncUnit::setSyncEnabled.
    virtual void setSyncEnabled(bool on) { (void)on; }
    // The channel's start command switched.
    virtual void setStarted(bool on) { (void)on; }
    // The active loop is not a whole number of beats.
    virtual bool isLoopOffGrid() const { return false; }

    // Stores the tempo and publishes it on the deck's "BPM".
    void setReportedValue(double bpm) override;

    MixerDeckChannel* channel() const { return m_channel; }
    TransportControlConstOne& constantControl() { return m_constantControl; }

private:
    MixerDeckChannel* const m_channel; // not owned
    TransportControlConstOne m_constantControl;
    bool m_flagged = false;
};
