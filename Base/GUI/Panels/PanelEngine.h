#pragma once
// What a panel form needs of the engine. The application, a layer above the
// panels, implements it over its engine interface; the panels' tests give a
// fake over a real control table.
//
// - the control table the form binds its widgets to;
// - the resource manager its form resource, pictures and fonts come from;
// - the engine's observer list (IAppBaseSink entries), which the form joins
//   while it lives;
// - the main collection's manager, whose listener list
//   (ContentCollectionMgrSink entries) a form joins the same way;
// - the load operations a drop of files ends in: the first dropped file
//   becomes the collection's entry for its path (a new entry for a file the
//   collection lacks) and is loaded into the deck or sample slot by the
//   application's own load path;
// - whether the mixer deck exists (slot copies need it);
// - the decks' track players and the engine's per-block listeners (the deck
//   waveform displays).
//
// GUI thread, except where said.

#include "Base/GUI/Panels/PanelDeckFacts.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CallbackSink;
class ContentCollectionMgr;
class ControlManager;
class SorvaneEngineCallback;
class TrackPlayer;
namespace Hcy::GP {
class FileName;
}
namespace Hcy::TKL {
class ResourceManager;
}
namespace Hcy::UIA {
class Picture;
}

class PanelEngine {
public:
    // The engine's control table; null while there is none.
    virtual ControlManager* panelControls() = 0;
    // Null while there is none.
    virtual Hcy::TKL::ResourceManager* panelResources() = 0;
    // The engine's observer list of IAppBaseSink entries; null while there
    // is none. Notifications may come from any thread.
    virtual CallbackSink* panelEngineSinks() = 0;
    // The main collection's manager; null while there is none (before the
    // start-up has made the collections, once the exit has let them go).
    // Its listeners hear of progress on a collection file's thread and of
    // changes on the collection's owner thread.
    virtual SmartPtr<ContentCollectionMgr> panelCollection() = 0;
    // True when the file was loaded into the deck (or the slot). A file of a
    // type the program does not play gives no entry: false, and the
    // application logs its warning.
    virtual bool loadDroppedFile(int32_t deck, const Hcy::GP::FileName& file) = 0;
    virtual bool loadDroppedFileIntoSlot(int32_t sampleDeck, int32_t slot, const Hcy::GP::FileName& file) = 0;
    virtual bool hasMixerDeck() = 0;
    // Sample slots per sample deck (a slot's channel is slot + deck x this).
    virtual int32_t slotsPerSampleDeck() const { return 4; }
    // The decks the window makes deck panels for.
    virtual int32_t panelDeckCount() { return 0; }
    // The deck's track player while its track deck is active; empty
    // otherwise (no mixer deck, another deck kind).
    virtual std::shared_ptr<TrackPlayer> panelTrackPlayer(int32_t deck)
    {
        (void)deck;
        return {};
    }
    // The engine's per-block listeners (any thread; once removeEngineCallback
    // returns the callback is not running).
    virtual void panelAddEngineCallback(SorvaneEngineCallback* callback) { (void)callback; }
    virtual void panelRemoveEngineCallback(SorvaneEngineCallback* callback) { (void)callback; }
    // The header's window requests: the About window, the preferences, a
    // command for the application's queue, and the local time in the
    // user's time format without seconds (empty: unknown). An engine
    // without a window does nothing with them.
    virtual void panelShowAbout() {}
    virtual void panelShowPreferences() {}
    virtual void panelPostCommand(int32_t command) { (void)command; }
    virtual Hcy::GP::String panelTimeString() { return {}; }
    // The effect units' side of the effects manager (GUI thread): for a
    // unit number (1-4), a slot and an index the button caption, the knob
    // caption and the knob's value text (all empty for what the unit or its
    // effect lacks); the effect type at a 1-based selection; the stored
    // defaults of a type's knob and button (0 for a type or index it does
    // not know); whether choosing an effect restores its defaults. An engine
    // without effect units answers empty, 0 and false.
    struct EffectTexts {
        Hcy::GP::String button, knob, value;
        bool operator==(const EffectTexts&) const = default;
    };
    virtual EffectTexts panelEffectTexts(int32_t unitNumber, int32_t slot, int32_t index)
    {
        (void)unitNumber, (void)slot, (void)index;
        return {};
    }
    virtual int32_t panelEffectType(int32_t selection)
    {
        (void)selection;
        return 0;
    }
    virtual float panelEffectKnobDefault(int32_t type, int32_t index)
    {
        (void)type, (void)index;
        return 0.0f;
    }
    virtual int32_t panelEffectButtonDefault(int32_t type, int32_t index)
    {
        (void)type, (void)index;
        return 0;
    }
    virtual bool panelEffectDefaultsRestored() { return false; }
    // The mix recorders as their own threads publish them (atomics, read
    // without a lock): whether the file recorder records, the whole seconds
    // and the bytes since its last cut, and the broadcast's three flags.
    // An engine without recorders answers all false and 0.
    struct RecorderState {
        bool recording = false;
        uint64_t secondsSinceCut = 0;
        uint64_t bytesSinceCut = 0;
        bool broadcastOn = false;
        bool broadcastConnecting = false;
        bool broadcastConnected = false;
    };
    virtual RecorderState panelRecorderState() { return {}; }

