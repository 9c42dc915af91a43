#pragma once
// The player node of a track deck: a graph node that renders the loaded
// track, an owner of the player's controls (its parent is the deck), a
// transport that follows the deck's, and a phase-sync indicator.
//
// The player holds the position logic of its deck: the track's cue points
// and loops, the one active cue that the cue, loop and jump commands work
// on, jumps (plain, quantised to whole beats, beat jumps, jumps into the
// loop), snapping to the beat grid (or, without one, to the transients the
// stream loader's beat detector found), and the hand-over of the loop to the
// deck stream reader that repeats the audio. Opening files, loading from the
// It also renders: one block per engine block from the reader at the
// transport's speed, with key lock, a start synchronised to the master's
// beat and continuous phase lock; and it opens and closes files and keeps
// the track's waveform overview (the stripe). The collection link belongs to
// TrackPlayerWithDB.
//
// Units: cue records hold milliseconds, the operations take and return
// seconds, the reader counts frames of the stream's own rate. A tempo below
// 40 BPM counts as missing: beat-based operations do nothing (or fall back
// as each says).
//
// Threads: as each operation says. load and unload run on the load thread
// and take the player's own locks. The control handlers and every jump, loop
// and cue operation run where the control change is applied (the audio
// thread for mapped input): no allocation, no blocking lock, no system call.
// Cue lists are handed in on other threads under cueLock; the audio thread
// only try-enters it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Audio/Mixer/Decks/HasPhaseSync.h"
#include "Base/Audio/Mixer/MixerStream.h"
#include "Base/Audio/Mixer/Transport.h"
#include "Base/Audio/Mixer/TransportControl.h"
#include "Base/Controls/Controllable.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/SmartPtr.h"
#include "Base/Utils/Stripe/StripeData.h"
#include "libs/gp/ChangeCount.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/FileName.h"

class AudioStream;
class ByteKey256;

class ContentCollectionMgr;
class ControlManager;
class DeckStreamReader;
class JobThread;
class MixerDeckChannel;
class TrackPlayer;

// An observer of a player: told on the thread where the change happened.
class TrackPlayerSink {
public:
    virtual ~TrackPlayerSink() = default;
    virtual void onTrackLoaded(TrackPlayer& player) { (void)player; }
    virtual void onCuesChanged(TrackPlayer& player) { (void)player; }
    virtual void onStripeChanged(TrackPlayer& player, const StripeData& stripe) { (void)player, (void)stripe; }
};

class TrackPlayer : public BufferedMixerStream, public Controllable, public Transport, public HasPhaseSync {
public:
    static constexpr const char16_t* kName = u"Track Player";
    // The loaded cue type of a loop.
    static constexpr int32_t kLoopCueType = ContentEntryTrackCue::TypeLoop;
    // Below this tempo a track has no usable beat length.
    static constexpr double kMinimumBpm = 40.0;
    // Loops this long or shorter (frames) are refused.
    static constexpr double kMinimumLoopFrames = 32.0;
    // The cue button previews from the cue when the position lies this
    // close to it (seconds); farther away it sets a new cue point.
    static constexpr double kCueTolerance = 0.003;
    // Quick loops shorter than this (beats) also jump into the loop.
    static constexpr double kJumpIntoLoopBelowBeats = 0.99;
    // What every snap here allows: the nearest beat always wins.
    static constexpr double kSnapDistance = 600.0;
    // getCues: the audio thread's copy.
    static constexpr int32_t kAudioCues = 1;
    static constexpr int32_t kLoopSizes = 11;
    static constexpr int32_t kMoveSizes = 13;

    // The deck stream reader a player kind plays through: none (a player
    // that renders something else), a track player's (13 buffers, the
    // large main buffer) or a sample player's (13, small).
    enum class ReaderOption { None, Track, Sample };

