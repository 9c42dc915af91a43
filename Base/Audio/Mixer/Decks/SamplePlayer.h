#pragma once
// One sample slot of a sample deck: a collection-linked track player for
// short samples (at most 48 seconds) that plays its sample as a loop
// following its deck's tempo, or as a one-shot at the sample's own speed.
// A slot is filled from a collection track, from the loop of a playing deck
// (copied into memory), from another slot or from a loop-recorder capture;
// copied or captured audio can be saved as a WAV file in the loops folder
// and entered into the collection ("Save Sample", or by itself once it has
// been heard three times on air). Each slot has its own gain, volume, mute,
// monitor cue, effect-send switch and filter (a deck-filter effect unit on
// its stream), and a size control that halves or doubles the loop.
//
// The slot is heard through three edges its deck wires (SampleDeck): into
// the channel's effect send, directly into the channel, and into the cue
// bus; SlotRouting gives their gains.
//
// Units: the slot cue and the loop region in milliseconds, operations in
// seconds, the stream in frames of its own rate.
//
// Threads: loads, unloads, copies and the export run under the slot lock on
// the mixer deck's load or refresh thread (or the GUI thread); afterRender,
// the gain functions, the autosave check and the control handlers run on
// the audio thread for mapped input and never take the slot lock (no
// allocation, no lock, no system call there). Plain queries (the any-thread
// ones below) read atomic values. The window thread's tick reads the
// content's name (contentName), which only tries the slot lock: a load
// holds it while it opens and reads its file.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "Base/Controls/Controllable.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/DateTime.h"

class AudioStream;
class ContentEntry;
class ContentEntryTrack;
class FXUnit;
class IAppBaseEngine;
class MemoryAudioStream;
class SampleDeck;

// The slot's mixing switches and the gains of its three edges. Written by
// the slot's control handlers and its deck; read by the gain functions once
// per block (audio or render thread).
class SlotRouting {
public:
    // The slot counts as audible above this volume (2^-23).
    static constexpr float kAudibleVolume = 1.1920929e-7f;

    // Volume when the effect send is on and the slot not muted, else 0.
    float effectSendGain() const;
    // Volume when the effect send is off and the slot not muted, else 0.
    float directGain() const;
    // 1 when the slot is cued and not every slot of its deck is (then the
    // channel's own cue send carries them all), else 0.
    float monitorGain() const;
    // Not muted, and the volume above kAudibleVolume.
    bool isAudible() const;

    void setCue(bool on) { m_cue.store(on, std::memory_order_relaxed); }
    void setEffectEnabled(bool on) { m_effectEnable.store(on, std::memory_order_relaxed); }
    void setMuted(bool on) { m_mute.store(on, std::memory_order_relaxed); }
    void setEverySlotCued(bool on) { m_everySlotCued.store(on, std::memory_order_relaxed); }
    void setVolume(float volume) { m_volume.store(volume, std::memory_order_relaxed); }
    bool isCued() const { return m_cue.load(std::memory_order_relaxed); }
    bool isEffectEnabled() const { return m_effectEnable.load(std::memory_order_relaxed); }
    bool isMuted() const { return m_mute.load(std::memory_order_relaxed); }
    bool everySlotCued() const { return m_everySlotCued.load(std::memory_order_relaxed); }
    float volume() const { return m_volume.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_cue{false};
    std::atomic<bool> m_effectEnable{true};
    std::atomic<bool> m_mute{false};
    std::atomic<bool> m_everySlotCued{false};
    std::atomic<float> m_volume{1.0f};
};

class SamplePlayer : public TrackPlayerWithDB, public SlotRouting, public std::enable_shared_from_this<SamplePlayer> {
public:
    static constexpr const char16_t* kNameFormat = u"Sample Slot %1%";
    // The longest sample a slot keeps (seconds).
    static constexpr double kMaxSeconds = 48.0;
    // "Slot Size": indexes 0..22 into the size factors 2^(i - 11).
    static constexpr int32_t kSizeSteps = 23;
    static constexpr int32_t kDefaultSizeIndex = 11;
    // A sized loop must stay within these (seconds, and beats).
    static constexpr double kMinSizeSeconds = 0.00625;
    static constexpr double kMinSizeBeats = 0.03125;
    static constexpr double kMaxSizeBeats = 32.0;
    // The fades at both ends of the audio a slot holds (frames).
    static constexpr uint32_t kFadeFrames = 64;
    // Starts or loop wraps on air before the autosave saves the sample.
    static constexpr uint32_t kAutosaveCount = 3;
    // A stored loop length in beats replaces the loop's length when the two
    // differ by more than this (ms).
    static constexpr double kLoopLengthToleranceMs = 10.0;
    // "Gain" of a capture: unity.
    static constexpr float kCaptureGain = 0.5f;
    // The name of captured audio, and its source title when saved.
    static constexpr const char16_t* kLoopRecorderName = u"Loop Recorder";
    // The file name of a sample whose name is empty.
    static constexpr const char16_t* kFallbackFileName = u"Sample";
    // Characters a file name cannot hold here or on the systems the loops
    // folder is shared with: each becomes an underscore.
    static constexpr const char16_t* kFileNameReplaced = u"/\\?*:\"<>|";
    // The longest file name form of a name, in bytes as the file system
    // counts them: with " (10000)" and ".wav" it stays within the 255 bytes
    // a name may have.
    static constexpr size_t kMaxFileNameBytes = 255 - 8 - 4;

