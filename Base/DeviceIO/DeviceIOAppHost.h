#pragma once
// What the controller devices reach of the application, which sits above
// this library: its settings store and the observer list of settings rounds
// (IAppBaseSink entries, Base/Settings/IAppBaseSink.h), applying a store of
// changed settings, and the facts of a deck (the loaded entry, the play
// position, the transport). The application registers its answer with the
// device-I/O manager at start-up (DeviceIOManager::setAppHost); without one
// the devices keep their settings to themselves and the decks read empty.
//
// Threads: all of it on the GUI thread.

#include "libs/gp/String.h"

#include <cstdint>

class CallbackSink;
class SettingsStore;

// One deck as the application sees it. A reader fills the record it is
// given, reusing its texts' storage, so that a refresh on every tick
// allocates nothing once the texts have grown.
struct DeviceIODeckFacts {
    // The deck has a track deck at all (a sample or live deck has none).
    bool hasTrackDeck = false;
    // A collection entry is loaded; the fields below it are the entry's.
    bool loaded = false;
    Hcy::GP::String title;
    Hcy::GP::String artist;
    Hcy::GP::String album;
    Hcy::GP::String genre;
    float bpm = 0.0f;
    int32_t trackNumber = -1;
    int32_t trackCount = 0;
    // The entry's playing time in whole seconds.
    int32_t playTime = 0;
    // The deck's play position in seconds (may be negative before the
    // track's start, or past its end).
    double positionSeconds = 0.0;
    // The deck transport's speed and reported value (the loaded track's BPM).
    double speed = 0.0;
    double reportedValue = 0.0;
    // The speed as a pitch: available only while the speed is within 0.5..2.
    bool pitchAvailable = false;
    double pitchSemitones = 0.0;
};

class DeviceIOAppHost {
public:
    virtual ~DeviceIOAppHost() = default;
    // The application's settings store; null while there is none.
    virtual SettingsStore* settings() = 0;
    // The observer list of settings rounds; null while there is none.
    virtual CallbackSink* appSinks() = 0;
    // The store's valid values take effect as the user's settings would
    // (the observers hear of it when notify is set).
    virtual void applySettings(SettingsStore& store, bool notify) = 0;
    // Deck 0..3 into `out`; false (out as it was) for a deck the engine does
    // not have.
    virtual bool readDeck(int32_t deck, DeviceIODeckFacts& out) = 0;
};