    // The node and the controls are both named `name` ("Track Player"
    // unless a player kind names its own). `jobs` runs the reader's
    // key-lock jobs (null: the process-wide job thread).
    explicit TrackPlayer(Controllable* parent, ReaderOption readerOption = ReaderOption::None,
                         JobThread* jobs = nullptr, const Hcy::GP::String& name = kName);
    ~TrackPlayer() override;

    // ---- wiring (GUI thread) ----
    // Connects the player's controls and their handlers; false without a
    // set. Player kinds add theirs after this.
    virtual bool registerControls(ControlManager* controls);
    virtual void addSink(TrackPlayerSink* sink);
    virtual void removeSink(TrackPlayerSink* sink);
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
    // Closes the stream, clears the stripe, turns the loop off and puts the
    // play head and the active cue at 0.
    virtual void unload();
    // Opens a file (unloading first); the stripe from the file of the key
    // when one is given. 0 on success, 1 on failure (the player is empty).
    virtual int32_t loadFile(const Hcy::GP::FileName& location, const ByteKey256* stripeKey);
    // Installs a stream that exists already: 0 on success, 1 on failure.
    virtual int32_t setStream(std::shared_ptr<AudioStream> stream);
    // The loaded stream, empty when none.
    std::shared_ptr<AudioStream> getAudioStream() const;
    // Frames of the loaded stream from startMs for lengthMs (at the stream's
    // own rate) into `out`, which takes the stream's rate; false when no
    // stream is loaded, when `expected` is not null and another stream is
    // loaded, or when the range is not all there. Refresh or load thread (a
    // load or unload of the stream waits for it).
    virtual bool copyStreamRange(double startMs, double lengthMs, AudioWavePair& out, const AudioStream* expected);
    // Under the stripe lock: the overview copied in, the sinks told.
    void setStripe(const StripeData& stripe);
    // A copy of the overview (not the audio thread).
    StripeData getStripe() const;
    // The stripe file of the key into the overview; the sinks are told when
    // it was read. Load thread.
    bool readStripe(const ByteKey256& key);

    // ---- refresh thread ----
    // Decodes ahead into the stream buffer; asks the GUI thread for a tick
    // (onGuiTick) when there is something for it.
    virtual void refresh(uint32_t elapsedMs);

    // ---- graph node (render pass / audio thread) ----
    void setFormat(uint32_t blockSize, uint32_t sampleRate) override;
    void processBlock() override;
    // Nothing loaded: processBlock would only clear the buffer. A kind that
    // replaces processBlock answers for its own.
    bool isAtRest() const override { return !m_reader || !hasStream(); }
    void afterRender() override { updatePositionDisplay(); }
    bool holdsContent() const override { return hasStream() || isInstallingStream(); }
    // The track player's transport update: the sync step, then the phase.
    void update() override;
    // Stores the tempo and shows it on "BPM" (unmarked: its handler is what
    // calls this).
    void setReportedValue(double bpm) override;
    // Beats in -0.5..0.5 (0 without a stream).
    double computePhase();
    // Frames (engine rate) until this player's beat meets the master's.
    int32_t framesToMasterBeat() const;
    bool isPastEnd() const { return hasStream() && positionSeconds() > trackLengthSeconds(); }
    // Holds the loader while the caller reads the stream's length, the
    // position and the loop state: a load or unload replaces them under the
    // loader's locks. False, nothing held, while one does (never waits); a
    // player without a reader has nothing to hold and answers true. Pair a
    // true answer with releaseStream.
    bool tryHoldStream();
    void releaseStream();
    void setOwnControlRunning(bool on) { m_ownControl.setRunning(on); }
    TransportControlInternal& ownControl() { return m_ownControl; }

    // ---- any thread: plain reads ----
    // The reader's loader holds a stream.
    virtual bool hasStream() const;
    // A stream is being installed (between opening and the first block).
    virtual bool isInstallingStream() const { return m_installingStream.load(std::memory_order_acquire); }
    void setInstallingStream(bool on)
    {
        m_installingStream.store(on, std::memory_order_release);
        // A resting engine holds no content: an install begun or ended is
        // a change its next block must see.
        Hcy::GP::countChange();
    }