    enum PlayMode : int32_t { Loop = 0, OneShot = 1 };
    // "Slot State".
    enum SlotState : int32_t { Empty = 0, Loaded = 1, Playing = 2 };

    // Slot `index` (0-based) of `deck`, whose transport it follows; its
    // controls' parent is the deck (the loop recorder's own player has the
    // recorder as parent and no deck). The name is "Sample Slot <index>"
    // unless one is given.
    SamplePlayer(int32_t index, Controllable* parent, SampleDeck* deck, Transport* deckTransport,
                 JobThread* jobs = nullptr, const Hcy::GP::String& name = {});
    ~SamplePlayer() override;

    int32_t index() const { return m_index; }
    SampleDeck* deck() const { return m_deck; }

    // ---- wiring (GUI thread) ----
    // The track player's controls, then the slot's own with their handlers.
    bool registerControls(ControlManager* controls) override;
    // The engine: its collection (names, saves, tempo estimates stored) and
    // its "Auto Gain", "Master Tempo" and the master's "On Air". Set by the
    // mixer deck when it binds the slot's commands.
    void setEngine(IAppBaseEngine* engine) { m_engine.store(engine, std::memory_order_release); }
    // The slot's filter (a deck-filter unit inserted on the slot's stream by
    // its deck); "Filter Amount" and "Filter On/Off" drive it.
    void setFilter(std::shared_ptr<FXUnit> filter);
    FXUnit* filter() const { return m_filter.get(); }

    // ---- the mixer deck's view (names kept from the loading path) ----
    Controllable& controllable() { return *this; }
    // Load thread: "Save Sample" (see the .cpp); true when the sample was
    // saved and entered into the collection.
    bool exportSample();
    // The slot cue is a loop (cue type 5). Any thread.
    bool hasLoopCue() const { return m_slotCueType.load(std::memory_order_acquire) == ContentEntryTrackCue::TypeLoop; }
    // The current play mode is the loop. Any thread.
    bool playsAsLoop() const { return m_currentMode.load(std::memory_order_acquire) == Loop; }
    // Load thread: this slot loads a copy of the source slot's audio held in
    // memory, with its cue, source id and tempo (a capture stays a capture,
    // at unity "Gain"). False, this slot unchanged, when the source holds no
    // audio in memory or the copy cannot be made.
    bool copyFrom(SamplePlayer& source);
    // The slot's stream (its gain and filter are the slot's own).
    MixerStream* playerStream() { return this; }
    // Load thread: releases the content (nothing when empty): the sample
    // audio, the modified, captured and source marks, the cue, the autosave
    // counters; then the track player's unload; "Deck Play" 0 and the size
    // back to its default.
    void unload() override;
    // Load or refresh thread: audio copied out of a deck (its frames in
    // memory), the collection key of its track, the cue of the copied range
    // (its length is the loop) and the track's tempo. 0 on success, else
    // the player's install error (the slot is then empty).
    int32_t loadFromDeck(std::shared_ptr<AudioStream> stream, uint32_t sourceKey, const ContentEntryTrackCue& cue,
                         double tempo);
    // Load or refresh thread: the next load starts in phase with that
    // running source, muted; the last one set wins, null clears it.
    void setPendingStart(std::shared_ptr<TrackPlayer> source);
    void setPendingStartFromSlot(std::shared_ptr<SamplePlayer> source);
    bool hasPendingStart() const;
    // Any thread.
    bool holdsAudioInMemory() const { return m_holdsAudio.load(std::memory_order_acquire); }
    bool isTransportRunning() const;
    uint32_t sourceKey() const { return m_sourceId.load(std::memory_order_acquire); }
    // The player a copy of the loop reads when the audio is not in memory:
    // this slot itself.
    std::shared_ptr<TrackPlayer> sourcePlayer();

