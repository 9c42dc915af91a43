#pragma once
// The track player linked to the music collection: it loads a track by its
// collection key, keeps the player's cues and tempo in step with the entry,
// writes cue, hotcue and tempo edits and beat taps back to it, and marks the
// entry as loaded in its deck.
//
// Write-backs start in control handlers, which run on the audio thread for
// mapped input. They never touch the collection there: each is handed as a
// plain record to a pre-allocated queue, and the GUI tick (onGuiTick) drains
// it, committing on the GUI thread. Each record carries
// the track it was made on and is committed to that track, also when
// another has been loaded (or the deck unloaded) before the tick; one gone
// from the collection takes nothing. The selection that follows a write
// ("Cue Select" = the new index) is set there too, for the loaded track.
//
// Threads: load and unload on the load thread; onGuiTick, the posted jobs
// and the entries-changed notification on the GUI thread; processBlock and
// the handlers on the audio thread (no allocation, lock or system call).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "Base/Analysis/TapModule.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Utils/PreAllocatedAtomicQueue.h"

class ContentEntryTrack;
class Transaction;

class TrackPlayerWithDB : public TrackPlayer, public ContentCollectionMgrSink {
public:
    // Write-backs waiting for the GUI tick; more in one tick are dropped.
    static constexpr int32_t kWriteBackSlots = 64;
    // Every fourth tap writes the tapped tempo.
    static constexpr int32_t kTapsPerWrite = 4;
    // The entry flag of a tempo whose grid markers must not be removed.
    static constexpr uint32_t kTempoLockedFlag = 0x10;

    // What a handler hands to the GUI tick.
    enum class WriteBackKind : int32_t {
        StoreCue,
        StoreAsHotcue,
        AssignHotcue,
        DeleteCue,
        DeleteHotcue,
        BeatTap,
        Bpm,
        CueType,
        SampleType, // value: the entry's sample type (0 loop, 1 one-shot)
    };
    struct WriteBack {
        WriteBackKind kind = WriteBackKind::StoreCue;
        int32_t value = 0;      // hotcue number, cue index, tap time
        int32_t cueIndex = -1;  // "Cue Select" at the time of the press
        int32_t cueType = 0;    // the active cue at the time of the press
        double cueStart = 0.0;  // ms
        double cueLength = 0.0; // ms
        int32_t cueRepeats = -1;
        double positionMs = 0.0;
        double speed = 1.0;
        double bpm = 0.0;
        uint32_t trackId = 0; // the collection key of the track loaded at the press
    };

    // `readLoadMarkerSetting`: whether a load jumps to the first load
    // marker ("Loading.Advanced.CueToMarker"); read on every load.
    explicit TrackPlayerWithDB(Controllable* parent, ReaderOption readerOption = ReaderOption::Track,
                               JobThread* jobs = nullptr, const Hcy::GP::String& name = kName);
    ~TrackPlayerWithDB() override;

    bool registerControls(ControlManager* controls) override;

    // ---- load thread ----
    int32_t load(const SmartPtr<ContentCollectionMgr>& collection, uint32_t key) override;
    void unload() override;
    int32_t setStream(std::shared_ptr<AudioStream> stream) override;
    bool hasStream() const override { return m_loaded.load(std::memory_order_acquire); }

    // Tempo and cues from the loaded entry; the stripe when the player has
    // none; with jumpToLoadMarker the first load marker selected and jumped
    // to. Under entryLock: the entry read is applied only while its track
    // is still the loaded one (the GUI thread's refresh races the load
    // thread's loads and unloads).
    void refreshFromEntry(bool jumpToLoadMarker);
    // Runs `step` with the loaded track's collection key (0 when none) in
    // one step against the switch at the start of an unload (under
    // entryLock): what the step shows for the track it was given never
    // lands once another is loaded. Any thread but the audio thread. The
    // step may read the collection and set control values; it must not add
    // or remove a sink or take dbLock.
    void withLoadedTrack(const std::function<void(uint32_t key)>& step);
    // The loaded entry (a copy off the collection's owner thread), or empty.
    SmartPtr<ContentEntryTrack> getEntry();
    uint32_t loadedId() const { return m_loadedId.load(std::memory_order_acquire); }
    SmartPtr<ContentCollectionMgr> collectionHandle();
    // A shared transaction on the loaded entry for callers that edit it;
    // null when nothing is loaded.
    std::shared_ptr<Transaction> openEntryTransaction();

    // The loaded entry's tempo is locked: its grid markers stay as they
    // are. Any thread.
    bool isGridLocked() const { return m_gridLocked.load(std::memory_order_acquire); }
    // Hands the GUI tick a change of cue `index` of the entry to `type`; a
    // length of 0 or more also becomes the cue's length (ms). A grid marker
    // on a locked grid is refused there too. No allocation, no lock.
    void postCueType(int32_t index, int32_t type, double lengthMs);
    // Hands the GUI tick the loaded entry's new sample type (0 loop, 1
    // one-shot); nothing when no entry is loaded. No allocation, no lock.
    void postSampleType(int32_t sampleType);