    // ---- GUI thread ----
    // The GUI tick: a cue change flagged since the last tick reaches every
    // sink's onCuesChanged here.
    virtual void onGuiTick();
    // Something waits for the GUI tick.
    virtual bool guiTickWanted() const { return isCueChangePending(); }
    // Any thread but the audio thread: posts one GUI tick unless one is
    // on its way.
    void requestGuiTick();

    // ---- position (audio thread unless noted; no allocation, no lock) ----
    virtual double positionSeconds() const;
    virtual double trackLengthSeconds() const;
    double getRemainingSeconds() const { return trackLengthSeconds() - positionSeconds(); }
    double getLoopStartSeconds() const { return m_activeCue.getStart() * 0.001; }
    // The loop of the active cue is on.
    virtual bool isLoopEngaged() const;
    // The play position lies within the active cue's span (whole frames,
    // both ends included).
    virtual bool isInsideActiveLoop() const;
    // The active cue's length in ms.
    virtual double activeLoopLengthMs() const { return m_activeCue.getLength(); }
    // The active cue itself, for callers that copy it on the thread that
    // changes it (the audio thread for mapped input); other threads read
    // playhead().
    const ContentEntryTrackCue& getCueData() const { return m_activeCue; }

    // The active cue and the play position as one consistent picture, for
    // threads other than the one that moves them: published after every
    // block and after every change of the active cue.
    struct Playhead {
        int32_t cueType = ContentEntryTrackCue::TypeCue;
        double cueStartMs = 0.0;
        double cueLengthMs = 0.0;
        int32_t cueRepeats = -1;
        double positionSeconds = 0.0;
        bool loopEngaged = false; // isLoopEngaged()
        bool insideLoop = false;  // isInsideActiveLoop()
        // The active cue as a record (name and hotcue at their defaults).
        ContentEntryTrackCue cue() const;
    };
    // Any thread; no allocation, no lock (retries while a publication is
    // half written).
    virtual Playhead playhead() const;
    // The stream's rate (the reader's); 44100 before a stream.
    double sampleRate() const;
    // The tempo beat operations use: the transport's reported one.
    double bpm() const { return getReportedValue(); }

    // ---- cue lists ----
    // Any thread but the audio thread: the list handed in becomes the
    // current one (under cueLock); the audio thread takes it over in the
    // first block in which it finds the lock free. Flags the cue change.
    void setCues(const std::vector<ContentEntryTrackCue>& cues);
    // kAudioCues: the audio thread's copy (audio thread; see setCues); any
    // other value: the current list (not the audio thread).
    const std::vector<ContentEntryTrackCue>& getCues(int32_t which);
    const std::vector<ContentEntryTrackCue>& getActiveCues() { return getCues(kAudioCues); }
    // Under cueLock: the current list into the caller's.
    void copyCueList(std::vector<ContentEntryTrackCue>& out) const;
    // The cue list holds a beat-grid marker.
    bool hasGrid() const { return m_hasGrid.load(std::memory_order_acquire); }
    // The lock of the cue lists (tests hold it to show the audio thread
    // never waits for it).
    Hcy::GP::CriticalSection& cueLock() const { return m_cueLock; }

    // ---- jumps and seeks ----
    void seekSeconds(double seconds, bool notify, bool loopAware);
    void seekRelative(double deltaSeconds, bool stayInLoop);
    void moveByBeats(double beats, bool stayInLoop);
    void jumpToActiveCue(bool quantised);
    void reanchorIntoLoop();
    void seekToFraction(double fraction);
    // "Playback Mode Int/Rel/Abs" from absolute (0) to relative (1): after a
    // jump the record's absolute position no longer matches the track. In a
    // channel of the application the application switches the deck's mode
    // (the change stays marked for the mode's handlers); a player outside
    // one switches its own control.
    void leaveAbsoluteMode();