    // ---- loading (each under the slot lock) ----
    // The sample deck's load of a collection entry: 0 on success; 1 without
    // an entry or when the track cannot be opened; 3 (the slot then empty)
    // when it is longer than kMaxSeconds. A tempo estimated for the entry
    // is stored after the slot lock is let go: the store waits for the
    // collection's owner (the window thread) to take that change.
    int32_t loadEntry(const SmartPtr<ContentEntry>& entry);
    // The last loadEntry refused its track as longer than kMaxSeconds (the
    // file itself opened): the load thread's answer to "why did it fail".
    bool lastLoadTooLong() const { return m_lastLoadTooLong.load(std::memory_order_acquire); }
    // A capture of the loop recorder: frames first .. first + count - 1 of
    // `source` into a new memory stream installed with loadMemoryStream,
    // marked as a capture taken at `time`, at unity "Gain". False, nothing
    // loaded, when the range exceeds the source or the install fails.
    bool loadCapture(const MemoryAudioStream& source, uint32_t first, uint32_t count, double tempo,
                     const Hcy::GP::DateTime& time);
    // Installs audio held in memory as the slot's sample, looping over its
    // whole length at `tempo`: 0 on success, else the install error. The
    // player's entry (tryEnterPlayer) is closed while the stream is
    // installed and again until its tempo, loop and cue are set.
    int32_t loadMemoryStream(std::shared_ptr<MemoryAudioStream> stream, double tempo);
    // The entry of callers outside the player's own handlers (the loop
    // recorder's audio and refresh thread calls into its player): the
    // loader's open lock, tried only, so it never waits on a load. False
    // while a load or unload holds it, and the caller leaves the player
    // alone; else leavePlayer follows.
    bool tryEnterPlayer();
    void leavePlayer();
    // Not the audio thread: the tempo and a loop of `seconds` from the
    // sample's start.
    void setLoop(double tempo, double seconds);

    // ---- content (not the audio thread) ----
    // The name of the content for display or (forFile) for a file: a
    // capture "Loop Recorder" with its time; else the source track's title
    // (for a file its artist, "-", its title) with the copied range; empty
    // without a source track. For display it never waits for the slot lock
    // (the window's tick reads it, and a load holds the lock while it opens
    // its file): while another thread holds it, the display name this call
    // gave last comes back, and the first call after names what the slot
    // holds. For a file it waits for the lock.
    Hcy::GP::String contentName(bool forFile);
    // The capture time of captured content.
    std::optional<Hcy::GP::DateTime> captureTime() const;
    // The slot cue: the copied range in the source (a copy).
    ContentEntryTrackCue slotCue() const;
    // Any thread.
    bool isModified() const { return m_modified.load(std::memory_order_acquire); }
    bool isCaptured() const { return m_captured.load(std::memory_order_acquire); }
    bool hasContent() const { return hasStream() || isInstallingStream(); }
    SlotState slotState() const;
    int32_t sizeIndex() const { return m_sizeIndex.load(std::memory_order_acquire); }
    // The loop region before sizing (ms).
    double loopRegionLengthMs() const { return m_loopLengthMs.load(std::memory_order_acquire); }
    uint32_t startsOnAir() const { return m_startsOnAir.load(std::memory_order_relaxed); }
    uint32_t loopWrapsOnAir() const { return m_wrapsOnAir.load(std::memory_order_relaxed); }
    bool isAutosaveArmed() const { return m_autosaveArmed.load(std::memory_order_acquire); }

    // ---- audio thread ----
    // The sync step, after the play mode last applied (on whichever thread
    // ran its handler) set the unit's direct ratio and factor: a loop
    // follows the deck's tempo, a one-shot the deck's speed over its tempo
    // speed.
    void update() override;
    // After the track player's step: a one-shot past its end stops, the
    // levels and "Slot State" are published, then the autosave check.
    void afterRender() override;

    // The tempo estimate of a sample `lengthSeconds` long without a usable
    // tempo of its own, near the master tempo: 60 / length doubled while
    // that brings it strictly closer; 0 when 60 / length lies 1e8 or more
    // from the master.
    static double estimateTempo(double lengthSeconds, double masterTempo);
    // The file name form of a name (which holds the source's artist and
    // title tags): each of kFileNameReplaced and each control character an
    // underscore, cut to kMaxFileNameBytes at a character's end; empty for
    // "." and "..", which name folders.
    static Hcy::GP::String fileNameOf(const Hcy::GP::String& name);

private:
    // Handlers (audio thread for mapped input).
    void onPlayPrimary();
    void onPlaySecondary();
    void onRetriggerPlay(const ControlValue& value);
    void onRetrigger(MappedControlValue& handle);
    void onPlay(MappedControlValue& handle);
    void onPlayMode(MappedControlValue& handle);
    void onSize(MappedControlValue& handle);
    // The handlers that move the player's position or loop take the
    // loader's open lock (try only): while a load or unload holds it, the
    // handler's value is marked again and it runs in the next pass.
    bool enterPlayer(MappedControlValue& value);
    void applyPlayMode();
    // The loop region, sized, becomes the player's active loop.
    void engageLoopRegion();
    void countStartOnAir();
    bool isOnAir() const;
    void checkAutosave();
    bool isOn(const MappedControlValue* handle) const;
    void setOwnValue(int32_t id, const ControlValue& value);

