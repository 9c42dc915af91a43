#pragma once
// A self-contained deck: a mixer-stream node with its own DeckStreamReader,
// transport state, tempo and a link to the analysis files of its track. The
// one kind in use is the analysis deck of the track analyzer ("Analyze
// Deck", engine deck index -1, kind 2): it is not part of the mixer graph;
// the analyzer loads a file on it and analyseTrack plays the file through at
// normal speed in 512-frame blocks as fast as the decoder allows, collecting
// a coarse overview (the 256-byte analysis key), the waveform overview, the
// peak level, the loudness and the onset tables of the live beat detector.
// A file whose sound ends before the length its header announces (cut
// short, or a damaged length) is described by the sound that is there: the
// play stops where the decoder ran out, and the sound is played again with
// its real length (the overview's columns and the stored length depend on
// it), progress going on from where the first play stopped.
//
// Threads: the analysis deck is used on one thread (the analyzer's): refresh
// and render alternate on it, so the loader's try-locks never fail there.
// render is written for the audio thread as well (no allocation, no blocking
// lock); every other operation runs off it. The stripe listener call comes on
// the thread that wrote a stripe file and takes the stripe lock.

#include <atomic>
#include <cstdint>

#include "Base/Audio/Mixer/MixerStream.h"
#include "Base/Audio/Mixer/SyncUnit.h"
#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Audio/Streams/ValueSmoother.h"
#include "Base/Database/AnalysisDeck.h"
#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/Stripe/StripeData.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "libs/gp/CriticalSection.h"

class IAppBase;

// Told when a deck loads or unloads a track.
class AudioDeckListener {
public:
    virtual void deckLoadChanged(bool loaded) = 0;

protected:
    ~AudioDeckListener() = default;
};

// The deck as its users see it: a buffered mixer stream that follows a sync
// master, with the analysis operations.
class AudioDeckBase : public BufferedMixerStream, public SyncUnit, public AnalysisDeck {
public:
    using ProgressFileProcessor = ::ProgressFileProcessor;

    enum PlayState : int32_t { Starting = 0, Started = 1, Playing = 2, Stopped = 3 };

    AudioDeckBase(Hcy::GP::String name, Hcy::GP::String group, int32_t deckType)
        : BufferedMixerStream(std::move(name), std::move(group)), m_deckType(deckType)
    {
    }
    ~AudioDeckBase() override = default;

    // 0 on success, 1 on failure.
    virtual int32_t loadFile(const Hcy::GP::FileName& path) = 0;
    virtual double positionSeconds() const = 0;
    virtual double remainingSeconds() const = 0;
    virtual double lengthSeconds() const = 0;
    virtual double lengthMs() const = 0;
    virtual uint32_t totalFrames() const = 0;
    virtual double positionMs() const = 0;
    virtual int32_t bitrate() const = 0;
    virtual bool takeEncryptedFlag() = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual bool isPastEnd() const = 0;
    virtual bool isLoaded() const = 0;
    // False once the stream's end is passed. Null: the deck's own buffer.
    virtual bool render(AudioWavePair* buffer) = 0;
    virtual void refresh(float milliseconds) = 0;
    virtual AudioStreamLoader& getLoader() = 0;
    virtual uint32_t msToFrames(double ms) const = 0;
    virtual double framesToMs(double frames) const = 0;

    CallbackSink& listeners() { return m_listeners; }
    int32_t deckType() const { return m_deckType; }

protected:
    CallbackSink m_listeners;
    int32_t m_deckType;
};

class AudioDeck : public AudioDeckBase, public StripeManagerSink {
public:
    static constexpr float kDefaultRate = 44100.0f;
    // The analysis pass.
    static constexpr uint32_t kAnalysisBlockFrames = 512;
    static constexpr uint32_t kOverviewColumns = 508;
    static constexpr uint32_t kOverviewFirstByte = 2;
    // Below this many frames the key's first two bytes hold the frames, else
    // the rounded seconds.
    static constexpr uint32_t kShortTrackFrames = 2032;
    static constexpr float kRefreshMs = 100.0f;
    // A pass that plays this many times without moving the position means a
    // stream that never ends: the analysis gives up.
    static constexpr uint32_t kStalledPasses = 64;

    // The one-pole filter coefficients of a rate (500, 10, 50 and 2120 Hz)
    // and their states.
    struct FilterRecord {
        float a500 = 0, b500 = 0, a10 = 0, b10 = 0, a50 = 0, b50 = 0, a2120 = 0, b2120 = 0;
        float state[8] = {};
        void setRate(float rate);
        void clearStates();
    };

    // kind 2 is the analysis deck (no cue slots); keyLockMode is the stretch
    // mode key lock plays in (1 SoundTouch, 4 Rubber Band). Registers the
    // deck with the stripe store's listeners.
    AudioDeck(IAppBase* app, int32_t deckIndex, int32_t kind, int32_t keyLockMode, const Hcy::GP::String& name,
              const Hcy::GP::String& group);
    ~AudioDeck() override;
    AudioDeck(const AudioDeck&) = delete;
    AudioDeck& operator=(const AudioDeck&) = delete;