    // ---- cue and loop editing ----
    void setActiveCue(const ContentEntryTrackCue& cue);
    // A cue at the play position (snapped to the grid while "Snap" is on),
    // from the published playhead. Not the audio thread: it copies the cue
    // list (the load thread's copy into a sample slot asks for it).
    ContentEntryTrackCue makeCueAtPosition() const;
    void resetActiveCueAtPosition();
    void setCueHere();
    void setLoopLengthSeconds(double seconds);
    void setLoopSizeBeats(double beats);
    // The beats of the selected "Loop Size" (the loop-size table's entry).
    // Not the audio thread.
    double selectedLoopSizeBeats() const;
    void setLoopOut();
    void moveLoop(double seconds, bool moveStart, bool moveEnd);
    void moveLoopByLoops(double factor, bool moveStart, bool moveEnd);
    void moveLoopByBeats(double beats, bool moveStart, bool moveEnd);
    // The active cue to the reader's loop, the loop size published, the
    // loop's edges pre-buffered, the cue change flagged for the GUI tick.
    void applyLoop();
    void selectAndJump();
    void selectCue(int32_t index);
    // The first audio-thread cue with that hotcue number is selected and
    // jumped to; false when none has it (a negative number never matches).
    bool findHotcue(int32_t hotcue);

    // ---- snapping (seconds; false when the snap failed) ----
    // Audio thread: against the grid markers of the audio thread's list.
    bool snapForward(double position, double& result);
    bool snapBackward(double position, double& result);
    // The nearest of both snaps closer than maxDistance, else the position.
    double snapNearest(double position, double maxDistance);

    // ---- after every block (the render) ----
    // "Seek Position" follows the position unless a write of it waits for
    // its handler; "Is In Active Loop" = engaged and inside; the playhead
    // is published.
    void updatePositionDisplay();
    // The same with the loader's open lock held by the caller (who takes it
    // once for all its after-render steps).
    void updatePositionDisplayLocked();
    // The parent deck's own "Seek Position", which follows this player's
    // unless a write of the deck's waits for its handler. Given, the
    // display writes it directly when this player's value changes (one
    // store a block, where the report to the parent looked its follower up
    // by command and called it); other writes of this player's value still
    // reach the parent as reports. Null (the default, and before the deck
    // goes): every write reports. Set while wiring, read by the render.
    void setSeekFollower(MappedControlValue* deckSeek) { m_seekFollower.store(deckSeek, std::memory_order_release); }

    // ---- state ----
    bool isLoopEngagedFlag() const { return m_loopEngaged; }
    bool isCueHeld() const { return m_cueHeld; }
    bool isKeyLock() const { return m_keyLock; }
    void setKeyLock(bool on) { m_keyLock = on; }
    int32_t syncroCountdown() const { return m_syncroCountdown; }
    void setSyncroCountdown(int32_t frames) { m_syncroCountdown = frames; }
    // "Scratch On (internal)" is on while the transport is internal.
    bool isBeingScratched() const;
    bool isCueChangePending() const { return m_cueChangePending.load(std::memory_order_acquire); }
    DeckStreamReader* reader() const { return m_reader.get(); }