    // Load-thread steps, under the slot lock.
    // Fades the stream's ends (before it is installed: the loader reads it
    // from then on).
    static void fadeEnds(MemoryAudioStream& stream);
    void setLoopRegion(double lengthMs);
    void buildOverview(MemoryAudioStream& stream);
    // Both return the edit that stores a tempo estimated for the entry
    // (null when it has one of its own), for the caller to commit once it
    // has let go of the slot lock.
    // loadEntry's steps under the slot lock; the tempo edit is handed out.
    int32_t loadEntryLocked(const SmartPtr<ContentEntry>& entry, std::unique_ptr<Transaction>& tempoEdit);
    [[nodiscard]] std::unique_ptr<Transaction> postLoadSetup(const SmartPtr<ContentEntryTrack>& entry);
    [[nodiscard]] std::unique_ptr<Transaction> applyEntryTempo(const SmartPtr<ContentEntryTrack>& entry);
    // The loop region on the player now (under the loader's open lock), as
    // the play-mode handler would place it.
    void placeLoopRegion();
    double masterTempo() const;
    SmartPtr<ContentCollectionMgr> collection();

    const int32_t m_index;
    SampleDeck* const m_deck;           // not owned; null for the loop recorder's player
    Transport* const m_deckTransport;   // not owned
    std::atomic<IAppBaseEngine*> m_engine{nullptr};

    std::atomic<int32_t> m_currentMode{Loop};
    std::atomic<int32_t> m_requestedMode{Loop};
    // The mode applyPlayMode hands to the sync step (kNoSyncMode once the
    // audio thread took it): the unit's ratio and factor are the audio
    // thread's alone.
    static constexpr int32_t kNoSyncMode = -1;
    std::atomic<int32_t> m_syncMode{kNoSyncMode};
    std::atomic<uint32_t> m_sourceId{0};
    std::atomic<bool> m_lastLoadTooLong{false};
    // Under the slot lock; its type also below for any thread.
    ContentEntryTrackCue m_slotCue;
    std::atomic<int32_t> m_slotCueType{ContentEntryTrackCue::TypeCue};
    // The loop region before sizing (ms): read by the audio thread's size
    // and play-mode handlers.
    std::atomic<double> m_loopStartMs{0.0};
    std::atomic<double> m_loopLengthMs{0.0};
    std::atomic<bool> m_modified{false};
    std::atomic<bool> m_captured{false};
    // Under the slot lock.
    std::shared_ptr<MemoryAudioStream> m_sampleAudio;
    std::atomic<bool> m_holdsAudio{false};
    std::optional<Hcy::GP::DateTime> m_captureTime;
    std::shared_ptr<TrackPlayer> m_pendingStart;
    // Counts loads and unloads: a save clears "modified" only for the
    // content it saved.
    uint64_t m_generation = 0;
    mutable Hcy::GP::CriticalSection m_slotLock;
    // What contentName gave last for display: under its own lock, never
    // held while another is taken.
    Hcy::GP::String m_lastName;
    Hcy::GP::CriticalSection m_lastNameLock;
    // The slot's own transport control runs ("Deck Play" or "Retrigger"):
    // the audio thread's state, for any thread.
    std::atomic<bool> m_running{false};

    MappedControlValue* m_retrigger = nullptr;
    MappedControlValue* m_playMode = nullptr;
    MappedControlValue* m_slotSize = nullptr;
    MappedControlValue* m_autosave = nullptr;
    MappedControlValue* m_tempoBendButtons = nullptr;
    MappedControlValue* m_playValue = nullptr;
    MappedControlValue* m_mute = nullptr;
    MappedControlValue* m_state = nullptr;
    MappedControlValue* m_levelLeft = nullptr;
    MappedControlValue* m_levelRight = nullptr;
    TempoBend m_tempoBend;
    std::shared_ptr<FXUnit> m_filter;

    std::atomic<uint32_t> m_startsOnAir{0};
    std::atomic<uint32_t> m_wrapsOnAir{0};
    float m_lastPosition = 0.0f; // audio thread
    std::atomic<bool> m_autosaveArmed{true};
    std::atomic<int32_t> m_sizeIndex{kDefaultSizeIndex};
    std::array<float, kSizeSteps> m_sizeFactors{};
};