    // ---- format ----
    // The stream's format, the deck's rate, the filter record, the smoother
    // and the reader's engine rate; marks the format as set.
    void setFormat(float sampleRate, uint32_t blockFrames) override;
    // The mixer's form of the same.
    void setFormat(uint32_t blockSize, uint32_t sampleRate) override
    {
        setFormat(float(sampleRate), blockSize);
    }
    bool isFormatSet() const { return m_formatSet; }
    float deckSampleRate() const { return m_rate; }
    const FilterRecord& filters() const { return m_filters; }

    // ---- loading ----
    int32_t loadFile(const Hcy::GP::FileName& path) override;
    void unload() override;
    void deactivate() override;
    bool analyseTrack(const Hcy::GP::FileName& file, ProgressFileProcessor* progress, StripeData& overview,
                      TransientList* transients, ByteKey256& analysisKey, int32_t& lengthSeconds, float& gainDb,
                      float& headroomDb, int32_t& bitrate, const std::atomic<uint8_t>* abort) override;

    // ---- position and length ----
    double positionSeconds() const override;
    double remainingSeconds() const override;
    double lengthSeconds() const override;
    double lengthMs() const override;
    uint32_t totalFrames() const override;
    double positionMs() const override;
    int32_t bitrate() const override;
    bool takeEncryptedFlag() override;

    // ---- transport ----
    void play() override;
    void stop() override;
    bool isPastEnd() const override;
    bool isLoaded() const override { return m_loaded; }
    bool render(AudioWavePair* buffer) override;
    void refresh(float milliseconds) override;
    AudioStreamLoader& getLoader() override { return m_reader.loader(); }
    uint32_t msToFrames(double ms) const override;
    double framesToMs(double frames) const override;
    int32_t playState() const { return m_playState; }
    // A started deck waits for the next beat before it plays.
    void setBeatStart(bool on) { m_beatStart = on; }
    void setTempoFactor(double factor) { m_tempoFactor = factor; }
    double tempoFactor() const { return m_tempoFactor; }
    // The deck's tempo at speed 1 (0: unknown).
    void setBpm(double bpm) { m_bpm = bpm; }
    void setKeyLockWanted(bool wanted) { m_keyLockWanted = wanted; }
    void setHold(bool hold) { m_hold = hold; }
    double phaseOutput() const { return m_phaseOutput; }

    // ---- the track's analysis files ----
    // The analysis key of the loaded track, whose stripe the deck shows.
    void setEntryKey(const ByteKey256& key) { m_entryKey = key; }
    const ByteKey256& entryKey() const { return m_entryKey; }
    // Reads the stripe file of the entry key into the track's stripe data
    // (cleared when there is none), under the stripe lock.
    void applyStripe();
    // A copy of the track's stripe data, under the stripe lock.
    StripeData stripeData() const;
    // StripeManagerSink: the entry's stripe file was written again.
    void stripeChanged(const ByteKey256& audioId) override;

    // SyncUnit: the deck's own speed is its tempo factor while it plays.
    void setSpeed(double speed) override { m_speed = speed; }
    void setTempoSpeed(double tempoSpeed) override { m_tempoSpeed = tempoSpeed; }
    double ownSpeed() const override { return m_playState == Playing ? m_tempoFactor : 0.0; }
    double ownTempoSpeed() const override { return m_tempoFactor; }
    double ownBpm() const override { return m_bpm; }
    double phase() const override { return m_phaseOutput; }
    double getSpeed() const override { return m_speed; }
    double getTempoSpeed() const override { return m_tempoSpeed; }

    DeckStreamReader& reader() { return m_reader; }
    int32_t deckIndex() const { return m_deckIndex; }
    int32_t keyLockMode() const { return m_keyLockMode; }
    IAppBase* application() const { return m_app; }

private:
    // After a successful open: the detector, the filters and the reader
    // take the stream's rate, the deck counts as loaded.
    void prepareAfterLoad();
    // Frames until the next beat at the deck tempo from the play position
    // (0 without a tempo).
    uint32_t framesUntilBeat();
    // After every rendered block: the phase output.
    void afterRenderBlock();
    void tellListeners(bool loaded);

    IAppBase* m_app;
    bool m_formatSet = false;
    float m_rate = kDefaultRate;
    ByteKey256 m_entryKey;
    int32_t m_playState = Stopped;
    double m_tempoFactor = 1.0;
    double m_speed = 1.0;
    double m_tempoSpeed = 1.0;
    double m_bpm = 0.0;
    bool m_beatStart = false;
    int64_t m_beatWait = -1; // frames still to wait in the starting state; -1 not computed
    ValueSmoother m_smoother;
    FilterRecord m_filters;
    mutable Hcy::GP::CriticalSection m_stripeLock;
    StripeData m_stripe;
    bool m_keyLockWanted = false;
    int32_t m_keyLockMode;
    int32_t m_deckIndex;
    double m_phaseOutput = 0.0;
    bool m_hold = false;
    bool m_loaded = false;
    bool m_hasStream = false;
    DeckStreamReader m_reader;
};

// The analysis deck's factory: an AudioDeck.
std::unique_ptr<AnalysisDeck> makeAudioDeck(IAppBase* app, int32_t deckIndex, int32_t kind, int32_t keyLockMode,
                                            const Hcy::GP::String& name, const Hcy::GP::String& group);
// Registers makeAudioDeck as the collection's analysis-deck factory.
void registerAnalysisDeckFactory();