    // ---- audio thread ----
    // Starts in step with the master now, or arms the start for the
    // master's next beat.
    virtual void syncOrArm();
    // Moves the phase onto the master's in the next render step (see
    // phaseSyncNow).
    virtual void phaseSync();

protected:
    // Installs a reader of that kind (load thread, before a stream).
    void createReader(ReaderOption option, JobThread* jobs);
    // Hotcue write-backs; nothing for a player without a collection.
    // Audio thread (the handlers).
    virtual void onStoreAsHotcue(int32_t hotcue) { (void)hotcue; }
    virtual void onAssignHotcue(int32_t hotcue) { (void)hotcue; }
    // Rate, cue at 0, the automatic loop of short tracks, the sinks told.
    void onStreamOpened();
    void notifyStripeChanged();
    void setOwn(MappedControlValue* handle, const ControlValue& value);
    // The value shown to everyone but its own handler (whose work the
    // caller has done).
    void showOwn(MappedControlValue* handle, const ControlValue& value);
    int32_t readInt(const MappedControlValue* handle, int32_t fallback) const;
    MappedControlValue* cueSelectHandle() const { return m_cueSelect; }
    // Posted jobs check it: false once the player is going.
    const std::shared_ptr<std::atomic<bool>>& aliveFlag() const { return m_alive; }
    CallbackSink& sinks() { return m_sinks; }
    // The loop switched from code: "Loop Active" shows it and its handler's
    // work is done at once.
    void engageLoop(bool on);
    // The active cue's type and span set in place (no record copied: the
    // audio thread calls it), then applied.
    void setActiveCueRange(int32_t type, double startMs, double lengthMs);
    // Publishes the playhead (see playhead()). No allocation, no lock.
    void publishPlayhead();
    // The same with the position (seconds) and the loop state the caller
    // has just read.
    void publishPlayhead(double positionSeconds, bool loopEngaged, bool insideLoop);
    mutable Hcy::GP::CriticalSection m_stripeLock;
    StripeData m_stripe;

private:
    // Control handlers (audio thread for the audio list).
    void onLoopActive(const ControlValue& value);
    void onQuickLoop();
    void onLoopSizeIndex();
    void onLoopIn();
    void onLoopOut();
    void onMove(double x);
    void onCueButton(bool pressed);
    void onCuePlayButton(bool pressed);
    void onSelectHotcue(int32_t hotcue);

    double currentPosition(bool snapped);
    // isInsideActiveLoop at a position (seconds) the caller has read.
    bool isInsideActiveLoopAt(double seconds) const;
    // computePhase with the loader's open lock held.
    double computePhaseLocked();
    // The render step's phase sync: moves the play head by the phase
    // difference to the master, in this track's beats.
    void phaseSyncNow();
    // The cue becomes the active cue and is jumped to (selectAndJump's
    // step, given the cue itself).
    void jumpToCue(const ContentEntryTrackCue& cue);
    // The "Quant On" jump: quantise on, the transport moving, not scratched.
    bool quantisedJumpWanted() const;
    bool isInternalMode() const;
    bool isPlayOn() const;
    // Play and start are the channel's (the deck's own values only mirror
    // it); without a channel the parent's.
    Controllable* transportOwner() const;
    void setTransportValue(int32_t id, const ControlValue& value);
    void onKeyLock(bool on);
    void onKeyOn(bool on);
    // The engage step of stored loops the play head runs into this block.
    void engageStoredLoops(double speed, uint32_t blockFrames);
    double loopSizeBeats(int32_t index) const;
    double moveSizeBeats(int32_t index) const;
    // The last beat-grid marker of the audio thread's list at or before
    // `limitSeconds` (the search stops at the first beyond it).
    const ContentEntryTrackCue* gridAnchor(double limitSeconds);
    // The snaps against a given cue list: the audio thread's own, or a copy
    // another thread took under the cue lock.
    static const ContentEntryTrackCue* gridAnchor(const std::vector<ContentEntryTrackCue>& cues,
                                                  double limitSeconds);
    bool snapForward(double position, double& result, const std::vector<ContentEntryTrackCue>& cues);
    bool snapBackward(double position, double& result, const std::vector<ContentEntryTrackCue>& cues);
    double snapNearest(double position, double maxDistance, const std::vector<ContentEntryTrackCue>& cues);