    // ---- the decks as the deck panels read them (GUI thread) ----
    // What deck (0..3) is playing now, read at the call; false (facts
    // untouched) without a mixer channel for the deck.
    virtual bool panelDeckFacts(int32_t deck, PanelDeckFacts& facts)
    {
        (void)deck, (void)facts;
        return false;
    }
    // What panelDeckFacts would say of holdsTrack, without the rest of the
    // facts: -1 where it gives none, else 1 while the deck holds a track.
    // The deck titles ask this every tick; an engine overrides it with a
    // cheaper read.
    virtual int32_t panelDeckHolds(int32_t deck)
    {
        PanelDeckFacts facts;
        if (!panelDeckFacts(deck, facts)) return -1;
        return facts.holdsTrack ? 1 : 0;
    }
    // The deck's load-state bits: 4 while it refuses a new track.
    virtual int32_t panelDeckLoadState(int32_t deck)
    {
        (void)deck;
        return 0;
    }
    // Bars in a phrase for the beat counters ("View.PhraseLength"); 0 or
    // less: no phrases.
    virtual int32_t panelPhraseLength() { return 0; }
    // The timecode input of a deck pair's two spans in seconds; false
    // without an input for the pair.
    virtual bool panelTimecodeSpans(int32_t pair, double& afterMark, double& beforeMark)
    {
        (void)pair, (void)afterMark, (void)beforeMark;
        return false;
    }
    // ---- what the audio-thru forms need of the audio side ----
    virtual bool panelAudioRunning() { return false; }
    // The current profile's routing: output and input device channels,
    // two entries per deck (-1 unassigned); false without audio settings.
    virtual bool panelDeckRouting(std::vector<int32_t>& outputs, std::vector<int32_t>& inputs)
    {
        (void)outputs, (void)inputs;
        return false;
    }
    // The name of an output device channel; empty without a device.
    virtual Hcy::GP::String panelOutputChannelName(int32_t channel)
    {
        (void)channel;
        return {};
    }
    // A string-table message as the program shows it (button set, default
    // button); the pressed button's index.
    virtual int32_t panelShowMessage(const Hcy::GP::String& text, int32_t buttons, int32_t defaultButton)
    {
        (void)text, (void)buttons;
        return defaultButton;
    }
    // The cover of a track at the cover cache's size class 2, decoded off
    // the GUI thread by the cache; false when it has none or it cannot be
    // read.
    virtual bool panelLoadCover(const ContentEntryTrack& track, Hcy::UIA::Picture& picture)
    {
        (void)track, (void)picture;
        return false;
    }
    // A string-table text ("IDS_..."); the id itself when it is missing.
    virtual Hcy::GP::String panelText(const char* id) { return Hcy::GP::W(id); }

    // ---- the timecode inputs as the scratch forms read them (GUI thread;
    // the audio thread writes them, nothing here locks) ----
    // What an input pair decoded: the record position (ms), whether the
    // medium runs at 45 rpm, the signal level 0..1 and the status text (the
    // state line and the flag lines; only the flag lines with flagsOnly).
    struct TimecodeReading {
        double positionMs = 0.0;
        bool fortyFive = false;
        float level = 0.0f;
        Hcy::GP::String status;
    };
    // False without a timecode input for the pair.
    virtual bool panelTimecodeReading(int32_t pair, bool flagsOnly, TimecodeReading& out)
    {
        (void)pair, (void)flagsOnly, (void)out;
        return false;
    }
    // The decoder's published scope rings of the pair (ringSize atomic bytes
    // each, valid during the GUI tick that asked) and their write index:
    // source 0 the first decoder's pair, 1 and 2 the second decoder's two.
    struct TimecodeScopeView {
        struct Source {
            const std::atomic<int8_t>* x = nullptr;
            const std::atomic<int8_t>* y = nullptr;
            bool highlighted = false;
        };
        std::array<Source, 3> sources{};
        uint32_t writeIndex = 0;
        uint32_t ringSize = 0;
    };
    virtual bool panelTimecodeScope(int32_t pair, TimecodeScopeView& out)
    {
        (void)pair, (void)out;
        return false;
    }
    // A sample deck's slot: whether it has a player, whether that holds a
    // sample (its file may be gone: then it holds none) and the name it
    // shows. False without a sample deck on the channel.
    struct SampleSlotFacts {
        bool hasPlayer = false;
        bool hasSample = false;
        Hcy::GP::String name;
    };
    virtual bool panelSampleSlot(int32_t deck, int32_t slot, SampleSlotFacts& out)
    {
        (void)deck, (void)slot, (void)out;
        return false;
    }
    // The slot's sample player (empty without one).
    virtual std::shared_ptr<TrackPlayer> panelSamplePlayer(int32_t deck, int32_t slot)
    {
        (void)deck, (void)slot;
        return {};
    }
    // Whether the audio settings run the timecode inputs ("Audio.Mode" 1).
    virtual bool panelTimecodeInUse() { return false; }

protected:
    ~PanelEngine() = default;
};
