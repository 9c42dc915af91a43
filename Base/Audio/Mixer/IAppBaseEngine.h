#pragma once
// The engine half of the application interface. SorvaneEngine implements the
// engine operations; the application object derives from SorvaneEngine and
// from IAppBase (Base/App), which both share this one base (it is virtual in
// both), and implements the application operations the engine calls back.
//
// Like IAppBaseAudio, every operation has a default that does nothing (or
// answers "none"): an application without an engine still runs, and the
// engine runs inside one that does not add its own steps yet.

#include <cstdint>

#include "Base/Audio/Mixer/IAppBaseAudio.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Utils/SmartPtr.h"

class AudioWavePair;
class ContentEntry;
class SorvaneAudio;
class SorvaneEngineCallback;

class IAppBaseEngine : public IAppBaseAudio {
public:
    ~IAppBaseEngine() override = default;

    // ---- engine operations (SorvaneEngine) ----
    virtual void setCruiseMode(int32_t mode) { (void)mode; }
    virtual void setExternalMixing(bool on) { (void)on; }
    virtual bool isExternalMixing() { return false; }
    // The number of deck clicks the mixer deck updates from the next restart
    // (0: the engine's deck count).
    virtual void setMixerDeckCount(int32_t count) { (void)count; }
    // Chooses or releases the tempo master deck.
    virtual void syncToMaster() {}
    // "Master Tempo".
    virtual float getMasterTempo() { return 0.0f; }
    // Any thread; a listener is added once, a null one ignored.
    virtual void addEngineCallback(SorvaneEngineCallback* callback) { (void)callback; }
    virtual void removeEngineCallback(SorvaneEngineCallback* callback) { (void)callback; }
    // Audio thread: the per-block housekeeping (auto crossfade, played time,
    // external clock, master selection).
    virtual void updateCrossfadeTimer(float ms) { (void)ms; }
    // Seconds the deck has been heard playing.
    virtual float getPlayedTime(int32_t deck)
    {
        (void)deck;
        return 0.0f;
    }

    // The record bus of one engine block rendered outside the audio device
    // (an off-line recording): `buffer` holds the block, or 0 frames while a
    // deck is loading. Not the audio thread.
    virtual void processRecordingBlock(AudioWavePair& buffer) { (void)buffer; }

    // ---- application operations the engine calls ----
    // Load thread: a load job into the deck (0..3, 4 the preview) reached
    // the deck, whether the deck took the track or not.
    virtual void onDeckLoaded(int32_t deck) { (void)deck; }
    // The application's current (main) collection manager, counted; null
    // while there is none. GUI thread, and the mixer deck's load thread
    // (its load jobs resolve their entries there).
    virtual SmartPtr<ContentCollectionMgr> getCollectionMgr() { return nullptr; }
    // The audio object (Base/Audio/Mixer/SorvaneAudio.h); null while the
    // audio side does not exist. Called on the audio thread: answer without
    // locking or allocating.
    virtual SorvaneAudio* getAudio() { return nullptr; }
    // Audio thread, first step of every engine block.
    virtual void engineBlockHook(float ms) { (void)ms; }
    // Audio thread, once per engine block: the external clock follow (and
    // what the application adds, MIDI clock output).
    virtual void updatePhase(float ms) { (void)ms; }
    // Seconds after which a playing track counts as played; 0 until the
    // application applies its "Transport.PlayedStateDelay".
    virtual float getPlayedTimeThreshold() { return 0.0f; }
    // A deck in absolute timecode mode goes relative: a seek or jump moved
    // its track off the record's place. Unless keepChangeMark, the mode's
    // handlers do not see the change. Any other mode is left. Runs on the
    // thread of the deck operation that calls it (the audio thread for
    // mapped input): no allocation, no lock.
    virtual void switchToRelativeMode(int32_t deck, bool keepChangeMark)
    {
        (void)deck;
        (void)keepChangeMark;
    }
    // GUI thread: loads the entry into the deck through the application's
    // checks; false when refused.
    virtual bool loadTrackChecked(int32_t deck, const SmartPtr<ContentEntry>& entry, int32_t flag)
    {
        (void)deck;
        (void)entry;
        (void)flag;
        return false;
    }
};