    MixerDeckChannel* m_channel = nullptr; // not owned
    uint32_t m_deckMask = 0;
    std::unique_ptr<DeckStreamReader> m_reader;
    std::atomic<bool> m_installingStream{false};
    std::atomic<bool> m_hasGrid{false};
    mutable Hcy::GP::CriticalSection m_cueLock;
    std::atomic<bool> m_cuesChanged{false};
    // `cues` for the other threads, `pendingCues` the last list handed in,
    // `audioCues` the audio thread's copy. The audio thread takes a new
    // list over by swapping it with pendingCues, so it neither copies nor
    // frees: the old list goes with the next setCues, on its thread.
    std::vector<ContentEntryTrackCue> m_cues;
    std::vector<ContentEntryTrackCue> m_pendingCues;
    std::vector<ContentEntryTrackCue> m_audioCues;
    ContentEntryTrackCue m_activeCue;
    bool m_loopEngaged = false;
    int32_t m_syncroCountdown = -1;
    // A phase sync asked for by a handler, done in the next render step
    // (an unload on the load thread drops it).
    std::atomic<bool> m_phaseSyncRequested{false};
    bool m_cueHeld = false;
    bool m_keyLock = false;
    // Set by applyLoop and setCues wherever they run; the GUI tick tells
    // the sinks.
    std::atomic<bool> m_cueChangePending{false};
    CallbackSink m_sinks{true};
    // The loop and move size tables, copied once: the configuration object
    // takes a lock the audio thread must not wait for.
    double m_loopSizeBeats[kLoopSizes] = {};
    double m_moveSizeBeats[kMoveSizes - 1] = {};

    MappedControlValue* m_moveMode = nullptr;
    MappedControlValue* m_moveSize = nullptr;
    MappedControlValue* m_loopSize = nullptr;
    MappedControlValue* m_startPosIsCue = nullptr;
    MappedControlValue* m_snapBeat = nullptr;
    MappedControlValue* m_quant = nullptr;
    MappedControlValue* m_cueSelect = nullptr;
    MappedControlValue* m_cupMode = nullptr;
    MappedControlValue* m_transportMode = nullptr;
    MappedControlValue* m_scratchOn = nullptr;
    MappedControlValue* m_loopActive = nullptr;
    MappedControlValue* m_loopSizeSeconds = nullptr;
    MappedControlValue* m_inActiveLoop = nullptr;
    MappedControlValue* m_seek = nullptr;
    std::atomic<MappedControlValue*> m_seekFollower{nullptr};
    MappedControlValue* m_mapHotcue = nullptr;
    MappedControlValue* m_assignHotcue = nullptr;
    MappedControlValue* m_storeAsHotcue = nullptr;
    MappedControlValue* m_selectHotcue = nullptr;
    MappedControlValue* m_cueButton = nullptr;
    MappedControlValue* m_play = nullptr;
    MappedControlValue* m_keyOn = nullptr;
    MappedControlValue* m_keyLockValue = nullptr;
    MappedControlValue* m_key = nullptr;
    MappedControlValue* m_autoLoopSize = nullptr;
    // The player's own transport control (running); the deck's transport
    // gives the speed through the link.
    TransportControlInternal m_ownControl;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    std::atomic<bool> m_tickPosted{false};

    // The published playhead: a sequence count (odd while written) around
    // fields each read and written whole; one writer at a time.
    std::atomic<uint32_t> m_playheadSequence{0};
    std::atomic<bool> m_playheadWriter{false};
    std::atomic<int32_t> m_publishedCueType{ContentEntryTrackCue::TypeCue};
    std::atomic<double> m_publishedCueStart{0.0};
    std::atomic<double> m_publishedCueLength{0.0};
    std::atomic<int32_t> m_publishedCueRepeats{-1};
    std::atomic<double> m_publishedPosition{0.0};
    std::atomic<bool> m_publishedLoopEngaged{false};
    std::atomic<bool> m_publishedInsideLoop{false};
};