    // ---- audio thread ----
    void processBlock() override;
    // The player at rest, with no tap to time out: the tap indicator would
    // be left as it is.
    bool isAtRest() const override;
    // Stores and publishes the tempo; a change from the entry's is written
    // back on the GUI tick.
    void setReportedValue(double bpm) override;

    // ---- GUI thread ----
    // Drains the write-backs, then tells the sinks of cue changes.
    void onGuiTick() override;
    bool guiTickWanted() const override
    {
        return m_writeBacksWaiting.load(std::memory_order_acquire) || TrackPlayer::guiTickWanted();
    }
    void onEntriesChanged(const std::set<uint32_t>& ids) override;

    // Whether loads jump to the first load marker (the application's
    // setting; set where settings are applied).
    static void setJumpToLoadMarker(bool on) { s_jumpToLoadMarker.store(on, std::memory_order_relaxed); }
    static bool jumpToLoadMarker() { return s_jumpToLoadMarker.load(std::memory_order_relaxed); }

    // Times the tapped tempo was handed to the entry (every fourth tap).
    uint32_t tapWrites() const { return m_tapWrites.load(std::memory_order_relaxed); }
    // Records lost because the queue was full (tests and diagnostics).
    uint32_t droppedWriteBacks() const { return m_dropped.load(std::memory_order_relaxed); }

protected:
    void onStoreAsHotcue(int32_t hotcue) override;
    void onAssignHotcue(int32_t hotcue) override;

private:
    void post(const WriteBack& record);
    WriteBack recordOf(WriteBackKind kind, int32_t value) const;
    // GUI thread, under dbLock: the record committed to its own track in
    // the collection.
    void apply(const SmartPtr<ContentCollectionMgr>& handle, const WriteBack& record);
    bool commit(const SmartPtr<ContentCollectionMgr>& handle, const SmartPtr<ContentEntryTrack>& entry);
    bool removeCue(const SmartPtr<ContentCollectionMgr>& handle, const SmartPtr<ContentEntryTrack>& entry,
                   int32_t index, bool forced);
    int32_t insertActiveCopy(const SmartPtr<ContentEntryTrack>& entry, const WriteBack& record, bool renumber);
    void onBeatTap(MappedControlValue& value);

    SmartPtr<ContentCollectionMgr> m_collectionHandle;
    // dbLock: the collection of a track unloaded with records still
    // waiting, until the GUI tick has taken them.
    SmartPtr<ContentCollectionMgr> m_unloadedHandle;
    std::atomic<uint32_t> m_loadedId{0};
    std::atomic<bool> m_loaded{false};
    std::atomic<bool> m_gridLocked{false};
    TapModule m_tapModule;
    // The track the taps in m_tapModule were made on (GUI thread): taps on
    // another track start a series of their own.
    uint32_t m_tapTrackId = 0;
    // When the last tap was recorded (TapModule's clock), for the audio
    // thread's "Beat Tap Engaged"; 0 before the first.
    std::atomic<uint32_t> m_lastTapMs{0};
    std::atomic<bool> m_tapped{false};
    mutable Hcy::GP::CriticalSection m_dbLock;
    // entryLock: the loaded track's switch (the start of unload), a refresh
    // from its entry (refreshFromEntry) and a step of withLoadedTrack (the
    // application's deck tempo controls), each one step. Taken by the
    // collection's notification passes (onEntriesChanged here and the
    // application's) and by the load thread (loads, unloads, the
    // application's after-load step); before the collection's table lock,
    // the stripe lock, the cue lock and the stream's open lock; never held
    // while dbLock is taken or a sink is added or removed (removeSink waits
    // for a running pass, which may wait for it).
    Hcy::GP::CriticalSection m_entryLock;
    // Serialises the ticks (the GUI thread's, and where none runs the
    // refresh thread's); loads and unloads never take it, so a tick that
    // waits for a commit holds nothing a load needs.
    Hcy::GP::CriticalSection m_tickLock;
    // Guards the handle alone (a leaf lock): the collection's notifications
    // read it under the manager's listener lock, which a commit under
    // dbLock takes in turn, so they must not wait for dbLock.
    mutable Hcy::GP::CriticalSection m_handleLock;
    Hcy::GP::PreAllocatedAtomicQueue<WriteBack> m_writeBacks;
    std::atomic<uint32_t> m_dropped{0};
    std::atomic<uint32_t> m_tapWrites{0};
    std::atomic<bool> m_writeBacksWaiting{false};
    // The last tempo handed to the queue (the audio and load threads).
    std::atomic<double> m_postedBpm{-1.0};
    MappedControlValue* m_beatTapEngaged = nullptr;
    static std::atomic<bool> s_jumpToLoadMarker;
};
